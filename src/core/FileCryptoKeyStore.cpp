/*
 * Turns OpenSSL keys into PEM text and back, and keeps that text in files directly under one root
 * folder. Both storing methods prepare the folder, build the complete PEM in memory and only then
 * call the atomic writer, so a key that cannot be written as PEM never reaches a stored file.
 * Loading, removing and the existence check get their paths from the same pathForType and leave
 * the folder as it is. Beside the root, the one piece of state is a process-wide iteration
 * override, which storing private keys reads.
 */
#include "core/FileCryptoKeyStore.h"

#include "core/OpenSslError.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/util/KxAtomicFileWriter.h"
#include "qslog/QsLog.h"
#include "util/platform/PrivatePath.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace core {

using kx::AtomicFileWriter;
using kx::EvpKey;

namespace {

// 0: the production factor.
std::atomic<int> iterationsForTests{0};

QString toQt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

int FileCryptoKeyStore::privateKeyIterations()
{
    // Read once, so the value tested is the value returned even when another thread changes the
    // override in between.
    const int lowered = iterationsForTests.load();
    return lowered > 0 ? lowered : PrivateKeyIterations;
}

void FileCryptoKeyStore::setPrivateKeyIterationsForTests(int iterations)
{
    // A negative count is stored as 0 and so brings back the production factor too.
    iterationsForTests.store(iterations > 0 ? iterations : 0);
}

FileCryptoKeyStore::FileCryptoKeyStore(const std::string& root) : m_root(root)
{
    // pathForType appends the file name directly, so "keys" must become "keys/" to give
    // "keys/private_key". An empty root stays empty, which makes the names relative to the working
    // directory instead of to "/".
    if (!m_root.empty() && m_root.back() != '/')
        m_root += '/';
}

std::string FileCryptoKeyStore::pathForUser(const std::string&) const
{
    return m_root;
}

std::string FileCryptoKeyStore::pathForType(const std::string& userId, KeyType keyType) const
{
    return pathForUser(userId) + (keyType == KeyType::Public ? "public_key" : "private_key");
}

bool FileCryptoKeyStore::createPathIfDoesntExist(const std::string& path)
{
    return platform::makePrivatePath(toQt(path));
}

bool FileCryptoKeyStore::prepareRoot() const
{
    if (!createPathIfDoesntExist(m_root)) {
        QLOG_ERROR() << "Cannot create path for keystore:" << toQt(m_root);
        return false;
    }
    // A folder left by an older version may still be open to others.
    const QByteArray folder = QFile::encodeName(toQt(m_root));
    if (::chmod(folder.constData(), 0700) != 0) {
        // Copied before logging, since the calls made while building the log line may change
        // errno.
        const int error = errno;
        QLOG_WARN() << "Cannot make the keystore private:" << toQt(m_root) << "error:" << error;
    }
    return true;
}

QByteArray FileCryptoKeyStore::pemFor(EVP_PKEY* key, KeyType keyType, const std::string& password)
{
    const EvpKey owned = EvpKey::share(key);
    // Stays empty for a private key that is not RSA or comes without a password, so such a key is
    // refused rather than written unencrypted.
    std::string pem;
    if (keyType == KeyType::Public) {
        pem = owned.publicKeyPem();
    } else if (owned.isRsa() && !password.empty()) {
        pem = owned.encryptedPrivateKeyPem(password, EVP_aes_256_cbc(), privateKeyIterations());
    }
    if (pem.empty()) {
        // A refused key may have queued no OpenSSL error, and then the next call logs nothing;
        // this line makes sure the failure still shows.
        QLOG_ERROR() << "OpenSSL error writtng key";
        OpenSslError::logAndClearError("OpenSSL error writtng key:");
    }
    return QByteArray::fromStdString(pem);
}

bool FileCryptoKeyStore::store(EVP_PKEY* key, KeyType keyType, const std::string& userId,
                               const std::string& password)
{
    if (!prepareRoot())
        return false;
    const QByteArray pem = pemFor(key, keyType, password);
    if (pem.isEmpty())
        return false;
    const QString path = toQt(pathForType(userId, keyType));
    QString error;
    if (!AtomicFileWriter::writeFile(path, pem, &error)) {
        QLOG_ERROR() << "Cannot open file for writing" << path << error;
        return false;
    }
    return true;
}

bool FileCryptoKeyStore::storePair(EVP_PKEY* privateKey, EVP_PKEY* publicKey, const std::string& userId,
                                   const std::string& password)
{
    if (!prepareRoot())
        return false;
    const QByteArray privatePem = pemFor(privateKey, KeyType::Private, password);
    // The public key is only converted once the private one succeeded, so the single check below
    // covers both.
    const QByteArray publicPem =
        privatePem.isEmpty() ? QByteArray() : pemFor(publicKey, KeyType::Public, password);
    if (publicPem.isEmpty())
        return false;
    QString error;
    QString failedPath;
    // Both files go into one call so that the writer can treat them as a unit. Two calls to store
    // could leave a new private key beside the old public one.
    if (!AtomicFileWriter::writeFiles({{toQt(pathForType(userId, KeyType::Private)), privatePem},
                                       {toQt(pathForType(userId, KeyType::Public)), publicPem}},
                                      &error, &failedPath)) {
        QLOG_ERROR() << "Cannot open file for writing" << failedPath << error;
        return false;
    }
    return true;
}

bool FileCryptoKeyStore::load(EVP_PKEY** key, std::string* keyText, KeyType keyType,
                              const std::string& userId, const std::string& password)
{
    // The assertion stops debug builds only; in release builds the check below turns a null
    // pointer into a plain failure.
    Q_ASSERT_X(key != nullptr, "FileCryptoKeyStore::load", "key != NULL");
    if (!key)
        return false;
    *key = nullptr;

    QFile file(toQt(pathForType(userId, keyType)));
    // On this path the caller gets a null key, and keyText keeps whatever it held before.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The extra byte keeps an oversized file recognisable: its text comes out longer than
    // MaxPemSize, while a file of any length costs no more memory than that.
    const QByteArray content = file.read(static_cast<qint64>(EvpKey::MaxPemSize) + 1);
    const std::string text = content.toStdString();

    EvpKey read =
        keyType == KeyType::Public ? EvpKey::readPublicKey(text) : EvpKey::readPrivateKey(text, password);
    if (keyText)
        *keyText = text;
    *key = read.release();
    return *key != nullptr;
}

bool FileCryptoKeyStore::removeKeys(const std::string& userId)
{
    bool removed = true;
    // A failure on the first file does not end the loop, so the other one is still tried. A file
    // that was not there counts as removed, which makes a repeated call succeed.
    for (const KeyType keyType : {KeyType::Private, KeyType::Public}) {
        const std::string path = pathForType(userId, keyType);
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            QLOG_ERROR() << "Cannot delete file:" << toQt(path) << "error:" << error;
            removed = false;
        }
    }
    return removed;
}

bool FileCryptoKeyStore::hasKeys(const std::string& userId) const
{
    // One file is enough: half a pair still counts as stored keys.
    return QFileInfo::exists(toQt(pathForType(userId, KeyType::Private))) ||
           QFileInfo::exists(toQt(pathForType(userId, KeyType::Public)));
}

} // namespace core
