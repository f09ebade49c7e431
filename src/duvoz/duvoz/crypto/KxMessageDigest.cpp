#include "duvoz/duvoz/crypto/KxMessageDigest.h"

#include <openssl/evp.h>

namespace kx {

MessageDigest::MessageDigest(const char* name)
{
    const EVP_MD* digest = EVP_get_digestbyname(name);
    if (!digest)
        return;
    m_context = EVP_MD_CTX_new();
    if (m_context && EVP_DigestInit_ex(m_context, digest, nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        m_context = nullptr;
    }
}

MessageDigest::~MessageDigest()
{
    EVP_MD_CTX_free(m_context);
}

void MessageDigest::update(const void* data, std::size_t size)
{
    if (m_context && size > 0)
        EVP_DigestUpdate(m_context, data, size);
}

std::string MessageDigest::hexDigest()
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!m_context || EVP_DigestFinal_ex(m_context, bytes, &size) != 1)
        return std::string();
    return toHex(bytes, size);
}

std::string MessageDigest::hexDigest(const char* name, const void* data, std::size_t size)
{
    MessageDigest digest(name);
    digest.update(data, size);
    return digest.hexDigest();
}

std::string MessageDigest::toHex(const unsigned char* bytes, std::size_t size)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = Digits[bytes[i] >> 4];
        text[2 * i + 1] = Digits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace kx
