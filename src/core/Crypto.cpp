#include "core/Crypto.h"

#include "core/CryptoKeyStore.h"
#include "core/EvpKey.h"
#include "core/OpenSslError.h"
#include "core/RsaBlockCipher.h"
#include "core/b64.h"
#include "qslog/QsLog.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <mutex>

namespace core {

namespace {

// Shared with the library's crypto object: only the first user initialises.
std::atomic<int> openSslUsers{0};

void setOk(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

std::string toStd(const QString& text)
{
    return text.toStdString();
}

QString toQt(const std::string& text)
{
    return QString::fromStdString(text);
}

// Base64 text to ciphertext, then the ciphertext to plaintext with the key.
bool decryptBase64With(EVP_PKEY* key, const std::string& base64, std::string* plain)
{
    std::vector<char> cipher;
    if (!b64::base64Decode(base64, &cipher)) {
        QLOG_ERROR() << "Cannot Base64 decode data";
        return false;
    }
    return RsaBlockCipher::decrypt(key, cipher.data(), cipher.size(), plain);
}

bool encryptToBase64With(EVP_PKEY* key, const char* data, std::size_t size, std::string* out)
{
    std::vector<char> cipher;
    if (!RsaBlockCipher::encrypt(key, data, size, &cipher)) {
        out->clear();
        return false;
    }
    b64::base64Encode(cipher.data(), cipher.size(), out);
    return true;
}

EvpKey readGivenPublicKey(const std::string& pem)
{
    EvpKey key = EvpKey::readPublicKey(pem);
    if (!key)
        QLOG_ERROR() << "Cannot read public key";
    return key;
}

} // namespace

class Crypto::Private
{
public:
    // A key pair with the texts it was read from, replaced as a unit.
    struct Pair
    {
        EvpKey privateKey;
        EvpKey publicKey;
        std::string privateKeyText;
        std::string publicKeyText;
    };

    explicit Private(CryptoKeyStore* store) : keyStore(store) {}

    // Reads the stored pair without touching the loaded one: opening costs a
    // key derivation, and decryptions on other threads go on meanwhile.
    bool readKeys(const std::string& userId, const std::string& password, Pair* pair) const;
    // The caller holds the private-key mutex.
    void install(Pair&& pair);

    bool decrypt(const char* data, std::size_t size, std::string* out) const;
    bool encrypt(const char* data, std::size_t size, std::vector<char>* out) const;
    bool encryptToBase64(const char* data, std::size_t size, std::string* out) const;

    std::unique_ptr<CryptoKeyStore> keyStore;
    Pair keys;
    // A standard mutex rather than a QMutex: the thread sanitizer sees its
    // ordering, and the CI job running under it checks this very lock.
    mutable std::mutex privateKeyMutex;
};

bool Crypto::Private::readKeys(const std::string& userId, const std::string& password, Pair* pair) const
{
    EVP_PKEY* key = nullptr;
    const bool privateLoaded =
        keyStore->load(&key, &pair->privateKeyText, CryptoKeyStore::KeyType::Private, userId, password);
    pair->privateKey = EvpKey(key);
    if (!privateLoaded || !pair->privateKey) {
        QLOG_ERROR() << "Cannot open private key";
        *pair = Pair();
        return false;
    }

    key = nullptr;
    const bool publicLoaded =
        keyStore->load(&key, &pair->publicKeyText, CryptoKeyStore::KeyType::Public, userId, password);
    pair->publicKey = EvpKey(key);
    if (!publicLoaded || !pair->publicKey) {
        QLOG_ERROR() << "Cannot open public key";
        *pair = Pair();
        return false;
    }

    const int bits = pair->publicKey.bits();
    if (bits < MinimumKeyBits) {
        QLOG_ERROR() << "Refusing old keys because of insufficient size:" << bits;
        *pair = Pair();
        return false;
    }
    return true;
}

void Crypto::Private::install(Pair&& pair)
{
    keys = std::move(pair);
}

bool Crypto::Private::decrypt(const char* data, std::size_t size, std::string* out) const
{
    const std::lock_guard<std::mutex> lock(privateKeyMutex);
    if (!keys.privateKey) {
        QLOG_ERROR() << "Error in RSA_private_decrypt:"
                     << "no private key is loaded";
        return false;
    }
    return RsaBlockCipher::decrypt(keys.privateKey.get(), data, size, out);
}

bool Crypto::Private::encrypt(const char* data, std::size_t size, std::vector<char>* out) const
{
    const std::lock_guard<std::mutex> lock(privateKeyMutex);
    if (!keys.publicKey) {
        QLOG_ERROR() << "Error in RSA_public_encrypt:"
                     << "no public key is loaded";
        return false;
    }
    return RsaBlockCipher::encrypt(keys.publicKey.get(), data, size, out);
}

bool Crypto::Private::encryptToBase64(const char* data, std::size_t size, std::string* out) const
{
    if (size == 0) {
        out->clear();
        return true;
    }
    const std::lock_guard<std::mutex> lock(privateKeyMutex);
    if (!keys.publicKey) {
        QLOG_ERROR() << "Error in RSA_public_encrypt:"
                     << "no public key is loaded";
        return false;
    }
    return encryptToBase64With(keys.publicKey.get(), data, size, out);
}

Crypto::Crypto(CryptoKeyStore* keyStore) : d(std::make_unique<Private>(keyStore))
{
    initializeOpenSSL();
}

Crypto::~Crypto()
{
    d.reset();
    cleanUpOpenSSL();
}

CryptoKeyStore* Crypto::keyStore() const
{
    return d->keyStore.get();
}

EVP_PKEY* Crypto::evpPrivateKey() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.privateKey.get();
}

EVP_PKEY* Crypto::evpPublicKey() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.publicKey.get();
}

