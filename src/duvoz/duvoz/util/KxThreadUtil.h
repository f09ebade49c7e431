#pragma once

#include <string>

namespace kx {

class ThreadUtil
{
public:
    // Names the calling thread for debuggers and process tools. The system
    // keeps at most 15 bytes of UTF-8; a longer name is cut at a character
    // boundary. Failures are of no consequence and are ignored.
    static void setCurrentThreadName(const std::wstring& name);
};

} // namespace kx
