#pragma once

#include <cstddef>
#include <string>

namespace kivo::test {

// Bytes of every value in a pattern that differs by seed, so that a block
// moved, lost or taken from another input shows.
inline std::string bytes(std::size_t size, unsigned seed = 1)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + seed * 17) % 256);
    return text;
}

} // namespace kivo::test
