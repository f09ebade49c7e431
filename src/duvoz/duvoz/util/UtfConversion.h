#pragma once

#include <cstddef>
#include <string>

namespace kx {

// UTF-16 <-> UTF-8 for the file functions. Each reads its input up to the first
// NUL; malformed input becomes U+FFFD instead of failing.
std::string convertFromUtf16ToUtf8(const std::u16string& text);
std::u16string convertFromUtf8ToUtf16(const std::string& text);

// The same over an explicit length, NUL units included.
std::string utf16ToUtf8(const char16_t* text, size_t length);
std::u16string utf8ToUtf16(const char* text, size_t length);

// The first character (code point) of a UTF-8 text, as UTF-8: an initial cut
// from a name stays valid UTF-8 whatever script the name is written in. A
// malformed start gives U+FFFD; an empty text gives the empty text.
std::string firstCodePoint(const std::string& text);

// The bytes of a web password (given as UTF-8) that the service receives in
// Base64: its Latin-1 bytes when every character is Latin-1, which is what
// the service has always been sent, else its UTF-8 bytes, since Latin-1 would
// turn the other characters into "?".
std::string webPasswordBytes(const std::string& utf8);

} // namespace kx
