#pragma once

#include <string>

namespace kx {

class Uuid
{
public:
    // A new random uuid: 36 lower-case characters, hexadecimal groups of
    // 8-4-4-4-12 joined by "-", without braces.
    static std::string generate();
};

} // namespace kx
