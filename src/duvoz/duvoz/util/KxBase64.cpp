#include "duvoz/duvoz/util/KxBase64.h"

#include "duvoz/duvoz/log/KxLog.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cstring>

namespace kx::base64 {

namespace {

struct EncodeContextDeleter
{
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

// OpenSSL's calls take int lengths; bigger inputs go in pieces, small enough
// that the text a piece encodes to still fits an int.
constexpr std::size_t maxChunk = INT_MAX / 4 * 3;
constexpr std::size_t maxEncodeChunk = 48 * 1024 * 1024;

} // namespace

unsigned calcDecodedLength(const char* b64input, unsigned length)
{
    if (b64input == nullptr)
        KXLOG_PRINTF(6, "Assertion failed: b64input != nullptr");
    if (length == 0)
        KXLOG_PRINTF(6, "Assertion failed: length > 0");
    if (b64input == nullptr || length == 0)
        return 0;

    unsigned padding = 0;
    if (length >= 2 && b64input[length - 1] == '=' && b64input[length - 2] == '=')
        padding = 2;
    else if (b64input[length - 1] == '=')
        padding = 1;
    const unsigned full = static_cast<unsigned>(static_cast<unsigned long long>(length) * 3 / 4);
    return full > padding ? full - padding : 0;
}

std::string encodeBytes(const void* data, std::size_t length)
{
    std::string text;
    if (length == 0)
        return text;
    std::unique_ptr<EVP_ENCODE_CTX, EncodeContextDeleter> context(EVP_ENCODE_CTX_new());
    if (!context) {
        KXLOG_ERROR("Base64 encoding: cannot create the OpenSSL encoder");
        return text;
    }
    // OpenSSL's encoder writes the 64-column lines with a final line feed that
    // stored values rely on: four characters per started group of three bytes
    // and a line feed per started line of 48 bytes.
    text.resize((length + 2) / 3 * 4 + (length + 47) / 48 + 1);
    EVP_EncodeInit(context.get());
    const auto* input = static_cast<const unsigned char*>(data);
    auto* output = reinterpret_cast<unsigned char*>(&text[0]);
    std::size_t written = 0;
    for (std::size_t done = 0; done < length;) {
        const std::size_t piece = std::min(length - done, maxEncodeChunk);
        int produced = 0;
        if (EVP_EncodeUpdate(context.get(), output + written, &produced, input + done, static_cast<int>(piece))
            != 1) {
            KXLOG_ERROR("Base64 encoding: the OpenSSL encoder refused the input");
            return std::string();
        }
        written += static_cast<std::size_t>(produced);
        done += piece;
    }
    int produced = 0;
    EVP_EncodeFinal(context.get(), output + written, &produced);
    text.resize(written + static_cast<std::size_t>(produced));
    return text;
}

unsigned encodeTo(const unsigned char* data, std::size_t length,
                  const std::function<void(const char*, std::size_t)>& sink)
{
    const std::string text = encodeBytes(data, length);
    sink(text.data(), text.size());
    return static_cast<unsigned>(text.size());
}

unsigned encode(const std::string& data, std::string* out)
{
    return encode(data.data(), static_cast<unsigned>(data.size()), out);
}

bool tryDecode(const char* b64input, std::size_t length, std::string* out)
{
    out->clear();
    if (length == 0)
        return true;
    if (b64input == nullptr) {
        KXLOG_PRINTF(6, "Assertion failed: b64input != nullptr");
        return false;
    }
    // OpenSSL's decoder takes "-" as the end of the data and ignores what
    // follows; here it would hide damage, so it is refused like any other
    // character outside the alphabet.
    if (std::memchr(b64input, '-', length) != nullptr) {
        KXLOG_ERROR("Invalid Base64 text of {} characters", length);
        return false;
    }

    std::unique_ptr<EVP_ENCODE_CTX, EncodeContextDeleter> context(EVP_ENCODE_CTX_new());
    if (!context) {
        KXLOG_ERROR("Base64 decoding: cannot create the OpenSSL decoder");
        return false;
    }
    EVP_DecodeInit(context.get());

    // The decoder writes whole groups of three, padding included, before it
    // drops the padding from its count; leave room for one more group.
    std::string bytes(length / 4 * 3 + 3, '\0');
    auto* output = reinterpret_cast<unsigned char*>(&bytes[0]);
    std::size_t written = 0;
    bool valid = true;
    for (std::size_t done = 0; valid && done < length;) {
        const int piece = static_cast<int>(std::min(length - done, maxChunk));
        int produced = 0;
        valid = EVP_DecodeUpdate(context.get(), output + written, &produced,
                                 reinterpret_cast<const unsigned char*>(b64input) + done, piece) >= 0;
        written += static_cast<std::size_t>(produced);
        done += static_cast<std::size_t>(piece);
    }
    if (valid) {
        int produced = 0;
        valid = EVP_DecodeFinal(context.get(), output + written, &produced) == 1;
        written += static_cast<std::size_t>(produced);
    }
    if (!valid) {
        KXLOG_ERROR("Invalid Base64 text of {} characters", length);
        return false;
    }
    bytes.resize(written);
    *out = std::move(bytes);
    return true;
}

unsigned decode(const char* b64input, unsigned length, std::string* out)
{
    return tryDecode(b64input, length, out) ? static_cast<unsigned>(out->size()) : 0;
}

unsigned decode(const std::string& b64input, std::string* out)
{
    return decode(b64input.data(), static_cast<unsigned>(b64input.size()), out);
}

} // namespace kx::base64
