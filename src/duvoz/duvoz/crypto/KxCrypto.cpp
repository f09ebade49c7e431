#include "duvoz/duvoz/crypto/KxCrypto.h"

#include "duvoz/duvoz/crypto/KxAesCbcCipher.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/crypto/KxOpenSslError.h"
#include "duvoz/duvoz/crypto/KxRsaBlockCipher.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxBase64.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "duvoz/duvoz/util/KxSpan.h"
#include "duvoz/duvoz/util/MD5.h"
#include "duvoz/duvoz/util/StringUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kx {

namespace {

// Crypto objects alive in the process, the desktop's included.
std::atomic<int> openSslUsers{0};
std::atomic<Crypto*> currentInstance{nullptr};

// OpenSSL 3 sets itself up on first use; loading the error texts up front
// keeps the first failure's log lines readable. Once per process, whoever
// comes first: an object, or a static operation that reads a key.
//
// Without its clean-up at exit: a thread frees its OpenSSL state (error queue,
// random generator) in a thread-specific destructor, and Qt's threads are
// detached, so QThread::wait() returns before that runs. A process ending just
// then ran OpenSSL's clean-up under a thread still using the library, and the
// thread's state was never freed. The system takes the memory back at exit.
void setUpOpenSsl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT, nullptr);
    });
}

// Before main, so that no other user of OpenSSL (Qt's network classes) sets it
// up first with the clean-up at exit.
const bool s_openSslSetUp = (setUpOpenSsl(), true);

constexpr char EncryptError[] = "Error in RSA_public_encrypt:";
constexpr char DecryptError[] = "Error in RSA_private_decrypt:";
constexpr std::size_t AesKeySize = 32;

} // namespace

class Crypto::Private
{
public:
    static EvpKey readKeyFromString(const std::string& pem, bool isPrivate, const std::string& password);
    // Replaces the pair and the public key text with its digest in one step.
    void install(EvpKey newPublic, EvpKey newPrivate, std::string text);
    static void logAndClearError(const char* text);
    // True when the block engine succeeded; otherwise its reason goes to the
    // log under the caller's text.
    static bool rsaTransform(RsaBlockCipher::Status status, const char* text);
    static bool encryptWithKey(const char* data, std::size_t length, EVP_PKEY* publicKey,
                               std::vector<char>* out);
    // The whole plaintext; empty, with "Cannot decrypt data" logged, after any
    // failure and for an empty plaintext.
    static std::string decryptWithKey(const std::vector<char>& cipher, EVP_PKEY* privateKey,
                                      RsaBlockCipher::Kept* kept = nullptr);
    // Ciphertext from Base64 text; text that gives no bytes is logged.
    static bool decodeBase64(const std::string& base64, std::vector<char>* cipher);
    // A missing `ok` is a caller's mistake, logged as such.
    static bool okGiven(const bool* ok);
    static bool aesGenerateKeyAndIv(span<unsigned char> key, span<unsigned char> iv);
    static std::string aesKeyAndIvToBase64(span<const unsigned char> key, span<const unsigned char> iv);
    static bool aesKeyAndIvFromBase64(const std::string& text, std::vector<unsigned char>* key,
                                      std::vector<unsigned char>* iv);
    static std::int64_t aesEncryptDecryptFile(const std::string& inputPath, const std::string& outputPath,
                                     span<const unsigned char> key, span<const unsigned char> iv,
                                     bool encrypt, std::string* digest);

    // A standard mutex rather than a QMutex: the thread sanitizer sees its
    // ordering, and the CI job running under it checks this very lock.
    mutable std::mutex mutex;
    std::string publicKeyText;
    std::string publicKeyDigest;
    EvpKey privateKey;
    EvpKey publicKey;
    // The cipher's set-up of the private key, used under the mutex and
    // dropped with the key.
    RsaBlockCipher::Kept privateKeyUse;
};

EvpKey Crypto::Private::readKeyFromString(const std::string& pem, bool isPrivate, const std::string& password)
{
    setUpOpenSsl();
    // The readers leave the thread's error queue as they found it.
    return isPrivate ? EvpKey::readPrivateKey(pem, password) : EvpKey::readPublicKey(pem);
}

void Crypto::Private::install(EvpKey newPublic, EvpKey newPrivate, std::string text)
{
    std::string digest = text.empty() ? std::string() : md5(text);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::swap(publicKey, newPublic);
        std::swap(privateKey, newPrivate);
        std::swap(publicKeyText, text);
        std::swap(publicKeyDigest, digest);
        privateKeyUse = RsaBlockCipher::Kept();
    }
    // The old keys are freed here, outside the lock: no other thread can reach them any more.
}

