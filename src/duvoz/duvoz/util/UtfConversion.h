#pragma once

#include <string>

namespace kx {

// UTF-16 <-> UTF-8 for the file functions. Each reads its input up to the first
// NUL; malformed input becomes U+FFFD instead of failing.
std::string convertFromUtf16ToUtf8(const std::u16string& text);
std::u16string convertFromUtf8ToUtf16(const std::string& text);

} // namespace kx