std::string Crypto::publicKey() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.publicKeyText;
}

std::string Crypto::privateKey() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.privateKeyText;
}

void Crypto::initializeOpenSSL()
{
    // OpenSSL 3 sets itself up on first use; loading the error texts up front
    // keeps the first failure's log lines readable.
    if (openSslUsers.fetch_add(1) == 0)
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

void Crypto::cleanUpOpenSSL()
{
    openSslUsers.fetch_sub(1);
}

bool Crypto::isValidPublicKey(const std::string& pem)
{
    return static_cast<bool>(EvpKey::readPublicKey(pem));
}

bool Crypto::isValidPrivateKey(const std::string& pem, const std::string& password)
{
    return static_cast<bool>(EvpKey::readPrivateKey(pem, password));
}

bool Crypto::isValidPublicKeyRSA(const std::string& pem)
{
    return static_cast<bool>(EvpKey::readRsaPublicKey(pem));
}

bool Crypto::isValidPrivateKeyRSA(const std::string& pem, const std::string& password)
{
    return static_cast<bool>(EvpKey::readRsaPrivateKey(pem, password));
}

bool Crypto::encrypt(const std::vector<char>& data, std::vector<char>* out) const
{
    return d->encrypt(data.data(), data.size(), out);
}

bool Crypto::encrypt(const std::string& data, std::vector<char>* out) const
{
    return d->encrypt(data.data(), data.size(), out);
}

bool Crypto::encryptToBase64(const std::vector<char>& data, std::string* out) const
{
    return d->encryptToBase64(data.data(), data.size(), out);
}

bool Crypto::encryptToBase64(const std::string& data, std::string* out) const
{
    return d->encryptToBase64(data.data(), data.size(), out);
}

bool Crypto::encryptWithKey(const std::vector<char>& data, const std::string& publicKeyPem,
                            std::vector<char>* out) const
{
    const EvpKey key = readGivenPublicKey(publicKeyPem);
    return key && RsaBlockCipher::encrypt(key.get(), data.data(), data.size(), out);
}

bool Crypto::encryptWithKey(const std::string& data, const std::string& publicKeyPem,
                            std::vector<char>* out) const
{
    const EvpKey key = readGivenPublicKey(publicKeyPem);
    return key && RsaBlockCipher::encrypt(key.get(), data.data(), data.size(), out);
}

bool Crypto::encryptWithKeyToBase64(const std::vector<char>& data, const std::string& publicKeyPem,
                                    std::string* out)
{
    const EvpKey key = readGivenPublicKey(publicKeyPem);
    return key && encryptToBase64With(key.get(), data.data(), data.size(), out);
}

bool Crypto::encryptWithKeyToBase64(const std::string& data, const std::string& publicKeyPem,
                                    std::string* out)
{
    const EvpKey key = readGivenPublicKey(publicKeyPem);
    return key && encryptToBase64With(key.get(), data.data(), data.size(), out);
}

bool Crypto::encryptWithKeyToBase64(const QString& text, const QString& publicKeyPem, QString* out) const
{
    std::string base64;
    const bool encrypted = encryptWithKeyToBase64(toStd(text), toStd(publicKeyPem), &base64);
    *out = encrypted ? toQt(base64) : QString();
    return encrypted;
}

std::string Crypto::decrypt(const std::vector<char>& data, bool* ok) const
{
    setOk(ok, true);
    std::string plain;
    if (!d->decrypt(data.data(), data.size(), &plain))
        setOk(ok, false);
    return plain;
}

bool Crypto::decrypt(const std::vector<char>& data, std::vector<char>* out)
{
    out->clear();
    std::string plain;
    const bool decrypted = d->decrypt(data.data(), data.size(), &plain);
    out->assign(plain.begin(), plain.end());
    return decrypted;
}

std::string Crypto::decryptFromBase64(const std::string& base64, bool* ok) const
{
    setOk(ok, true);
    std::vector<char> cipher;
    if (!b64::base64Decode(base64, &cipher)) {
        QLOG_ERROR() << "Cannot Base64 decode data";
        setOk(ok, false);
        return std::string();
    }
    std::string plain;
    if (!d->decrypt(cipher.data(), cipher.size(), &plain))
        setOk(ok, false);
    return plain;
}

QByteArray Crypto::decryptFromBase64(const QByteArray& base64, bool* ok) const
{
    const std::string plain = decryptFromBase64(base64.toStdString(), ok);
    return QByteArray(plain.data(), static_cast<int>(plain.size()));
}

QString Crypto::decryptFromBase64(const QString& base64, bool* ok) const
{
    return toQt(decryptFromBase64(toStd(base64), ok));
}

std::string Crypto::decryptWithKeyFromBase64(const std::string& base64, const std::string& privateKeyPem,
                                             const std::string& password, bool* ok)
{
    setOk(ok, true);
    const EvpKey key = EvpKey::readPrivateKey(privateKeyPem, password);
    if (!key) {
        // The key text itself stays out of the log: it is a private key.
        QLOG_ERROR() << "Cannot open private key (wrong password?):" << privateKeyPem.size() << "bytes";
        setOk(ok, false);
        return std::string();
    }
    std::string plain;
    if (!decryptBase64With(key.get(), base64, &plain))
        setOk(ok, false);
    return plain;
}

QString Crypto::decryptWithKeyFromBase64(const QString& base64, const QString& privateKeyPem,
                                         const QString& password, bool* ok)
{
    return toQt(decryptWithKeyFromBase64(toStd(base64), toStd(privateKeyPem), toStd(password), ok));
}

void Crypto::base64Encode(const std::vector<char>& data, std::string* out)
{
    b64::base64Encode(data.data(), data.size(), out);
}

bool Crypto::base64Decode(const std::string& text, std::vector<char>* out)
{
    return b64::base64Decode(text, out);
}

bool Crypto::openForUser(const std::string& userId, const std::string& password)
{
    Private::Pair pair;
    const bool loaded = d->readKeys(userId, password, &pair);
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    d->install(std::move(pair));
    return loaded;
}

bool Crypto::saveKeysForUser(const std::string& userId, const std::string& password,
                             const std::string& privateKeyPem, const std::string& publicKeyPem)
{
    Private::Pair pair;
    pair.privateKey = EvpKey::readPrivateKey(privateKeyPem, password);
    pair.publicKey = EvpKey::readPublicKey(publicKeyPem);
    if (!pair.privateKey || !pair.publicKey) {
        QLOG_ERROR() << "Cannot open keys (incorrect password?)";
        const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
        d->install(Private::Pair());
        return false;
    }

    using KeyType = CryptoKeyStore::KeyType;
    const bool stored = d->keyStore->store(pair.privateKey.get(), KeyType::Private, userId, password) &&
                        d->keyStore->store(pair.publicKey.get(), KeyType::Public, userId, password);
    // The texts always describe the keys in use, also when storing failed and
    // the received pair serves this session only.
    pair.privateKeyText = privateKeyPem;
    pair.publicKeyText = publicKeyPem;
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    d->install(std::move(pair));
    return stored;
}

bool Crypto::removeKeysForUser(const std::string& userId)
{
    return d->keyStore->removeKeys(userId);
}

bool Crypto::initForUser(const std::string& userId, const std::string& password)
{
    if (openForUser(userId, password))
        return true;
    if (d->keyStore->hasKeys(userId)) {
        // A wrong password must not cost the user the pair the server knows.
        QLOG_ERROR() << "Stored keys cannot be opened, keeping them";
        return false;
    }

    QLOG_SUPPO() << "Generating new keys";
    const EvpKey key = EvpKey::generateRsa(MinimumKeyBits);
    const EvpKey publicKey = key.publicPart();
    if (!key || !publicKey) {
        OpenSslError::logAndClearError("Cannot generate keys:");
        return false;
    }
    using KeyType = CryptoKeyStore::KeyType;
    if (!d->keyStore->store(key.get(), KeyType::Private, userId, password) ||
        !d->keyStore->store(publicKey.get(), KeyType::Public, userId, password)) {
        // Half a pair would block every later attempt.
        d->keyStore->removeKeys(userId);
        return false;
    }
    return openForUser(userId, password);
}

} // namespace core