void Crypto::Private::logAndClearError(const char* text)
{
    for (const std::string& line : OpenSslError::takeLines(text))
        KXLOG_PRINTF(5, "%s", line.c_str());
}

bool Crypto::Private::rsaTransform(RsaBlockCipher::Status status, const char* text)
{
    switch (status) {
    case RsaBlockCipher::Status::Ok:
        return true;
    case RsaBlockCipher::Status::NoUsableKey:
        KXLOG_PRINTF(5, "%s no usable RSA key", text);
        return false;
    case RsaBlockCipher::Status::Failed:
        logAndClearError(text);
        return false;
    }
    return false;
}

bool Crypto::Private::encryptWithKey(const char* data, std::size_t length, EVP_PKEY* publicKey,
                                     std::vector<char>* out)
{
    return rsaTransform(RsaBlockCipher::encrypt(publicKey, data, length, out), EncryptError);
}

std::string Crypto::Private::decryptWithKey(const std::vector<char>& cipher, EVP_PKEY* privateKey,
                                            RsaBlockCipher::Kept* kept)
{
    std::string plain;
    // The blocks before a failed one are no message: nothing of them goes back.
    if (!rsaTransform(RsaBlockCipher::decrypt(privateKey, cipher.data(), cipher.size(), &plain, kept),
                      DecryptError))
        plain.clear();
    if (plain.empty())
        KXLOG_PRINTF(5, "Cannot decrypt data");
    return plain;
}

bool Crypto::Private::decodeBase64(const std::string& base64, std::vector<char>* cipher)
{
    std::string bytes;
    if (base64::decode(base64, &bytes) == 0) {
        KXLOG_PRINTF(5, "Cannot Base64 decode data: '%s'", base64.c_str());
        return false;
    }
    cipher->assign(bytes.begin(), bytes.end());
    return true;
}

bool Crypto::Private::okGiven(const bool* ok)
{
    if (!ok)
        KXLOG_PRINTF(6, "Assertion failed: ok != nullptr");
    return ok != nullptr;
}

bool Crypto::Private::aesGenerateKeyAndIv(span<unsigned char> key, span<unsigned char> iv)
{
    return RAND_bytes(key.data, static_cast<int>(key.size)) == 1 &&
           RAND_bytes(iv.data, static_cast<int>(iv.size)) == 1;
}

std::string Crypto::Private::aesKeyAndIvToBase64(span<const unsigned char> key, span<const unsigned char> iv)
{
    std::string keyText;
    std::string ivText;
    base64::encode(key.data, static_cast<unsigned>(key.size), &keyText);
    base64::encode(iv.data, static_cast<unsigned>(iv.size), &ivText);
    return keyText + '|' + ivText;
}

bool Crypto::Private::aesKeyAndIvFromBase64(const std::string& text, std::vector<unsigned char>* key,
                                            std::vector<unsigned char>* iv)
{
    const std::vector<std::string> parts = StringUtils::split(text, '|');
    if (parts.size() != 2)
        return false;
    std::string keyBytes;
    std::string ivBytes;
    // An IV of another length than one block would be read past its end, or
    // cut short, by the cipher: such a key text is no key.
    if (base64::decode(parts[0], &keyBytes) == 0 ||
        base64::decode(parts[1], &ivBytes) != static_cast<unsigned>(AesCbcCipher::IvSize))
        return false;
    key->insert(key->end(), keyBytes.begin(), keyBytes.end());
    iv->insert(iv->end(), ivBytes.begin(), ivBytes.end());
    return true;
}

