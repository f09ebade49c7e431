/*
 * Seals byte arrays with AES-256-GCM so that they open only under the same secret and entropy.
 * protect and unprotect both get the key from loadSecret, which answers from a cache or else asks
 * the store, making a secret when the store has none. Cache and store live in one process-wide
 * state behind a mutex, while the encryption itself runs outside the lock on the caller's copy. A
 * blob is laid out as version byte, nonce, ciphertext and tag.
 */
#include "util/platform/UserDataProtection.h"

#include "qslog/QsLog.h"
#include "util/platform/FileSecretStore.h"
#include "util/platform/KeychainSecretStore.h"

#include <QMutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace platform {

namespace {

// The first byte of each blob; unprotect refuses any other value, so changing it shuts out blobs
// already stored.
constexpr char formatVersion = 1;
constexpr int secretLength = 32;
constexpr int nonceLength = 12;
constexpr int tagLength = 16;
// The ciphertext starts at offset 13, so 5 bytes of data make a blob of 13 + 5 + 16 = 34 bytes.
constexpr int headerLength = 1 + nonceLength;

// An empty secret means it is not loaded yet, and a null store means the default is picked at the
// next load.
struct State
{
    QMutex mutex;
    std::shared_ptr<SecretStore> store;
    QByteArray secret;
};

State& state()
{
    static State value;
    return value;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The secret is read once per run; a missing one is made and stored. A store
// that fails to answer is an error, never a reason to make a new secret:
// that would orphan every blob made under the old one.
bool loadSecret(QByteArray* secret, QString* error)
{
    State& s = state();
    // Held across the store's read and write, so two threads making the first call cannot each
    // create a secret.
    QMutexLocker lock(&s.mutex);
    if (!s.secret.isEmpty()) {
        *secret = s.secret;
        return true;
    }
    if (!s.store)
        s.store = UserDataProtection::defaultSecretStore();

    QByteArray stored;
    switch (s.store->read(&stored, error)) {
    case SecretStore::ReadResult::Found:
        // The cipher reads 32 key bytes from a bare pointer, so another length must not get past
        // this point. The stored value is left as it is, not replaced.
        if (stored.size() != secretLength) {
            setError(error, QStringLiteral("The user data protection secret in the %1 is damaged")
                                .arg(s.store->name()));
            return false;
        }
        break;
    case SecretStore::ReadResult::NotFound:
        stored.resize(secretLength);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(stored.data()), secretLength) != 1) {
            setError(error, QStringLiteral("No random bytes for the user data protection secret"));
            return false;
        }
        // The new secret is stored before it is cached or handed out. If writing fails, no blob
        // gets made under a key that would vanish with the process, and the next call starts over.
        if (!s.store->write(stored, error))
            return false;
        QLOG_SUPPO() << "Created the user data protection secret in the" << s.store->name();
        break;
    case SecretStore::ReadResult::Failed:
        return false;
    }
    s.secret = stored;
    *secret = stored;
    return true;
}

// Frees the context on every way out. The allocation can fail, so users test ctx before the first
// call on it.
struct CipherContext
{
    CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    EVP_CIPHER_CTX* ctx;
};

const unsigned char* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

} // namespace

std::shared_ptr<SecretStore> UserDataProtection::defaultSecretStore()
{
    if (KeychainSecretStore::isAvailable())
        return std::make_shared<KeychainSecretStore>();
    return std::make_shared<FileSecretStore>();
}

void UserDataProtection::setSecretStore(std::shared_ptr<SecretStore> store)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.store = std::move(store);
    // Without this, the old store's secret would stay in use and the new store would never be
    // asked.
    s.secret.clear();
}

QByteArray UserDataProtection::protect(const QByteArray& data, const QByteArray& entropy, QString* error)
{
    QByteArray secret;
    if (!loadSecret(&secret, error))
        return QByteArray();

    QByteArray blob(headerLength + data.size() + tagLength, Qt::Uninitialized);
    blob[0] = formatVersion;
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + 1);
    // Each blob gets its own nonce, because GCM loses its protection when one repeats under the
    // same key, and this key serves for all blobs.
    if (RAND_bytes(nonce, nonceLength) != 1) {
        setError(error, QStringLiteral("No random bytes for the nonce"));
        return QByteArray();
    }

    CipherContext c;
    auto* out = reinterpret_cast<unsigned char*>(blob.data() + headerLength);
    int length = 0;
    int finalLength = 0;
    // The order matters: the cipher comes first without a key, so the nonce length is set before
    // the nonce is read. The update without an output buffer authenticates the entropy without
    // storing it and must precede the data. The tag exists only after the final step and goes
    // right behind the ciphertext.
    const bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceLength, nullptr) == 1
        && EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes(secret), nonce) == 1
        && EVP_EncryptUpdate(c.ctx, nullptr, &length, bytes(entropy), entropy.size()) == 1
        && EVP_EncryptUpdate(c.ctx, out, &length, bytes(data), data.size()) == 1
        && EVP_EncryptFinal_ex(c.ctx, out + length, &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagLength,
                               out + length + finalLength) == 1;
    if (!ok) {
        setError(error, QStringLiteral("Encryption failed"));
        return QByteArray();
    }
    return blob;
}

QByteArray UserDataProtection::unprotect(const QByteArray& blob, const QByteArray& entropy, QString* error)
{
    // The size is tested first, so blob[0] exists when it is read and cipherLength cannot go
    // negative. The shortest blob has 13 + 16 = 29 bytes and holds empty data.
    if (blob.size() < headerLength + tagLength || blob[0] != formatVersion) {
        setError(error, QStringLiteral("Not a protected blob"));
        return QByteArray();
    }
    QByteArray secret;
    if (!loadSecret(&secret, error))
        return QByteArray();

    const int cipherLength = blob.size() - headerLength - tagLength;
    QByteArray data(cipherLength, Qt::Uninitialized);
    QByteArray tag = blob.right(tagLength);
    auto* out = reinterpret_cast<unsigned char*>(data.data());
    CipherContext c;
    int length = 0;
    int finalLength = 0;
    // Mirrors the steps in protect, with the tag handed over before the final call, which compares
    // it. Until that call succeeds the decrypted bytes are unverified, so the failure path returns
    // an empty array instead of them.
    const bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceLength, nullptr) == 1
        && EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes(secret), bytes(blob) + 1) == 1
        && EVP_DecryptUpdate(c.ctx, nullptr, &length, bytes(entropy), entropy.size()) == 1
        && EVP_DecryptUpdate(c.ctx, out, &length, bytes(blob) + headerLength, cipherLength) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagLength, tag.data()) == 1
        && EVP_DecryptFinal_ex(c.ctx, out + length, &finalLength) == 1;
    if (!ok) {
        setError(error, QStringLiteral("The blob does not open: damaged, or made under another "
                                       "secret or entropy"));
        return QByteArray();
    }
    // Data that was empty when protected comes back empty too, so an empty result alone does not
    // tell a caller that opening failed.
    data.resize(length + finalLength);
    return data;
}

} // namespace platform
