/*
 * Encrypts and decrypts with RSA and AES, derives keys from passwords, computes digests, and holds
 * the key pair of the current user. The pair comes from the key store or from PEM texts and is
 * swapped in whole under one mutex, which the methods using it also take. Methods that are given a
 * key as PEM text leave that pair alone; some of them go through two process-wide caches of parsed
 * keys, each with its own lock. AES work is passed to AesCipher and RSA work to
 * kx::RsaBlockCipher, and failures come back as a false, an empty text or a code.
 */
#include "core/Crypto.h"

#include "core/AesCipher.h"
#include "core/CryptoKeyStore.h"
#include "core/OpenSslError.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/crypto/KxMessageDigest.h"
#include "duvoz/duvoz/crypto/KxRsaBlockCipher.h"
#include "duvoz/duvoz/util/KxBase64.h"
#include "qslog/QsLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace core {

using kx::EvpKey;
using kx::MessageDigest;

namespace {

constexpr char EncryptError[] = "Error in RSA_public_encrypt:";
constexpr char DecryptError[] = "Error in RSA_private_decrypt:";

// The block engine's result in the desktop's words.
bool rsaSucceeded(kx::RsaBlockCipher::Status status, const char* text)
{
    // The two failures are logged differently: a missing key is named here, while Failed drains
    // OpenSSL's error queue, so that a stale entry does not turn up in the text of a later,
    // unrelated failure.
    switch (status) {
    case kx::RsaBlockCipher::Status::Ok:
        return true;
    case kx::RsaBlockCipher::Status::NoUsableKey:
        QLOG_ERROR() << text << "no usable RSA key";
        return false;
    case kx::RsaBlockCipher::Status::Failed:
        OpenSslError::logAndClearError(text);
        return false;
    }
    return false;
}

bool rsaEncrypt(EVP_PKEY* key, const char* data, std::size_t size, std::vector<char>* out,
                kx::RsaBlockCipher::Kept* kept = nullptr)
{
    return rsaSucceeded(kx::RsaBlockCipher::encrypt(key, data, size, out, kept), EncryptError);
}

bool rsaDecrypt(EVP_PKEY* key, const char* data, std::size_t size, std::string* out,
                kx::RsaBlockCipher::Kept* kept = nullptr)
{
    return rsaSucceeded(kx::RsaBlockCipher::decrypt(key, data, size, out, kept), DecryptError);
}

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
    std::string cipher;
    if (!kx::base64::tryDecode(base64.data(), base64.size(), &cipher)) {
        QLOG_ERROR() << "Cannot Base64 decode data";
        return false;
    }
    return rsaDecrypt(key, cipher.data(), cipher.size(), plain);
}

// Clears out when the cipher fails, so an older text in it cannot be taken for the result.
bool encryptToBase64With(EVP_PKEY* key, const char* data, std::size_t size, std::string* out,
                         kx::RsaBlockCipher::Kept* kept = nullptr)
{
    std::vector<char> cipher;
    if (!rsaEncrypt(key, data, size, &cipher, kept)) {
        out->clear();
        return false;
    }
    *out = kx::base64::encodeBytes(cipher.data(), cipher.size());
    return true;
}

// Private keys read from PEM text, by a digest of the text and its password:
// the texts themselves are not kept. A handful of groups is usual; past the
// bound the oldest goes. Any thread: a parsed key is only read.
class ReadPrivateKeys
{
public:
    static constexpr std::size_t capacity = 64;

    std::shared_ptr<EvpKey> key(const std::string& pem, const std::string& password)
    {
        QCryptographicHash digest(QCryptographicHash::Sha256);
        digest.addData(password.data(), static_cast<int>(password.size()));
        // The zero byte marks where the password ends. Without it the password "ab" with the text
        // "c" and the password "a" with the text "bc" would hash the same bytes and share an
        // entry.
        digest.addData("\0", 1);
        digest.addData(pem.data(), static_cast<int>(pem.size()));
        const QByteArray id = digest.result();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_keys.find(id);
            if (found != m_keys.end())
                return found->second;
        }
        // Parsed outside the lock, so a slow read does not hold up threads whose key is cached.
        // Two threads that miss on the same text may both parse it; emplace keeps the first, and
        // the other thread returns its own copy.
        auto read = std::make_shared<EvpKey>(EvpKey::readPrivateKey(pem, password));
        reads.fetch_add(1, std::memory_order_relaxed);
        // A failed read returns a non-null pointer to an empty key and is not kept, so it is tried
        // afresh next time and cannot push out good entries. The counter above has already counted
        // it.
        if (!*read)
            return read;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_keys.emplace(id, read).second) {
            m_order.push_back(id);
            // The order is that of insertion; a hit does not renew an entry. The 65th key makes
            // the size 65, so the first one is dropped; a thread still holding its shared_ptr
            // keeps that key alive.
            while (m_order.size() > capacity) {
                m_keys.erase(m_order.front());
                m_order.pop_front();
            }
        }
        return read;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_keys.clear();
        m_order.clear();
    }

    // Counts parses, failed ones included, not lookups: three calls in a row with the same good
    // text and password add one.
    std::atomic<quint64> reads{0};

