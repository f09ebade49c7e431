#include "util/SettingsHelper.h"

#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "util/SettingsPassword.h"
#include "util/platform/PrivatePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <mutex>

namespace {

// Both written at start-up before any path is computed, read afterwards;
// the lock only keeps a late writer from tearing a read.
std::mutex s_pathsMutex;
QString s_dataDirOverride;
QString s_oldDataDirBase;

// The SimpleCrypt key of stored passwords; stored settings depend on it, so
// it never changes. It protects nothing by itself (anyone with the program
// has it); the user data protection around it does.
constexpr quint64 passwordKey = 0x4e1f09a7c3d2b865ULL;
// The byte older versions' scrambler combined every password byte with.
constexpr char xorMask = 0x5a;

QString overrideRoot()
{
    const std::lock_guard<std::mutex> lock(s_pathsMutex);
    return s_dataDirOverride;
}

// kxlib's one rule for names from outside that become a folder.
bool isPlainFolderName(const QString& name)
{
    return kx::Filesystem::isPlainName(name.toStdString());
}

bool isSameFolder(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

// Moves a user's folder that only the old location holds into `root`, the
// root the program reads. Where the old location is the roaming root itself
// there is nothing older to move; an override pointing at the old folder
// leaves nothing to move either.
void moveOldUserFolder(const QString& firstName, const QString& root)
{
    const QString oldBase = SettingsHelper::oldDataDirBase();
    if (oldBase.isEmpty() || !isPlainFolderName(firstName)
        || isSameFolder(oldBase, SettingsHelper::roamingDirPath()))
        return;
    const QString newPath = QDir(root).absoluteFilePath(firstName);
    const QString oldPath = QDir(oldBase).absoluteFilePath(firstName);
    if (QFileInfo(newPath).isDir() || !QFileInfo(oldPath).isDir() || isSameFolder(oldPath, newPath))
        return;
    // rename(2) needs the new parent; a failed move leaves both folders as they were.
    const bool moved = platform::makePrivatePath(root) && QDir().rename(oldPath, newPath);
    QLOG_SUPPO() << "Detected first run of version that uses Roaming data location, moving old data:" << oldPath
                 << "to new:" << newPath << ". Operation succedeed?" << (moved ? "true" : "false");
}

QString decodeXor(const QByteArray& stored)
{
    QByteArray plain = stored.mid(int(sizeof(SettingsHelper::XorMarker)) - 1);
    for (char& byte : plain)
        byte = char(byte ^ xorMask);
    const int end = plain.indexOf('\0');
    return QString::fromUtf8(end < 0 ? plain : plain.left(end));
}

} // namespace

void SettingsHelper::setApplicationAndOrganizationNames()
{
    QCoreApplication::setOrganizationName(QLatin1String(OrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(ApplicationName));
}

QString SettingsHelper::roamingDirPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        QLOG_ERROR() << "Failed to query FOLDERID_RoamingAppData path";
        return QString();
    }
    QString path = base;
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path + QLatin1String(OrganizationName) + QDir::separator() + QLatin1String(ApplicationName);
}

void SettingsHelper::setDataDir(const QString& dir)
{
    const std::lock_guard<std::mutex> lock(s_pathsMutex);
    s_dataDirOverride = dir;
}

QString SettingsHelper::dataDir()
{
    return overrideRoot();
}

