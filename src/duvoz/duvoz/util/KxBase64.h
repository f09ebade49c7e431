#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Base64 for keys, ciphertexts and other raw bytes that travel as text: the
// standard alphabet with "=" fill, in lines of 64 characters, each line (the
// last one too) ended by a line feed. Decoding accepts any line length and
// CR/LF line ends, and rejects everything that is not Base64: a character
// outside the alphabet, a group cut short, data after the "=" fill. Rejected
// text decodes to nothing (result 0), so a damaged value is never taken for a
// shorter valid one.
namespace kx::base64 {

// At most how many bytes the text decodes to; never more than that, also for
// text with line feeds. Logs a failed assertion for a null or empty text.
unsigned calcDecodedLength(const char* b64input, unsigned length);

// The Base64 text of any number of bytes; empty when nothing could be encoded.
std::string encodeBytes(const void* data, std::size_t length);

// Encodes and hands the finished text to the sink; returns its length (line
// feeds included), 0 when nothing could be encoded.
unsigned encodeTo(const unsigned char* data, std::size_t length,
                  const std::function<void(const char* text, std::size_t length)>& sink);

// `out` is replaced by the Base64 text; returns the text's length.
unsigned encode(const std::string& data, std::string* out);

template <typename T>
unsigned encode(const T* data, unsigned length, std::string* out)
{
    static_assert(sizeof(T) == 1, "Base64 encodes bytes");
    return encodeTo(reinterpret_cast<const unsigned char*>(data), length,
                    [out](const char* text, std::size_t textLength) { out->assign(text, textLength); });
}

// `out` is replaced by the decoded bytes. False for invalid text, with `out`
// empty; empty text is valid and decodes to nothing.
bool tryDecode(const char* b64input, std::size_t length, std::string* out);

// `out` is replaced by the decoded bytes; returns their number. Invalid text
// returns 0 and leaves `out` empty.
unsigned decode(const char* b64input, unsigned length, std::string* out);
unsigned decode(const std::string& b64input, std::string* out);

// `out` receives a new buffer of calcDecodedLength() elements holding the
// decoded bytes at its start; returns their number. Invalid text returns 0
// and leaves `out` null.
template <typename T>
unsigned decode(const char* b64input, unsigned length, std::unique_ptr<T[]>* out)
{
    static_assert(sizeof(T) == 1, "Base64 decodes to bytes");
    std::string bytes;
    const unsigned count = decode(b64input, length, &bytes);
    if (count == 0 && length > 0) {
        out->reset();
        return 0;
    }
    const unsigned capacity = length > 0 ? calcDecodedLength(b64input, length) : 0;
    out->reset(new T[capacity]);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(out->get()));
    return count;
}

} // namespace kx::base64