private:
    struct Hash
    {
        std::size_t operator()(const QByteArray& bytes) const { return qHash(bytes); }
    };
    // Guards m_keys and m_order, which hold the same ids, so an insertion or removal has to touch
    // both.
    std::mutex m_mutex;
    std::unordered_map<QByteArray, std::shared_ptr<EvpKey>, Hash> m_keys;
    std::deque<QByteArray> m_order;
};

// One cache for the process, made on first use; the language guarantees that concurrent first
// calls make it once.
ReadPrivateKeys& readPrivateKeys()
{
    static ReadPrivateKeys keys;
    return keys;
}

// Returns an AesCipher code: Success is 0, so a caller's if on the result is entered only on
// failure. RAND_bytes reports success with exactly 1; after anything else the bytes are
// overwritten with zeros, and the callers return before a cipher runs with them.
int randomFill(QByteArray* bytes, int size, QString* error)
{
    bytes->resize(size);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes->data()), size) == 1)
        return AesCipher::Success;
    bytes->fill('\0');
    const QString text = OpenSslError::getAndClearError("Cannot generate random bytes:");
    QLOG_ERROR().noquote() << text;
    if (error)
        *error = text.isEmpty() ? QStringLiteral("Cannot generate random bytes") : text;
    return AesCipher::InvalidKey;
}

// A key text that does not give a key and a 16-byte IV never reaches the cipher.
int invalidKeyText(QString* error)
{
    const QString text = QStringLiteral("Invalid encryption key text");
    QLOG_ERROR().noquote() << text;
    if (error)
        *error = text;
    return AesCipher::InvalidKey;
}

// Expects the Base64 of the key, a bar, and the Base64 of the IV. Empty parts are dropped before
// counting, so a leading or trailing bar does no harm, while one or three filled parts are
// refused. Lengths are not checked here: aesDecryptFile tests the IV's and the engine the key's.
// On failure key and iv stay as they were.
bool decodeKeyText(const QString& keyText, std::vector<unsigned char>* key, std::vector<unsigned char>* iv)
{
    QList<QByteArray> parts = keyText.toUtf8().split('|');
    parts.removeAll(QByteArray());
    std::string keyBytes;
    std::string ivBytes;
    if (parts.size() != 2 || !kx::base64::tryDecode(parts[0].constData(), parts[0].size(), &keyBytes) ||
        !kx::base64::tryDecode(parts[1].constData(), parts[1].size(), &ivBytes) || keyBytes.empty() ||
        ivBytes.empty())
        return false;
    key->assign(keyBytes.begin(), keyBytes.end());
    iv->assign(ivBytes.begin(), ivBytes.end());
    return true;
}

// Writes the form decodeKeyText reads. The bar is not in the Base64 alphabet, so the split there
// is unambiguous; a 32-byte key takes 44 Base64 characters, padding included, and a 16-byte IV
// takes 24.
std::string encodeKeyText(const QByteArray& key, const QByteArray& iv)
{
    return kx::base64::encodeBytes(key.constData(), static_cast<std::size_t>(key.size())) + '|' +
           kx::base64::encodeBytes(iv.constData(), static_cast<std::size_t>(iv.size()));
}

// MD5 of a file in pieces. Reasons for an empty result are logged.
QString md5OfFileContent(const QString& path, bool emptyFileHasDigest)
{
    const QFileInfo info(path);
    // Also refuses a directory, which would pass a mere existence test.
    if (!info.isFile()) {
        QLOG_ERROR() << "Cannot open input file:" << path;
        return QString();
    }
    // md5OfFile takes an empty file for a failure, while fileChecksumMd5 wants its digest; the
    // flag carries that difference.
    if (info.size() == 0 && !emptyFileHasDigest) {
        QLOG_ERROR() << "The input file is empty";
        return QString();
    }
    std::string why;
    const std::string digest =
        MessageDigest::hexDigestOfFile("md5", QFile::encodeName(path).toStdString(), &why);
    if (digest.empty())
        QLOG_ERROR() << "Cannot digest" << path << "with md5:" << QString::fromStdString(why);
    return QString::fromStdString(digest);
}

