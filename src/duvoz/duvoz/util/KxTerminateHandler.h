#pragma once

#include <exception>

namespace kx {

// Reports an exception that nobody caught, on the standard error stream and
// in the log, before the process aborts.
class TerminateHandler
{
public:
    // Installs the handler for the rest of the process; returns the one it replaces.
    static std::terminate_handler install();
};

} // namespace kx
