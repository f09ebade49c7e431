#include "duvoz/duvoz/util/Base64.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

namespace base64 {

namespace {

// libb64 takes int lengths; its state carries over between pieces. `code`
// turns one piece into output at the given place and returns how much it wrote.
template <typename Code> std::size_t inPieces(const std::string& input, std::string* output, Code code)
{
    constexpr std::size_t maxPiece = INT_MAX / 2;
    std::size_t written = 0;
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t piece = std::min(input.size() - done, maxPiece);
        written +=
            static_cast<std::size_t>(code(input.data() + done, static_cast<int>(piece), &(*output)[written]));
        done += piece;
    }
    return written;
}

} // namespace

std::string encode(const std::string& data)
{
    if (data.empty())
        return std::string();

    // Four characters per three bytes, a line feed per 54 bytes, and the
    // final group with its line feed.
    std::string text(data.size() / 3 * 4 + data.size() / 54 + 8, '\0');
    base64_encodestate state;
    base64_init_encodestate(&state);

    std::size_t written = inPieces(data, &text, [&state](const char* in, int length, char* out) {
        return base64_encode_block(in, length, out, &state);
    });
    if (data.size() % 3 != 0) {
        written += static_cast<std::size_t>(base64_encode_blockend(&text[written], &state));
        // The block end always adds a line feed; the text ends with the fill.
        if (written > 0 && text[written - 1] == '\n')
            --written;
    }
    text.resize(written);
    return text;
}

std::string decode(const std::string& text)
{
    if (text.empty())
        return std::string();
    // Never more bytes than characters. libb64 reads the byte it is about to
    // complete at the end of each piece, so the buffer starts zeroed.
    std::string bytes(text.size(), '\0');
    base64_decodestate state;
    base64_init_decodestate(&state);
    bytes.resize(inPieces(text, &bytes, [&state](const char* in, int length, char* out) {
        return base64_decode_block(in, length, out, &state);
    }));
    return bytes;
}

} // namespace base64