// The hex digits of an MD5 text after its leading white space and zeros, or
// null when the text is not one to 32 hex digits after its white space.
QStringRef significantDigits(const QString& text)
{
    int start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    const int digits = text.size() - start;
    if (digits < 1 || digits > 32)
        return QStringRef();
    // Any other character refuses the whole text, trailing white space included.
    for (int i = start; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return QStringRef();
    }
    // Runs after the length check, so the limit of 32 counts the zeros too. A text of nothing but
    // zeros ends as an empty reference that is not null, which keeps it apart from an invalid
    // text.
    while (start < text.size() && text.at(start) == QLatin1Char('0'))
        ++start;
    // The result points into text, so it must not outlive the string passed in.
    return text.midRef(start);
}

// Public keys read from their text, kept by that text: a message to a contact
// would otherwise parse the contact's key again on every send. A contact whose
// key changes brings a new text, which is read afresh; the oldest texts give
// way once the cache is full.
class PublicKeyCache
{
public:
    // The caller gets an EvpKey of its own, made by share while the lock is held, because another
    // thread may erase the entry as soon as the lock is released. An unreadable text is not kept
    // and yields an empty key.
    EvpKey read(const std::string& pem)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_keys.find(pem);
            if (found != m_keys.end())
                return EvpKey::share(found->second.get());
        }
        EvpKey key = EvpKey::readPublicKey(pem);
        if (!key)
            return key;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looked up again because another thread may have added the same text while this one was
        // parsing. Without this the text would be queued twice in m_order, and its entry erased
        // when the first of the two came up.
        if (m_keys.count(pem) == 0) {
            // Makes room before adding, so the map never holds more than 64 keys.
            if (m_order.size() >= capacity) {
                m_keys.erase(m_order.front());
                m_order.pop_front();
            }
            m_order.push_back(pem);
            m_keys.emplace(pem, EvpKey::share(key.get()));
        }
        return key;
    }

    static constexpr std::size_t capacity = 64;

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, EvpKey> m_keys;
    std::deque<std::string> m_order;
};

PublicKeyCache& publicKeyCache()
{
    static PublicKeyCache cache;
    return cache;
}

EvpKey readGivenPublicKey(const std::string& pem)
{
    EvpKey key = publicKeyCache().read(pem);
    if (!key)
        QLOG_ERROR() << "Cannot read public key";
    return key;
}

} // namespace

// Holds what the Crypto methods share: the key store and the loaded pair. The mutex guards the
// pair alone; the store is called without it, as its work can be slow.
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
        // The cipher's set-ups of these keys, used under the private-key
        // mutex and dropped with the keys.
        mutable kx::RsaBlockCipher::Kept privateKeyUse;
        mutable kx::RsaBlockCipher::Kept publicKeyUse;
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
    // Loads one half of the pair. The raw key goes into an EvpKey before the result is looked at,
    // so a key handed out together with a failure still has an owner.
    const auto load = [&](CryptoKeyStore::KeyType keyType, EvpKey* key, std::string* text) {
        EVP_PKEY* loaded = nullptr;
        const bool read = keyStore->load(&loaded, text, keyType, userId, password);
        *key = EvpKey(loaded);
        return read && *key;
    };
    const char* failure = nullptr;
    // The public key is tried only once the private one has loaded, so the log names the first
    // thing that went wrong.
    if (!load(CryptoKeyStore::KeyType::Private, &pair->privateKey, &pair->privateKeyText))
        failure = "Cannot open private key";
    else if (!load(CryptoKeyStore::KeyType::Public, &pair->publicKey, &pair->publicKeyText))
        failure = "Cannot open public key";
    if (failure) {
        QLOG_ERROR() << failure;
        *pair = Pair();
        return false;
    }

    // A pair of exactly MinimumKeyBits, the size initForUser generates, passes. A smaller one is
    // emptied like an unreadable one, so openForUser then installs no keys.
    const int bits = pair->publicKey.bits();
    if (bits < MinimumKeyBits) {
        QLOG_ERROR() << "Refusing old keys because of insufficient size:" << bits;
        *pair = Pair();
        return false;
    }
    return true;
}