QString SettingsHelper::oldDataDirBase()
{
    {
        const std::lock_guard<std::mutex> lock(s_pathsMutex);
        if (!s_oldDataDirBase.isEmpty())
            return s_oldDataDirBase;
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

void SettingsHelper::setOldDataDirBase(const QString& dir)
{
    const std::lock_guard<std::mutex> lock(s_pathsMutex);
    s_oldDataDirBase = dir;
}

QString SettingsHelper::dataDirPath(const QString& firstName, QStringList names)
{
    // A first name that is no plain folder name (a kivo id from the server
    // holding a separator, "..", NUL or a leading ".") makes nothing: the
    // result is empty.
    if (!firstName.isEmpty() && !isPlainFolderName(firstName)) {
        QLOG_ERROR() << "Refusing a data folder for a name that is not a plain folder name";
        return QString();
    }
    QString relative = firstName;
    if (!names.isEmpty()) {
        if (!relative.isEmpty())
            relative += QDir::separator();
        relative += names.join(QDir::separator());
    }

    const QString roaming = roamingDirPath();
    const QString override = overrideRoot();
    QString root = override.isEmpty() ? roaming : override;
    if (root.isEmpty())
        root = oldDataDirBase();
    if (root.isEmpty())
        root = QDir::homePath() + QDir::separator() + QLatin1String(".") + QLatin1String(ApplicationName);
    else if (!roaming.isEmpty() && !firstName.isEmpty())
        moveOldUserFolder(firstName, root);

    const QString path = root + QDir::separator() + relative;
    if (!platform::makePrivatePath(path))
        QLOG_ERROR() << "Cannot create directory: " << path;
    return path;
}

void SettingsHelper::debugCheckIfRoamingDirAlreadyExists(const QString& kivoId)
{
    const QString roaming = roamingDirPath();
    if (roaming.isEmpty()) {
        QLOG_ERROR() << "Cannot retrieve Roaming data dir";
        return;
    }
    if (kivoId.isEmpty()) {
        QLOG_ERROR() << "kivoId is empty";
        return;
    }
    // The root the program reads, which a move goes to.
    const QString override = overrideRoot();
    const QString newPath = QDir(override.isEmpty() ? roaming : override).absoluteFilePath(kivoId);
    const QString oldPath = QDir(oldDataDirBase()).absoluteFilePath(kivoId);
    QLOG_SUPPO() << "Debug check: does new Roaming data dir (" << newPath
                 << ") already exists:" << (QFileInfo(newPath).isDir() ? "true" : "false");
    QLOG_SUPPO() << "Debug check: does old Local data dir (" << oldPath
                 << ") already exists:" << (QFileInfo(oldPath).isDir() ? "true" : "false");
}

QByteArray SettingsHelper::encodePassword(const QString& password, QString* error)
{
    return SettingsPassword::encrypt(password, passwordKey, error);
}

QString SettingsHelper::decodePassword(const QByteArray& stored, bool* storedInOldForm)
{
    if (isXorEncrypted(stored)) {
        if (storedInOldForm)
            *storedInOldForm = true;
        return decodeXor(stored);
    }
    bool unprotected = false;
    const QString password = SettingsPassword::decrypt(stored, passwordKey, nullptr, &unprotected);
    if (storedInOldForm)
        *storedInOldForm = unprotected;
    return password;
}

bool SettingsHelper::isXorEncrypted(const QByteArray& stored)
{
    return stored.startsWith(XorMarker);
}

QString SettingsHelper::readPassword(const QSettings& settings, const QString& key)
{
    bool storedInOldForm = false;
    const QString password = decodePassword(settings.value(key).toByteArray(), &storedInOldForm);
    if (storedInOldForm && !password.isEmpty()) {
        QLOG_SUPPO() << "Detected old encrypted user password, reencrypting with new algorithm";
        QString error;
        bool encoded = false;
        const bool written = kx::SettingsFile::write(
            [&](QSettings& file) { encoded = writePassword(file, key, password, &error); }, &error);
        if (!encoded || !written)
            QLOG_ERROR() << "Cannot store the password again:" << error;
    }
    return password;
}

bool SettingsHelper::writePassword(QSettings& file, const QString& key, const QString& password, QString* error)
{
    const QByteArray encoded = encodePassword(password, error);
    if (encoded.isEmpty())
        return false;
    file.setValue(key, encoded);
    return true;
}

QString SettingsHelper::rememberedPassword()
{
    const QSettings settings;
    return readPassword(settings, QLatin1String(RememberedPasswordGroup) + QLatin1Char('/') +
                                      QLatin1String(RememberedPasswordKey));
}

bool SettingsHelper::setRememberedPassword(const QString& password, QString* error)
{
    const QString key =
        QLatin1String(RememberedPasswordGroup) + QLatin1Char('/') + QLatin1String(RememberedPasswordKey);
    if (password.isEmpty())
        return kx::SettingsFile::remove(key, error);
    bool encoded = false;
    const bool written =
        kx::SettingsFile::write([&](QSettings& file) { encoded = writePassword(file, key, password, error); }, error);
    return encoded && written;
}
