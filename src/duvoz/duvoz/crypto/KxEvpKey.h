#pragma once

#include <openssl/types.h>

#include <string>

namespace kx {

// A PEM text starting with this (case-sensitively) is read in its PKCS#1 form;
// any other text in the generic form (SubjectPublicKeyInfo, or any private key
// form OpenSSL reads). Peers and stored files rely on this exact rule: a PKCS#1
// text with anything before its first line is not read.
inline constexpr char RSA_KEY_HEADER_PREFIX[] = "-----BEGIN RSA ";

// Owns one reference to an OpenSSL key, and reads and writes keys as PEM text.
// Readers log nothing and leave the thread's OpenSSL error queue as they found it.
class EvpKey
{
public:
    EvpKey() noexcept = default;
    // Takes over the caller's reference.
    explicit EvpKey(EVP_PKEY* key) noexcept : m_key(key) {}
    // Holds a reference of its own to a key the caller keeps (null gives an empty key).
    static EvpKey share(EVP_PKEY* key) noexcept;
    ~EvpKey();
    EvpKey(EvpKey&& other) noexcept;
    EvpKey& operator=(EvpKey&& other) noexcept;
    EvpKey(const EvpKey&) = delete;
    EvpKey& operator=(const EvpKey&) = delete;

    EVP_PKEY* get() const { return m_key; }
    EVP_PKEY* release() noexcept;
    explicit operator bool() const { return m_key != nullptr; }

    bool isRsa() const;
    // Modulus length in bits, and the size of one RSA block in bytes; 0 without a key.
    int bits() const;
    int size() const;

    // The reading rule above. A private key's password is its pass phrase;
    // an unencrypted private key reads with any password.
    static EvpKey readPublicKey(const std::string& pem);
    static EvpKey readPrivateKey(const std::string& pem, const std::string& password);
    // The PKCS#1 readers alone ("RSA PUBLIC KEY"; an RSA private key).
    static EvpKey readRsaPublicKey(const std::string& pem);
    static EvpKey readRsaPrivateKey(const std::string& pem, const std::string& password);

    // A new RSA key with public exponent 65537.
    static EvpKey generateRsa(int bits);
    // A key holding only the public half.
    EvpKey publicPart() const;

    // SubjectPublicKeyInfo PEM ("PUBLIC KEY").
    std::string publicKeyPem() const;
    // The private key unencrypted as PKCS#1 PEM ("RSA PRIVATE KEY").
    std::string privateKeyPem() const;
    // The private key as encrypted PKCS#8 PEM: PBES2 with the cipher, and
    // PBKDF2-HMAC-SHA256 over the password with a random salt and the iterations.
    std::string encryptedPrivateKeyPem(const std::string& password, const EVP_CIPHER* cipher,
                                       int iterations) const;

    // Key texts are a few kilobytes; anything far larger is not a key.
    static constexpr std::size_t MaxPemSize = 1024 * 1024;

private:
    EVP_PKEY* m_key = nullptr;
};

} // namespace kx