// Replaces keys, texts and kept cipher set-ups together, so that a set-up is not used with a key
// it was not made for.
void Crypto::Private::install(Pair&& pair)
{
    keys = std::move(pair);
}

// Without a loaded pair the block cipher reports the missing key.
bool Crypto::Private::decrypt(const char* data, std::size_t size, std::string* out) const
{
    // Held for the whole decryption, not just to fetch the key: the cipher may change
    // privateKeyUse, and install must not replace the key in mid-use. RSA calls on the loaded pair
    // therefore run one at a time.
    const std::lock_guard<std::mutex> lock(privateKeyMutex);
    return rsaDecrypt(keys.privateKey.get(), data, size, out, &keys.privateKeyUse);
}

bool Crypto::Private::encrypt(const char* data, std::size_t size, std::vector<char>* out) const
{
    const std::lock_guard<std::mutex> lock(privateKeyMutex);
    return rsaEncrypt(keys.publicKey.get(), data, size, out, &keys.publicKeyUse);
}

bool Crypto::Private::encryptToBase64(const char* data, std::size_t size, std::string* out) const
{
    // An empty input gives an empty text and succeeds without asking for a key, even with no pair
    // loaded.
    if (size == 0) {
        out->clear();
        return true;
    }
    const std::lock_guard<std::mutex> lock(privateKeyMutex);
    return encryptToBase64With(keys.publicKey.get(), data, size, out, &keys.publicKeyUse);
}

// Takes ownership of the store, which is deleted with this object.
Crypto::Crypto(CryptoKeyStore* keyStore) : d(std::make_unique<Private>(keyStore))
{
    initializeOpenSSL();
}

Crypto::~Crypto()
{
    // The keys go before OpenSSL is cleaned up, as freeing them still calls into it.
    d.reset();
    cleanUpOpenSSL();
}

CryptoKeyStore* Crypto::keyStore() const
{
    return d->keyStore.get();
}

// The pair keeps ownership. The lock covers only fetching the pointer, which must not be used once
// openForUser or saveKeysForUser has replaced the pair.
EVP_PKEY* Crypto::evpPrivateKey() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.privateKey.get();
}

// The same ownership rule as for evpPrivateKey holds here.
EVP_PKEY* Crypto::evpPublicKey() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.publicKey.get();
}

// Returns a copy, taken under the lock, of the text the loaded key was read from; empty when no
// pair is loaded.
std::string Crypto::publicKey() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.publicKeyText;
}

// Gives the text as it was stored or passed in, unlike privateKeyPlainText, which writes the key
// out anew.
std::string Crypto::privateKey() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.privateKeyText;
}

void Crypto::initializeOpenSSL()
{
    kx::Crypto::initializeOpenSSL();
}

void Crypto::cleanUpOpenSSL()
{
    kx::Crypto::cleanUpOpenSSL();
}

// Parses the text afresh, past the public-key cache, so a mere check does not push a contact's key
// out of it.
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

// Uses the given key only, so neither the loaded pair nor its mutex is involved. When the key
// cannot be read, the && stops there and out keeps its old content.
bool Crypto::encryptWithKey(const std::vector<char>& data, const std::string& publicKeyPem,
                            std::vector<char>* out) const
{
    const EvpKey key = readGivenPublicKey(publicKeyPem);
    return key && rsaEncrypt(key.get(), data.data(), data.size(), out);
}

bool Crypto::encryptWithKey(const std::string& data, const std::string& publicKeyPem,
                            std::vector<char>* out) const
{
    const EvpKey key = readGivenPublicKey(publicKeyPem);
    return key && rsaEncrypt(key.get(), data.data(), data.size(), out);
}

// An unreadable key leaves out untouched, while a failing encryption clears it, so callers go by
// the result and not by the text.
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

// Both texts are converted to UTF-8 first. Here out is written in either case, so a failure leaves
// an empty string whichever step failed.
bool Crypto::encryptWithKeyToBase64(const QString& text, const QString& publicKeyPem, QString* out) const
{
    std::string base64;
    const bool encrypted = encryptWithKeyToBase64(toStd(text), toStd(publicKeyPem), &base64);
    *out = encrypted ? toQt(base64) : QString();
    return encrypted;
}

// An empty text can be a genuine plaintext or a failure, and only ok tells the two apart; it may
// be null.
std::string Crypto::decrypt(const std::vector<char>& data, bool* ok) const
{
    setOk(ok, true);
    std::string plain;
    if (!d->decrypt(data.data(), data.size(), &plain))
        setOk(ok, false);
    return plain;
}

