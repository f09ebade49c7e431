#include "duvoz/duvoz/crypto/KxEvpKey.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kx {

namespace {

struct BioDeleter
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

// Reading a key is a test as much as a use: its failures are the caller's to
// report, and errors queued before it stay for whoever queued them.
class ErrorMark
{
public:
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark&) = delete;
    ErrorMark& operator=(const ErrorMark&) = delete;
};

Bio readBio(const std::string& pem)
{
    if (pem.empty() || pem.size() > EvpKey::MaxPemSize)
        return nullptr;
    return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Hands over the password as given. Always installed, so that OpenSSL never
// falls back to asking for a pass phrase on the terminal.
int passwordCallback(char* buffer, int size, int, void* userData)
{
    const auto* password = static_cast<const std::string*>(userData);
    const std::size_t length = std::min(password->size(), static_cast<std::size_t>(std::max(size, 0)));
    std::memcpy(buffer, password->data(), length);
    return static_cast<int>(length);
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The body of the first PEM block with the label, as OpenSSL's typed public-key
// readers take it: other blocks are skipped, a label of another form is not read.
std::string firstPemBlock(const std::string& pem, const char* label)
{
    const Bio bio = readBio(pem);
    while (bio) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (!PEM_read_bio(bio.get(), &name, &header, &data, &length))
            break;
        std::string der;
        const bool matches = std::strcmp(name, label) == 0;
        if (matches)
            der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (matches)
            return der;
    }
    return std::string();
}

// Any private-key PEM form OpenSSL reads, encrypted PKCS#8 and traditional included.
EvpKey anyPrivateKey(const std::string& pem, const std::string& password)
{
    ErrorMark mark;
    const Bio bio = readBio(pem);
    if (!bio)
        return EvpKey();
    std::string passPhrase = password;
    return EvpKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, &passPhrase));
}

bool startsWithRsaPrefix(const std::string& pem)
{
    return pem.compare(0, sizeof RSA_KEY_HEADER_PREFIX - 1, RSA_KEY_HEADER_PREFIX) == 0;
}

} // namespace

EvpKey EvpKey::share(EVP_PKEY* key) noexcept
{
    if (key)
        EVP_PKEY_up_ref(key);
    return EvpKey(key);
}

EvpKey::~EvpKey()
{
    EVP_PKEY_free(m_key);
}

EvpKey::EvpKey(EvpKey&& other) noexcept : m_key(other.release()) {}

EvpKey& EvpKey::operator=(EvpKey&& other) noexcept
{
    if (this != &other) {
        EVP_PKEY_free(m_key);
        m_key = other.release();
    }
    return *this;
}

EVP_PKEY* EvpKey::release() noexcept
{
    EVP_PKEY* key = m_key;
    m_key = nullptr;
    return key;
}

bool EvpKey::isRsa() const
{
    return m_key && EVP_PKEY_is_a(m_key, "RSA");
}

int EvpKey::bits() const
{
    return m_key ? EVP_PKEY_get_bits(m_key) : 0;
}

int EvpKey::size() const
{
    return m_key ? EVP_PKEY_get_size(m_key) : 0;
}

EvpKey EvpKey::readPublicKey(const std::string& pem)
{
    if (startsWithRsaPrefix(pem))
        return readRsaPublicKey(pem);
    ErrorMark mark;
    const std::string der = firstPemBlock(pem, "PUBLIC KEY");
    auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    return der.empty() ? EvpKey() : EvpKey(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
}

EvpKey EvpKey::readPrivateKey(const std::string& pem, const std::string& password)
{
    return startsWithRsaPrefix(pem) ? readRsaPrivateKey(pem, password) : anyPrivateKey(pem, password);
}

EvpKey EvpKey::readRsaPublicKey(const std::string& pem)
{
    ErrorMark mark;
    const std::string der = firstPemBlock(pem, "RSA PUBLIC KEY");
    auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    return der.empty() ? EvpKey()
                       : EvpKey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size())));
}

EvpKey EvpKey::readRsaPrivateKey(const std::string& pem, const std::string& password)
{
    // OpenSSL's PKCS#1 private-key reader takes any private-key form, and the
    // key must be RSA.
    EvpKey key = anyPrivateKey(pem, password);
    return key.isRsa() ? std::move(key) : EvpKey();
}

EvpKey EvpKey::generateRsa(int bits)
{
    return EvpKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

EvpKey EvpKey::publicPart() const
{
    return readPublicKey(publicKeyPem());
}

std::string EvpKey::publicKeyPem() const
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!m_key || !bio || !PEM_write_bio_PUBKEY(bio.get(), m_key))
        return std::string();
    return bioText(bio.get());
}

std::string EvpKey::privateKeyPem() const
{
    // The secure memory BIO wipes the clear key when it is freed.
    const Bio bio(BIO_new(BIO_s_secmem()));
    if (!m_key || !bio ||
        !PEM_write_bio_PrivateKey_traditional(bio.get(), m_key, nullptr, nullptr, 0, nullptr, nullptr))
        return std::string();
    return bioText(bio.get());
}

std::string EvpKey::encryptedPrivateKeyPem(const std::string& password, const EVP_CIPHER* cipher,
                                           int iterations) const
{
    if (!m_key)
        return std::string();
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(m_key);
    if (!info)
        return std::string();
    constexpr int SaltLength = 16;
    X509_SIG* encrypted = PKCS8_encrypt(-1, cipher, password.data(), static_cast<int>(password.size()),
                                        nullptr, SaltLength, iterations, info);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!encrypted)
        return std::string();
    const Bio bio(BIO_new(BIO_s_mem()));
    const bool written = bio && PEM_write_bio_PKCS8(bio.get(), encrypted);
    X509_SIG_free(encrypted);
    return written ? bioText(bio.get()) : std::string();
}

} // namespace kx
