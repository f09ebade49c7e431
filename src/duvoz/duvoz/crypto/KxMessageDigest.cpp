/*
 * Feeds bytes to an OpenSSL digest context and turns the result into hex. The constructor starts
 * the context, update() adds bytes and hexDigest() ends the run; the static helpers take a local
 * object through the same steps. A null m_context marks an invalid object: update() ignores it and
 * hexDigest() gives an empty text.
 */
#include "duvoz/duvoz/crypto/KxMessageDigest.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

namespace kx {

MessageDigest::MessageDigest(const char* name)
{
    const EVP_MD* digest = EVP_get_digestbyname(name);
    if (!digest)
        return;
    m_context = EVP_MD_CTX_new();
    // A context that fails to start is freed here, so a non-null one has been started.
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
    // Finalizing ends the context and nothing restarts it: call this once, after the last
    // update().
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

std::string MessageDigest::hexDigestOfFile(const char* name, const std::string& path, std::string* why)
{
    const auto failed = [why](const char* reason) {
        if (why)
            *why = reason;
        return std::string();
    };
    MessageDigest digest(name);
    if (!digest.isValid())
        return failed("OpenSSL has no such digest");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return failed("the file cannot be opened");
    std::vector<char> piece(64 * 1024);
    while (file) {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually falls short and fails the stream; gcount() still counts its bytes.
        digest.update(piece.data(), static_cast<std::size_t>(file.gcount()));
    }
    // Without end of file, the loop stopped on a read error.
    if (!file.eof())
        return failed("the file cannot be read");
    return digest.hexDigest();
}

std::string MessageDigest::toHex(const unsigned char* bytes, std::size_t size)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // The byte 0xa3 becomes "a3", high half first.
        text[2 * i] = Digits[bytes[i] >> 4];
        text[2 * i + 1] = Digits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace kx