// out is cleared before data is read, so the two must not be the same vector.
bool Crypto::decrypt(const std::vector<char>& data, std::vector<char>* out)
{
    out->clear();
    std::string plain;
    const bool decrypted = d->decrypt(data.data(), data.size(), &plain);
    out->assign(plain.begin(), plain.end());
    return decrypted;
}

// ok starts as true and is lowered by either of the two steps that can fail, the Base64 decoding
// or the decryption with the loaded key.
std::string Crypto::decryptFromBase64(const std::string& base64, bool* ok) const
{
    setOk(ok, true);
    std::string cipher;
    if (!kx::base64::tryDecode(base64.data(), base64.size(), &cipher)) {
        QLOG_ERROR() << "Cannot Base64 decode data";
        setOk(ok, false);
        return std::string();
    }
    std::string plain;
    if (!d->decrypt(cipher.data(), cipher.size(), &plain))
        setOk(ok, false);
    return plain;
}

// Goes through std::string with an explicit size, so the plaintext comes back byte for byte, zero
// bytes included.
QByteArray Crypto::decryptFromBase64(const QByteArray& base64, bool* ok) const
{
    const std::string plain = decryptFromBase64(base64.toStdString(), ok);
    return QByteArray(plain.data(), static_cast<int>(plain.size()));
}

// Meant for plaintext that is UTF-8: the conversion to QString does not preserve arbitrary bytes,
// for which the QByteArray overload serves.
QString Crypto::decryptFromBase64(const QString& base64, bool* ok) const
{
    return toQt(decryptFromBase64(toStd(base64), ok));
}