std::int64_t Crypto::Private::aesEncryptDecryptFile(const std::string& inputPath, const std::string& outputPath,
                                           span<const unsigned char> key, span<const unsigned char> iv,
                                           bool encrypt, std::string* digest)
{
    using Status = AesCbcCipher::Status;
    const AesCbcCipher::Result result = AesCbcCipher::runFile(toQt(inputPath), toQt(outputPath), key.data,
                                                              key.size, iv.data, encrypt, digest != nullptr);
    const std::string fileError = toStd(result.fileErrorText);
    switch (result.status) {
    case Status::Ok:
        if (digest)
            *digest += result.digest;
        return static_cast<std::int64_t>(result.written);
    case Status::InvalidKeySize:
        throw std::runtime_error("Invalid key size specified: " + std::to_string(key.size));
    case Status::InputOpenError:
        throw std::runtime_error("Cannot open input file: " + inputPath + ", error: " + fileError);
    case Status::OutputOpenError:
        throw std::runtime_error("Cannot open output file: " + outputPath + ", error: " + fileError);
    case Status::EmptyInput:
        throw std::runtime_error("The input file is empty");
    case Status::InvalidKey:
    case Status::UpdateError:
    case Status::FinalError: {
        // OpenSSL's reasons go to the log; the exception says what failed.
        std::string text = AesCbcCipher::failureText(result.status, encrypt);
        logAndClearError(text.c_str());
        text.pop_back();
        throw std::runtime_error(text);
    }
    case Status::ReadError:
        throw std::runtime_error("File read error: " + fileError);
    case Status::WriteError:
        throw std::runtime_error("File write error: " + fileError);
    }
    throw std::runtime_error("Encryption error");
}

Crypto::Crypto() : d(std::make_unique<Private>())
{
    initializeOpenSSL();
}

Crypto::~Crypto()
{
    Crypto* self = this;
    currentInstance.compare_exchange_strong(self, nullptr);
    d.reset();
    cleanUpOpenSSL();
}

Crypto* Crypto::instance()
{
    return currentInstance.load();
}

void Crypto::setInstance(Crypto* crypto)
{
    currentInstance.store(crypto);
}

void Crypto::setKeys(EVP_PKEY* publicKey, const std::string& publicKeyPem, EVP_PKEY* privateKey)
{
    d->install(EvpKey::share(publicKey), EvpKey::share(privateKey), publicKeyPem);
}

bool Crypto::setKeys(const std::string& publicKeyPem, const std::string& privateKeyPem,
                     const std::string& password)
{
    // Reading a protected key costs a key derivation; decryptions on other
    // threads go on with the old pair meanwhile.
    EvpKey publicKey = Private::readKeyFromString(publicKeyPem, false, std::string());
    EvpKey privateKey = Private::readKeyFromString(privateKeyPem, true, password);
    if (!publicKey || !privateKey) {
        // Half a pair, or the pair of whoever was signed in before, must not stay in use.
        d->install(EvpKey(), EvpKey(), std::string());
        return false;
    }
    d->install(std::move(publicKey), std::move(privateKey), publicKeyPem);
    return true;
}

std::string Crypto::publicKey() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->publicKeyText;
}

std::string Crypto::publicKeyMd5() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->publicKeyDigest;
}

std::string Crypto::defaultGroupKeyPassword()
{
    return "mintarbol";
}

bool Crypto::isValidPublicKey(const std::string& pem)
{
    return static_cast<bool>(Private::readKeyFromString(pem, false, std::string()));
}

bool Crypto::isUsablePeerPublicKey(const std::string& pem)
{
    const EvpKey key = Private::readKeyFromString(pem, false, std::string());
    return key && key.isRsa() && key.bits() >= MinimumPeerKeyBits;
}

bool Crypto::isValidPrivateKey(const std::string& pem, const std::string& password)
{
    return static_cast<bool>(Private::readKeyFromString(pem, true, password));
}

std::string Crypto::encryptToBase64WithKey(const char* data, unsigned length, EVP_PKEY* publicKey, bool* ok)
{
    if (!Private::okGiven(ok))
        return std::string();
    *ok = false;
    if (!publicKey) {
        KXLOG_PRINTF(6, "Assertion failed: pubKey != nullptr");
        return std::string();
    }
    std::vector<char> cipher;
    if (length == 0 || !data || !Private::encryptWithKey(data, length, publicKey, &cipher) ||
        cipher.empty()) {
        KXLOG_PRINTF(5, "Cannot encrypt data");
        return std::string();
    }
    std::string text;
    if (base64::encode(cipher.data(), static_cast<unsigned>(cipher.size()), &text) == 0) {
        KXLOG_PRINTF(5, "Cannot Base64 encode data");
        return std::string();
    }
    *ok = true;
    return text;
}

std::string Crypto::encryptToBase64WithKey(const char* data, unsigned length, const std::string& publicKeyPem,
                                           bool* ok)
{
    const EvpKey key = Private::readKeyFromString(publicKeyPem, false, std::string());
    if (!key) {
        // The size only: a private key handed over by mistake must not reach the log.
        KXLOG_PRINTF(5, "Cannot read public key: %zu bytes", publicKeyPem.size());
        return std::string();
    }
    return encryptToBase64WithKey(data, length, key.get(), ok);
}

