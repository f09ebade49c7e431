#pragma once

#include <string>

// Base64 as FHIR attachments carry it: the standard alphabet, a line feed
// after every 72 characters (also after the last group when it ends a line),
// no line feed at the end otherwise.
namespace base64 {

std::string encode(const std::string& data);

} // namespace base64