// Takes the key from the readPrivateKeys cache, so a run of texts for one key normally parses it
// once.
std::string Crypto::decryptWithKeyFromBase64(const std::string& base64, const std::string& privateKeyPem,
                                             const std::string& password, bool* ok)
{
    setOk(ok, true);
    // Holding the shared_ptr, and not just the reference below, keeps the key alive if another
    // thread evicts it or clears the cache meanwhile.
    const std::shared_ptr<EvpKey> kept = readPrivateKeys().key(privateKeyPem, password);
    const EvpKey& key = *kept;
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

// Tells a text that is too large from one that fails, and refuses it as early as it can: by the
// Base64 length, by the ciphertext length, and last by the plaintext itself. The key is parsed on
// each call, past the cache. plain is empty unless the result is Decrypted.
Crypto::Bounded Crypto::decryptWithKeyFromBase64(const std::string& base64, const std::string& privateKeyPem,
                                                 const std::string& password, std::size_t maxPlainBytes,
                                                 std::string* plain)
{
    plain->clear();
    const EvpKey key = EvpKey::readPrivateKey(privateKeyPem, password);
    if (!key) {
        QLOG_ERROR() << "Cannot open private key (wrong password?):" << privateKeyPem.size() << "bytes";
        return Bounded::Failed;
    }
    // The plaintext is shorter than its ciphertext, which is shorter than its
    // Base64: a text within the bound needs no further look before decoding.
    const std::size_t maxCipher = kx::RsaBlockCipher::encryptedSize(key.get(), maxPlainBytes);
    if (base64.size() > maxPlainBytes) {
        // Four characters per three bytes, in lines that may end in CR LF.
        std::size_t maxText = (maxCipher + 2) / 3 * 4;
        // With a maxCipher of 512, (512 + 2) / 3 gives 171 groups, so 684 characters; these fill
        // 11 lines of 64, whose ends add 22, so a text of up to 706 characters passes.
        maxText += (maxText + 63) / 64 * 2;
        // A maxCipher of 0 gives no bound to compute with, so a text longer than maxPlainBytes is
        // then refused outright, and a shorter one goes on with the ciphertext check below
        // skipped.
        if (maxCipher == 0 || base64.size() > maxText) {
            QLOG_ERROR() << "Refusing to decrypt" << base64.size() << "bytes of Base64: a text of at most"
                         << maxPlainBytes << "bytes takes at most" << maxText;
            return Bounded::TooLarge;
        }
    }
    std::string cipher;
    if (!kx::base64::tryDecode(base64.data(), base64.size(), &cipher)) {
        QLOG_ERROR() << "Cannot Base64 decode data";
        return Bounded::Failed;
    }
    // The bound on the text allows for line ends, so a text without them can pass it and still
    // decode to more: with a maxCipher of 512, 704 unbroken characters give 528 bytes.
    if (maxCipher != 0 && cipher.size() > maxCipher) {
        QLOG_ERROR() << "Refusing to decrypt" << cipher.size() << "bytes: a text of at most" << maxPlainBytes
                     << "bytes takes at most" << maxCipher;
        return Bounded::TooLarge;
    }
    if (!rsaDecrypt(key.get(), cipher.data(), cipher.size(), plain)) {
        plain->clear();
        return Bounded::Failed;
    }
    // RSA ciphertext comes in whole blocks, so its length bounds the plaintext only roughly: a
    // limit of 10 bytes still lets one full block through, which may hold more than that.
    if (plain->size() > maxPlainBytes) {
        QLOG_ERROR() << "Refusing a decrypted text of" << plain->size() << "bytes, more than"
                     << maxPlainBytes;
        plain->clear();
        return Bounded::TooLarge;
    }
    return Bounded::Decrypted;
}

QString Crypto::decryptWithKeyFromBase64(const QString& base64, const QString& privateKeyPem,
                                         const QString& password, bool* ok)
{
    return toQt(decryptWithKeyFromBase64(toStd(base64), toStd(privateKeyPem), toStd(password), ok));
}

// A number that grows while the same keys are in use shows that the cache is being missed. Only
// the decryptWithKeyFromBase64 without a size limit goes through that cache.
quint64 Crypto::privateKeysRead()
{
    return readPrivateKeys().reads.load();
}

// The next use of a key parses its text again. The counter is not reset, and a decryption under
// way keeps the key it holds.
void Crypto::forgetReadPrivateKeys()
{
    readPrivateKeys().clear();
}

void Crypto::base64Encode(const std::vector<char>& data, std::string* out)
{
    *out = kx::base64::encodeBytes(data.data(), data.size());
}

// Clears out on failure, so old content cannot pass for decoded bytes.
bool Crypto::base64Decode(const std::string& text, std::vector<char>* out)
{
    std::string bytes;
    if (!kx::base64::tryDecode(text.data(), text.size(), &bytes)) {
        out->clear();
        return false;
    }
    out->assign(bytes.begin(), bytes.end());
    return true;
}

// The slow read fills a local pair, and only the swap takes the lock. The pair is installed even
// when reading failed: it is empty then, so after a failed open no earlier user's keys stay in
// use.
bool Crypto::openForUser(const std::string& userId, const std::string& password)
{
    Private::Pair pair;
    const bool loaded = d->readKeys(userId, password, &pair);
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    d->install(std::move(pair));
    return loaded;
}

// Reads both texts, stores the keys, then puts them in use, in that order. Texts that cannot be
// read unload the current pair, whereas a refusal by the store leaves it loaded.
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

    if (!d->keyStore->storePair(pair.privateKey.get(), pair.publicKey.get(), userId, password)) {
        // The store still holds the previous pair; the keys in use stay the
        // ones that match it, so that this session and the next agree.
        QLOG_ERROR() << "Cannot store keys, keeping the previous pair";
        return false;
    }
    // Set from the arguments, since this pair was parsed here and not read back from the store;
    // publicKey and privateKey return these texts.
    pair.privateKeyText = privateKeyPem;
    pair.publicKeyText = publicKeyPem;
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    d->install(std::move(pair));
    return true;
}

// Touches the store alone: a pair already loaded stays in use until it is replaced.
bool Crypto::removeKeysForUser(const std::string& userId)
{
    return d->keyStore->removeKeys(userId);
}

// Opens the stored pair or, when the store has none, makes one and stores it. The first
// openForUser has already unloaded the previous pair if it failed, so a false from here leaves no
// keys loaded.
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
    if (!d->keyStore->storePair(key.get(), publicKey.get(), userId, password))
        return false;
    // Opened from the store instead of used directly: this fills in the key texts and shows that
    // what was written can be read back with this password.
    return openForUser(userId, password);
}

// Writes the PEM anew from the parsed key and passes no password for it, whereas privateKey
// returns the text as it was read.
std::string Crypto::privateKeyPlainText() const
{
    const std::lock_guard<std::mutex> lock(d->privateKeyMutex);
    return d->keys.privateKey.privateKeyPem();
}