std::string Crypto::encryptToBase64WithKey(const std::string& text, const std::string& publicKeyPem, bool* ok)
{
    return encryptToBase64WithKey(text.data(), static_cast<unsigned>(text.size()), publicKeyPem, ok);
}

std::string Crypto::decryptFromBase64ToString(const std::string& base64, bool* ok) const
{
    if (!Private::okGiven(ok))
        return std::string();
    *ok = false;
    std::string plain;
    {
        // The key is looked at and used under the same lock, so it cannot be
        // replaced or freed in between.
        const std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->privateKey) {
            KXLOG_PRINTF(6, "Assertion failed: d->privKey != nullptr");
            return std::string();
        }
        std::vector<char> cipher;
        if (!Private::decodeBase64(base64, &cipher))
            return std::string();
        plain = Private::decryptWithKey(cipher, d->privateKey.get(), &d->privateKeyUse);
    }
    *ok = !plain.empty();
    return plain;
}

std::string Crypto::decryptWithKeyFromBase64ToString(const std::string& base64,
                                                     const std::string& privateKeyPem,
                                                     const std::string& password, bool* ok)
{
    if (!Private::okGiven(ok))
        return std::string();
    std::vector<char> cipher;
    if (!Private::decodeBase64(base64, &cipher))
        return std::string();
    const EvpKey key = Private::readKeyFromString(privateKeyPem, true, password);
    if (!key) {
        KXLOG_PRINTF(5, "Cannot read private key from string");
        return std::string();
    }
    std::string plain = Private::decryptWithKey(cipher, key.get());
    if (!plain.empty())
        *ok = true;
    return plain;
}

std::string Crypto::privateKeyRepassword(const std::string& privateKeyPem, const std::string& oldPassword,
                                         const std::string& newPassword)
{
    const EvpKey key = Private::readKeyFromString(privateKeyPem, true, oldPassword);
    if (!key) {
        // Not the key text: under the fixed group password it would be the key itself.
        KXLOG_PRINTF(5, "Cannot open private key (wrong password?): %zu bytes", privateKeyPem.size());
        return std::string();
    }
    if (newPassword.empty()) {
        // OpenSSL does not encrypt under an empty pass phrase, and an
        // unprotected key is never the result here.
        KXLOG_PRINTF(5, "Cannot protect private key under an empty password");
        return std::string();
    }
    // OpenSSL's default work factor, as its PEM writer uses: group keys are
    // opened often and by every member.
    const std::string pem = key.encryptedPrivateKeyPem(newPassword, EVP_des_ede3_cbc(), PKCS5_DEFAULT_ITER);
    if (pem.empty())
        Private::logAndClearError("Cannot write private key:");
    return pem;
}

std::int64_t Crypto::aesEncryptFile(const std::string& inputPath, const std::string& outputPath, std::string* keyText,
                           std::string* digest)
{
    if (!keyText) {
        KXLOG_PRINTF(6, "Assertion failed: keyText != nullptr");
        throw std::runtime_error("No key text output given");
    }
    setUpOpenSsl();
    std::vector<unsigned char> key(AesKeySize);
    std::vector<unsigned char> iv(AesCbcCipher::IvSize);
    if (!Private::aesGenerateKeyAndIv(key, iv)) {
        Private::logAndClearError("Cannot generate random bytes:");
        keyText->clear();
        throw std::runtime_error("Cannot generate random bytes");
    }
    *keyText = Private::aesKeyAndIvToBase64(span<const unsigned char>(key.data(), key.size()),
                                            span<const unsigned char>(iv.data(), iv.size()));
    return Private::aesEncryptDecryptFile(inputPath, outputPath, {key.data(), key.size()},
                                          {iv.data(), iv.size()}, true, digest);
}

std::int64_t Crypto::aesDecryptFile(const std::string& inputPath, const std::string& outputPath,
                           const std::string& keyText, std::string* digest)
{
    setUpOpenSsl();
    std::vector<unsigned char> key;
    std::vector<unsigned char> iv;
    if (!Private::aesKeyAndIvFromBase64(keyText, &key, &iv))
        return -1;
    return Private::aesEncryptDecryptFile(inputPath, outputPath, {key.data(), key.size()},
                                          {iv.data(), iv.size()}, false, digest);
}

void Crypto::initializeOpenSSL()
{
    if (openSslUsers.fetch_add(1) == 0)
        setUpOpenSsl();
}

void Crypto::cleanUpOpenSSL()
{
    openSslUsers.fetch_sub(1);
}

} // namespace kx
