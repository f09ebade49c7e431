#include "duvoz/duvoz/util/Base64.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <b64/cencode.h>
}

namespace base64 {

std::string encode(const std::string& data)
{
    if (data.empty())
        return std::string();

    // Four characters per three bytes, a line feed per 54 bytes, and the
    // final group with its line feed.
    std::string text(data.size() / 3 * 4 + data.size() / 54 + 8, '\0');
    base64_encodestate state;
    base64_init_encodestate(&state);

    std::size_t written = 0;
    // libb64 takes int lengths; its state carries over between pieces.
    constexpr std::size_t maxChunk = INT_MAX / 2;
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t piece = std::min(data.size() - done, maxChunk);
        written += static_cast<std::size_t>(
            base64_encode_block(data.data() + done, static_cast<int>(piece), &text[written], &state));
        done += piece;
    }
    if (data.size() % 3 != 0) {
        written += static_cast<std::size_t>(base64_encode_blockend(&text[written], &state));
        // The block end always adds a line feed; the text ends with the fill.
        if (written > 0 && text[written - 1] == '\n')
            --written;
    }
    text.resize(written);
    return text;
}

} // namespace base64
