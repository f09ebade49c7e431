/*
 * Encodes and decodes Base64 through OpenSSL's streaming calls, feeding the input in slices. Each
 * direction works in a local buffer sized for the worst case, trims it to the bytes really
 * produced and swaps it into the output as the last step. The output is cleared at the start, so a
 * failed decode leaves it empty.
 */
#include "core/b64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace b64 {

namespace {

struct EncodeContextDeleter
{
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};
using EncodeContext = std::unique_ptr<EVP_ENCODE_CTX, EncodeContextDeleter>;

// OpenSSL takes int lengths, so larger inputs go through in slices; the
// context carries partial lines and groups from one slice to the next.
constexpr std::size_t EncodeSlice = 48 * 1024 * 1024;
// A full slice decodes to at most 48 MiB, so the produced count fits an int as well.
constexpr std::size_t DecodeSlice = 64 * 1024 * 1024;

} // namespace

template <typename T> void base64Encode(const T* data, std::size_t count, std::string* out)
{
    out->clear();
    if (count == 0)
        return;

    // Four characters per started group of three bytes, and a line feed per
    // started line of 48 bytes.
    const std::size_t size = (count + 2) / 3 * 4 + (count + 47) / 48;
    // The extra byte is for the terminating zero OpenSSL writes after the text. For 50 bytes the
    // size is 17 * 4 + 2 = 70: lines of 64 and 4 characters with a line feed each.
    std::string text(size + 1, '\0');
    EncodeContext context(EVP_ENCODE_CTX_new());
    EVP_EncodeInit(context.get());

    auto* input = reinterpret_cast<const unsigned char*>(data);
    auto* output = reinterpret_cast<unsigned char*>(&text[0]);
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < count;) {
        const std::size_t slice = std::min(EncodeSlice, count - offset);
        int produced = 0;
        EVP_EncodeUpdate(context.get(), output + written, &produced, input + offset, static_cast<int>(slice));
        written += static_cast<std::size_t>(produced);
        offset += slice;
    }
    // Writes the last line when it is shorter than 48 bytes; until then those bytes wait in the
    // context.
    int produced = 0;
    EVP_EncodeFinal(context.get(), output + written, &produced);
    written += static_cast<std::size_t>(produced);
    text.resize(written);
    out->swap(text);
}

template <typename T> bool base64Decode(const std::string& text, std::vector<T>* out)
{
    out->clear();
    if (text.empty())
        return true;

    // Three bytes per four characters, plus one group for the rounding: 70 characters get 17 * 3 +
    // 3 = 54 bytes. Line feeds count as characters here, which only adds spare room.
    std::vector<T> bytes(text.size() / 4 * 3 + 3);
    EncodeContext context(EVP_ENCODE_CTX_new());
    EVP_DecodeInit(context.get());

    auto* input = reinterpret_cast<const unsigned char*>(text.data());
    auto* output = reinterpret_cast<unsigned char*>(bytes.data());
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t slice = std::min(DecodeSlice, text.size() - offset);
        int produced = 0;
        // Only a negative result is an error; 0 means that the end of the data was seen.
        if (EVP_DecodeUpdate(context.get(), output + written, &produced, input + offset,
                             static_cast<int>(slice)) < 0)
            return false;
        written += static_cast<std::size_t>(produced);
        offset += slice;
    }
    // Characters left over from an incomplete group are noticed only here, so cut text may pass
    // every update and still fail.
    int produced = 0;
    if (EVP_DecodeFinal(context.get(), output + written, &produced) < 0)
        return false;
    written += static_cast<std::size_t>(produced);
    bytes.resize(written);
    out->swap(bytes);
    return true;
}

// The template bodies are visible in this file alone, so another element type needs its own line
// here to link. It must be one byte wide, because element counts are used as byte counts.
template void base64Encode<char>(const char*, std::size_t, std::string*);
template void base64Encode<unsigned char>(const unsigned char*, std::size_t, std::string*);
template bool base64Decode<char>(const std::string&, std::vector<char>*);
template bool base64Decode<unsigned char>(const std::string&, std::vector<unsigned char>*);

} // namespace b64