// Prepares output and iv for the raw overload. To encrypt 20 bytes the buffer needs 20 + 32,
// rounded up to a multiple of 16, so 64 bytes; an output that is larger already is not shrunk
// beforehand.
int Crypto::aesEncryptDecrypt(const QByteArray& input, QByteArray* output, const QByteArray& key,
                              QByteArray* iv, bool encrypt, QString* digest, QString* error)
{
    const qint64 needed = AesCipher::requiredOutputSize(input.size(), encrypt);
    if (output->size() < needed)
        output->resize(static_cast<int>(needed));
    if (iv->size() != AesCipher::IvSize) {
        // A made-up IV would decrypt to garbage without any error.
        if (!encrypt) {
            return invalidKeyText(error);
        }
        // Decrypting needs this same IV, so it goes back to the caller through iv. An IV that
        // already has 16 bytes is used as given.
        if (const int code = randomFill(iv, AesCipher::IvSize, error))
            return code;
    }
    auto outputLength = static_cast<unsigned>(output->size());
    const int code = aesEncryptDecrypt(
        reinterpret_cast<const unsigned char*>(input.constData()), static_cast<unsigned>(input.size()),
        reinterpret_cast<unsigned char*>(output->data()), &outputLength,
        reinterpret_cast<const unsigned char*>(key.constData()), static_cast<unsigned>(key.size()),
        reinterpret_cast<const unsigned char*>(iv->constData()), encrypt, digest, error);
    // Trims the buffer to the bytes written. After a failure output keeps the buffer's size, so
    // its length says nothing then.
    if (code == AesCipher::Success)
        output->resize(static_cast<int>(outputLength));
    return code;
}

int Crypto::aesEncryptDecrypt(const unsigned char* input, unsigned inputLength, unsigned char* output,
                              unsigned* outputLength, const unsigned char* key, unsigned keyLength,
                              const unsigned char* iv, bool encrypt, QString* digest, QString* error)
{
    return AesCipher::encryptDecrypt(input, inputLength, output, outputLength, key, keyLength, iv, encrypt,
                                     digest, error);
}

// Each call makes a new key and IV, and keyText is the one place they are handed out; without it
// the output file cannot be decrypted.
int Crypto::aesEncryptFile(const QString& inputPath, const QString& outputPath, QString* keyText,
                           QString* digest, QString* error)
{
    QByteArray key;
    QByteArray iv;
    if (const int code = randomFill(&key, 32, error)) {
        keyText->clear();
        return code;
    }
    if (const int code = randomFill(&iv, AesCipher::IvSize, error)) {
        keyText->clear();
        return code;
    }
    *keyText = toQt(encodeKeyText(key, iv));
    // keyText is set by now and stays set when the encryption fails, so callers go by the code and
    // not by the text. A key of 32 bytes means AES-256.
    return AesCipher::encryptDecryptFile(
        inputPath, outputPath, reinterpret_cast<const unsigned char*>(key.constData()),
        reinterpret_cast<const unsigned char*>(iv.constData()), 32, true, digest, error);
}

int Crypto::aesDecryptFile(const QString& inputPath, const QString& outputPath, const QString& keyText,
                           QString* digest, QString* error,
                           const std::function<void(std::int64_t, std::int64_t)>& progress)
{
    std::vector<unsigned char> key;
    std::vector<unsigned char> iv;
    // The engine gets the IV as a bare pointer to 16 bytes, so a shorter one has to stop here. The
    // key travels with its length, and a wrong length comes back from the engine as
    // InvalidKeySize.
    if (!decodeKeyText(keyText, &key, &iv) || iv.size() != AesCipher::IvSize)
        return invalidKeyText(error);
    return AesCipher::encryptDecryptFile(inputPath, outputPath, key.data(), iv.data(),
                                         static_cast<unsigned>(key.size()), false, digest, error, progress);
}

// The file counterpart of the QByteArray aesEncryptDecrypt, with the same rule: an IV of the wrong
// size is replaced when encrypting and refused when decrypting.
int Crypto::aesEncryptDecryptFile2(const QString& inputPath, const QString& outputPath, const QByteArray& key,
                                   QByteArray* iv, bool encrypt, QString* digest, QString* error)
{
    if (iv->size() != AesCipher::IvSize) {
        if (!encrypt)
            return invalidKeyText(error);
        if (const int code = randomFill(iv, AesCipher::IvSize, error))
            return code;
    }
    return AesCipher::encryptDecryptFile(inputPath, outputPath,
                                         reinterpret_cast<const unsigned char*>(key.constData()),
                                         reinterpret_cast<const unsigned char*>(iv->constData()),
                                         static_cast<unsigned>(key.size()), encrypt, digest, error);
}

bool Crypto::isFileEmptyError(int code)
{
    return code == AesCipher::EmptyInput;
}

