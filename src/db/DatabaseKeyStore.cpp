#include "db/DatabaseKeyStore.h"

#include "core/Crypto.h"
#include "duvoz/duvoz/db/KxDatabaseFiles.h"
#include "duvoz/duvoz/util/KxAtomicFileWriter.h"
#include "qslog/QsLog.h"
#include "util/platform/PrivatePath.h"
#include "util/platform/UserDataProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ctime>

namespace {

const char defaultKeyName[] = "db_key";
const char passwordCopySuffix[] = ".pwd";
constexpr int ivLength = 16;
constexpr int passwordKeyLength = 32;

// Binds the protected copy to this use: a blob protected for something else
// under the same user secret does not open as a database key.
QByteArray protectionEntropy()
{
    static const char bytes[10] = {'\x6b', '\x44', '\x42', '\x4b', '\x65',
                                   '\x79', '\x2d', '\x76', '\x31', '\x00'};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray derivePasswordKey(const QString& password)
{
    return core::Crypto::pbkdf2(password, passwordKeyLength);
}

// Only a copy that decrypts to exactly the expected length is a key: under a
// wrong password about one block in 256 still ends in valid padding, and such
// garbage taken as the key would make the databases unopenable.
QByteArray readKeyFromUserFile(const QString& path, const QByteArray& passwordKey, int expectedLength)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QLOG_WARN() << "Database key (user) does not exists";
        return QByteArray();
    }
    const QByteArray content = file.readAll();
    QByteArray iv = content.left(ivLength);
    QByteArray key;
    if (content.size() <= ivLength ||
        core::Crypto::aesEncryptDecrypt(content.mid(ivLength), &key, passwordKey, &iv, false) != 0 ||
        key.size() != expectedLength) {
        QLOG_WARN() << "Couldn't decrypt database key (user)";
        return QByteArray();
    }
    QLOG_SUPPO() << "Decrypted database key (user)";
    return key;
}

void writeKeyToUserFile(const QString& path, const QByteArray& key, QByteArray passwordKey,
                        const QString& password)
{
    if (passwordKey.isEmpty())
        passwordKey = derivePasswordKey(password);
    QByteArray iv; // not 16 bytes: the cipher draws a fresh random IV into it
    QByteArray encrypted;
    if (core::Crypto::aesEncryptDecrypt(key, &encrypted, passwordKey, &iv, true) != 0) {
        QLOG_ERROR() << "Couldn't encrypt database key (user)";
        return;
    }
    QString error;
    if (!kx::AtomicFileWriter::writeFile(path, iv + encrypted, &error)) {
        QLOG_ERROR() << "Couldn't open database key (user) file for writing:" << path << error;
        return;
    }
    QLOG_SUPPO() << "Wrote database key (user)";
}

// A copy that exists but did not give the key may still be opened later (the
// keyring back, the old password remembered); a new key must not destroy it.
void keepAside(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    const QString aside = QFile::decodeName(QByteArray::fromStdString(
        KxDatabaseFiles::asidePath(QFile::encodeName(path).toStdString(), "unreadable", std::time(nullptr))));
    if (QFile::rename(path, aside))
        QLOG_WARN() << "Kept the unreadable database key copy as" << aside;
    else
        QLOG_ERROR() << "Cannot keep the unreadable database key copy aside:" << path;
}

} // namespace

QString DatabaseKeyStore::keyPath(const QString& directory, const QString& fileName)
{
    QString path = directory;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + (fileName.isEmpty() ? QLatin1String(defaultKeyName) : fileName);
}

QString DatabaseKeyStore::passwordKeyPath(const QString& directory, const QString& fileName)
{
    return keyPath(directory, fileName) + QLatin1String(passwordCopySuffix);
}

QByteArray DatabaseKeyStore::readKey(const QString& directory, const QString& fileName)
{
    const QString path = keyPath(directory, fileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QLOG_ERROR() << "Cannot open db key file:" << path;
        return QByteArray();
    }
    QString error;
    const QByteArray key =
        platform::UserDataProtection::unprotect(file.readAll(), protectionEntropy(), &error);
    if (key.isEmpty()) {
        QLOG_ERROR() << "Cannot decrypt db key data" << error;
        return QByteArray();
    }
    QLOG_SUPPO() << "Read db key from file" << path << "of size:" << key.size();
    return key;
}

bool DatabaseKeyStore::writeKey(const QByteArray& key, const QString& directory, const QString& fileName)
{
    QString error;
    const QByteArray blob = platform::UserDataProtection::protect(key, protectionEntropy(), &error);
    if (blob.isEmpty()) {
        QLOG_ERROR() << "Cannot encrypt db key" << error;
        return false;
    }
    const QString path = keyPath(directory, fileName);
    if (!kx::AtomicFileWriter::writeFile(path, blob, &error)) {
        QLOG_ERROR() << "Cannot open db key for writing:" << path << error;
        return false;
    }
    QLOG_SUPPO() << "Wrote new db key file:" << path;
    return true;
}

QByteArray DatabaseKeyStore::readOrGenerateAndSaveKey(const QString& directory, unsigned keyLength,
                                                      const QString& password, const QString& fileName)
{
    const QString userPath = passwordKeyPath(directory, fileName);
    const QByteArray passwordKey = derivePasswordKey(password);
    const int length = static_cast<int>(keyLength);
    platform::makePrivatePath(directory);

    QByteArray key = readKey(directory, fileName);
    if (key.size() < length) {
        QLOG_WARN() << "Couldn't read existing database key (system)";
        key = readKeyFromUserFile(userPath, passwordKey, length);
        if (!key.isEmpty()) {
            writeKey(key, directory, fileName);
        } else {
            key.resize(length);
            // A key the generator did not fill would be predictable: no key
            // at all (the opening fails) is the safer outcome.
            if (core::Crypto::randomBytes(key.data(), keyLength) != 1) {
                QLOG_ERROR() << "Cannot generate a new database key";
                return QByteArray();
            }
            keepAside(keyPath(directory, fileName));
            keepAside(userPath);
            QLOG_SUPPO() << "Generated new database key";
            writeKey(key, directory, fileName);
            writeKeyToUserFile(userPath, key, passwordKey, password);
            return key;
        }
    }

    if (readKeyFromUserFile(userPath, passwordKey, key.size()) == key)
        return key;
    QLOG_WARN() << "Db key saved for system differs from key saved for user (did password change?). "
                   "The latter will be updated";
    writeKeyToUserFile(userPath, key, passwordKey, password);
    return key;
}
