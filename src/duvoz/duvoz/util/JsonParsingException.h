#pragma once

#include <stdexcept>
#include <string>

// Raised by kxlib's strict JSON reads when a required member is missing or
// has the wrong type; what() is the message it was built with.
class JsonParsingException : public std::runtime_error
{
public:
    explicit JsonParsingException(const std::string& message) : std::runtime_error(message) {}
};
