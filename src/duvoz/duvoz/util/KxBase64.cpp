#include "duvoz/duvoz/util/KxBase64.h"

#include "duvoz/duvoz/log/KxLog.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace kx::base64 {

namespace {

struct BioDeleter
{
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};

struct EncodeContextDeleter
{
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

// OpenSSL's calls take int lengths; bigger inputs go in pieces.
constexpr std::size_t maxChunk = INT_MAX / 4 * 3;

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

unsigned encodeTo(const unsigned char* data, std::size_t length,
                  const std::function<void(const char*, std::size_t)>& sink)
{
    // A fresh filter chain per call: the filter's default mode writes the
    // 64-column lines with a final line feed that stored values rely on.
    std::unique_ptr<BIO, BioDeleter> chain(BIO_new(BIO_f_base64()));
    BIO* memory = BIO_new(BIO_s_mem());
    if (!chain || !memory) {
        BIO_free(memory);
        KXLOG_ERROR("Base64 encoding: cannot create the OpenSSL filter chain");
        return 0;
    }
    BIO_push(chain.get(), memory);

    for (std::size_t done = 0; done < length;) {
        const int piece = static_cast<int>(std::min(length - done, maxChunk));
        if (BIO_write(chain.get(), data + done, piece) != piece) {
            KXLOG_ERROR("Base64 encoding: the OpenSSL filter refused the input");
            return 0;
        }
        done += static_cast<std::size_t>(piece);
    }
    if (BIO_flush(chain.get()) != 1) {
        KXLOG_ERROR("Base64 encoding: the OpenSSL filter could not be flushed");
        return 0;
    }

    BUF_MEM* text = nullptr;
    BIO_get_mem_ptr(memory, &text);
    const std::size_t textLength = text ? text->length : 0;
    sink(text && textLength ? text->data : "", textLength);
    return static_cast<unsigned>(textLength);
}

unsigned encode(const std::string& data, std::string* out)
{
    return encode(data.data(), static_cast<unsigned>(data.size()), out);
}

unsigned decode(const char* b64input, unsigned length, std::string* out)
{
    out->clear();
    if (length == 0)
        return 0;
    if (b64input == nullptr) {
        KXLOG_PRINTF(6, "Assertion failed: b64input != nullptr");
        return 0;
    }
    // OpenSSL's decoder takes "-" as the end of the data and ignores what
    // follows; here it would hide damage, so it is refused like any other
    // character outside the alphabet.
    if (std::memchr(b64input, '-', length) != nullptr) {
        KXLOG_ERROR("Invalid Base64 text of {} characters", length);
        return 0;
    }

    std::unique_ptr<EVP_ENCODE_CTX, EncodeContextDeleter> context(EVP_ENCODE_CTX_new());
    if (!context) {
        KXLOG_ERROR("Base64 decoding: cannot create the OpenSSL decoder");
        return 0;
    }
    EVP_DecodeInit(context.get());

    // The decoder writes whole groups of three, padding included, before it
    // drops the padding from its count; leave room for one more group.
    std::string bytes(static_cast<std::size_t>(length) / 4 * 3 + 3, '\0');
    auto* output = reinterpret_cast<unsigned char*>(&bytes[0]);
    std::size_t written = 0;
    bool valid = true;
    for (std::size_t done = 0; valid && done < length;) {
        const int piece = static_cast<int>(std::min<std::size_t>(length - done, maxChunk));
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
        return 0;
    }
    bytes.resize(written);
    *out = std::move(bytes);
    return static_cast<unsigned>(written);
}

unsigned decode(const std::string& b64input, std::string* out)
{
    return decode(b64input.data(), static_cast<unsigned>(b64input.size()), out);
}

} // namespace kx::base64
