/*
 * Keeps the secret as the raw bytes of one file. Reading tells a file that does not exist from one
 * that cannot be opened, and writing replaces the old content as a whole.
 */
#include "util/platform/FileSecretStore.h"

#include "util/platform/PrivatePath.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

FileSecretStore::FileSecretStore(const QString& filePath) : m_filePath(filePath) {}

QString FileSecretStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/KivoSOFT/kivoDesktop-protection/user-data-protection.key");
}

SecretStore::ReadResult FileSecretStore::read(QByteArray* secret, QString* error)
{
    QFile file(m_filePath);
    // Kept apart from Failed, where a secret may exist but cannot be reached; no error text is set
    // here.
    if (!file.exists())
        return ReadResult::NotFound;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(m_filePath, file.errorString());
        return ReadResult::Failed;
    }
    *secret = file.readAll();
    return ReadResult::Found;
}

bool FileSecretStore::write(const QByteArray& secret, QString* error)
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!makePrivatePath(folder)) {
        if (error)
            *error = QStringLiteral("Cannot create %1").arg(folder);
        return false;
    }
    // QSaveFile writes to a temporary file and renames it in commit(), so a step that fails before
    // leaves an earlier secret intact.
    QSaveFile file(m_filePath);
    // The order matters: access is narrowed to the owner before the first secret byte is written,
    // and a short write never reaches commit().
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(secret) != secret.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(m_filePath, file.errorString());
        return false;
    }
    return true;
}

} // namespace platform