// Depends on the order of the Result enum, where 2 to 6 are the open, read, write and empty-input
// codes: WriteError, 5, gives true and CipherError, 8, gives false.
bool Crypto::isAesIoError(int code)
{
    return code >= AesCipher::InputOpenError && code <= AesCipher::EmptyInput;
}

// The salt is the MD5 of the password as 32 hex characters, not as 16 raw bytes, so the same
// password and length give the same key each time. Changing the digest or its form would change
// the derived keys.
QByteArray Crypto::pbkdf2(const QString& password, int keyLength)
{
    const QByteArray utf8 = password.toUtf8();
    return pbkdf2(password,
                  QByteArray::fromStdString(md5(utf8.constData(), static_cast<unsigned>(utf8.size()))),
                  keyLength);
}

QByteArray Crypto::pbkdf2(const QString& password, const QByteArray& salt, int keyLength)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray key(std::max(keyLength, 0), '\0');
    // A keyLength of zero or less stops at the first test, without a call to OpenSSL, and ends in
    // the same empty result as a failed derivation.
    if (keyLength <= 0 || PKCS5_PBKDF2_HMAC(utf8.constData(), utf8.size(),
                                            reinterpret_cast<const unsigned char*>(salt.constData()),
                                            salt.size(), Pbkdf2Iterations, EVP_sha256(), keyLength,
                                            reinterpret_cast<unsigned char*>(key.data())) != 1) {
        QLOG_ERROR() << "Cannot derrive key from password";
        OpenSslError::logAndClearError("Cannot derrive key from password:");
        return QByteArray();
    }
    return key;
}

// An empty result means that OpenSSL offers no MD5, not that there was no input: zero bytes have a
// digest too.
std::string Crypto::md5(const char* data, unsigned length)
{
    MessageDigest digest("md5");
    if (!digest.isValid()) {
        QLOG_ERROR() << "Cannot get 'md5' digest from OpenSSL";
        return std::string();
    }
    digest.update(data, length);
    return digest.hexDigest();
}

std::string Crypto::md5(const std::string& text)
{
    return md5(text.data(), static_cast<unsigned>(text.size()));
}

// Compares the texts as hex numbers, so case, leading zeros and leading white space do not count:
// "00Ab" equals " ab". A text that is not valid hex equals nothing, not even itself, so two empty
// checksums do not match.
bool Crypto::md5Equals(const QString& a, const QString& b)
{
    const QStringRef left = significantDigits(a);
    const QStringRef right = significantDigits(b);
    return !left.isNull() && !right.isNull() && left.compare(right, Qt::CaseInsensitive) == 0;
}

// Gives an empty text for a file of zero bytes, unlike fileChecksumMd5.
QString Crypto::md5OfFile(const QString& path)
{
    return md5OfFileContent(path, false);
}

// A file of zero bytes gets the MD5 of no data here, so an empty result stands for a failure.
QString Crypto::fileChecksumMd5(const QString& path)
{
    // A missing file is a failure, not a checksum text.
    if (!QFileInfo::exists(path)) {
        QLOG_ERROR() << "Error: File does not exists" << path;
        return QString();
    }
    return md5OfFileContent(path, true);
}

// The algorithm is fixed: SHA-1, returned as hex text.
std::string Crypto::digest(const std::string& text) const
{
    return MessageDigest::hexDigest("SHA1", text.data(), text.size());
}

// Passes on the result of RAND_bytes, where only 1 means success, so callers test for 1. A count
// beyond the range of int gives 0 and leaves the buffer alone, as the cast could otherwise turn it
// negative.
int Crypto::randomBytes(char* buffer, unsigned count)
{
    if (count > static_cast<unsigned>(std::numeric_limits<int>::max()))
        return 0;
    return RAND_bytes(reinterpret_cast<unsigned char*>(buffer), static_cast<int>(count));
}

// An empty new password asks for a PEM without one, which is written here; any other is left to
// kx::Crypto. In the branch handled here, an old password that does not open the key gives an
// empty text.
std::string Crypto::privateKeyRepassword(const std::string& privateKeyPem, const std::string& oldPassword,
                                         const std::string& newPassword)
{
    if (!newPassword.empty())
        return kx::Crypto::privateKeyRepassword(privateKeyPem, oldPassword, newPassword);
    const EvpKey key = EvpKey::readPrivateKey(privateKeyPem, oldPassword);
    if (!key) {
        QLOG_ERROR() << "Cannot open private key (wrong password?):" << privateKeyPem.size() << "bytes";
        return std::string();
    }
    return key.privateKeyPem();
}

} // namespace core
