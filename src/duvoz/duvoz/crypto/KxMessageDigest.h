#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>

namespace kx {

// A running OpenSSL digest (MD5 for checksums, SHA-1 for the text digest)
// whose result is lower-case hexadecimal, two digits per byte.
class MessageDigest
{
public:
    // The digest named, looked up in OpenSSL; invalid when OpenSSL has none.
    explicit MessageDigest(const char* name);
    ~MessageDigest();
    MessageDigest(const MessageDigest&) = delete;
    MessageDigest& operator=(const MessageDigest&) = delete;

    bool isValid() const { return m_context != nullptr; }
    void update(const void* data, std::size_t size);
    // The digest of everything fed in; empty when invalid.
    std::string hexDigest();

    // The whole digest of one buffer; empty when OpenSSL has no such digest.
    static std::string hexDigest(const char* name, const void* data, std::size_t size);
    // The whole digest of a file's bytes, read in pieces; empty, with why,
    // when it cannot be read whole or OpenSSL has no such digest.
    static std::string hexDigestOfFile(const char* name, const std::string& path, std::string* why = nullptr);
    static std::string toHex(const unsigned char* bytes, std::size_t size);

private:
    EVP_MD_CTX* m_context = nullptr;
};

} // namespace kx
