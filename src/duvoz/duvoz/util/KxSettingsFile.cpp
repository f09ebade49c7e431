#include "duvoz/duvoz/util/KxSettingsFile.h"

#include "duvoz/duvoz/util/KxAtomicFileWriter.h"

#include "qslog/QsLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>
#include <mutex>

namespace kx {

namespace {

std::mutex& writerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A file made for one write, gone unless it took the settings file's place.
class NextFile
{
public:
    explicit NextFile(QString path) : m_path(std::move(path)) {}
    ~NextFile()
    {
        if (!m_placed)
            QFile::remove(m_path);
    }
    NextFile(const NextFile&) = delete;
    NextFile& operator=(const NextFile&) = delete;

    const QString& path() const { return m_path; }
    void placed() { m_placed = true; }

private:
    QString m_path;
    bool m_placed = false;
};

// Whether the file holds every one of the keys, read by a settings object of
// its own from a copy at a name no settings object of this process knows
// (QSettings serves its cached copy of a path it read before). A cut between
// lines loses the keys after it; one inside a line leaves the file without
// its last line end (every key is written on a line of its own).
bool holdsEveryKey(const QString& path, const QStringList& expected, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read it back: %1").arg(file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (expected.isEmpty())
        return true;
    if (!bytes.endsWith('\n')) {
        *why = QStringLiteral("it ends inside a line, after %1 bytes").arg(bytes.size());
        return false;
    }
    // Beside the file, the user's alone (0600), gone at the end of the check.
    QTemporaryFile copy(path + QStringLiteral(".check-XXXXXX"));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
        *why = QStringLiteral("cannot make a copy to read it back");
        return false;
    }
    copy.close();
    const QSettings onDisk(copy.fileName(), QSettings::IniFormat);
    if (onDisk.status() != QSettings::NoError) {
        *why = QStringLiteral("it does not read as settings");
        return false;
    }
    const QStringList read = onDisk.allKeys();
    const QSet<QString> found(read.begin(), read.end());
    QStringList missing = expected;
    missing.erase(std::remove_if(missing.begin(), missing.end(),
                                 [&found](const QString& key) { return found.contains(key); }),
                  missing.end());
    if (!missing.isEmpty()) {
        *why = QStringLiteral("%1 keys are missing from it, %2 among them").arg(missing.size()).arg(missing.first());
        return false;
    }
    return true;
}

bool writeWhole(const SettingsFile::Change& change, QString* why)
{
    const std::lock_guard<std::mutex> guard(writerMutex());
    const QString target = SettingsFile::path();
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath())) {
        *why = QStringLiteral("cannot make its folder");
        return false;
    }
    // The program's own folder, the user's alone like the file.
    QFile::setPermissions(info.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The lock QSettings takes to write the file, in this process or another.
    QLockFile lock(target + QStringLiteral(".lock"));
    if (!lock.tryLock(10000)) {
        *why = QStringLiteral("cannot take its lock (error %1)").arg(int(lock.error()));
        return false;
    }
    const bool existed = info.exists();
    const QDateTime previousTime = existed ? info.lastModified() : QDateTime();
    QByteArray before;
    if (existed) {
        QFile current(target);
        if (!current.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("cannot read it: %1").arg(current.errorString());
            return false;
        }
        before = current.readAll();
    }

    // The next version starts as a copy of the file, beside it.
    QString nextPath;
    {
        QTemporaryFile next(target + QStringLiteral(".next-XXXXXX"));
        next.setAutoRemove(false);
        if (!next.open()) {
            *why = QStringLiteral("cannot make a file beside it: %1").arg(next.errorString());
            return false;
        }
        nextPath = next.fileName();
        const bool copied = next.write(before) == before.size() && next.flush();
        next.close();
        if (!copied) {
            QFile::remove(nextPath);
            *why = QStringLiteral("cannot copy it");
            return false;
        }
    }
    NextFile next(nextPath);
    QStringList expected;
    {
        QSettings file(next.path(), QSettings::IniFormat);
        change(file);
        // Groups the change began end with it: the keys below are the file's.
        while (!file.group().isEmpty())
            file.endGroup();
        file.sync();
        if (file.status() != QSettings::NoError) {
            *why = QStringLiteral("it could not be written (status %1)").arg(int(file.status()));
            return false;
        }
        expected = file.allKeys();
    }
    {
        QFile written(next.path());
        if (written.open(QIODevice::ReadOnly) && written.readAll() == before && existed)
            return true; // the change changed nothing: the file holds it already
    }
    QString cut;
    if (!holdsEveryKey(next.path(), expected, &cut)) {
        *why = QStringLiteral("the disk took it only in part: ") + cut;
        return false;
    }
    QFile::setPermissions(next.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A settings object of this process reads the file again only when its
    // size or time differs from what it read last: the new time is later.
    if (existed) {
        QFile placed(next.path());
        if (QFileInfo(next.path()).lastModified() <= previousTime && placed.open(QIODevice::ReadWrite))
            placed.setFileTime(previousTime.addMSecs(1), QFileDevice::FileModificationTime);
    }
    if (!AtomicFileWriter::putInPlace(next.path(), target, why))
        return false;
    next.placed();
    return true;
}

} // namespace

bool SettingsFile::write(const Change& change, QString* why)
{
    QString reason;
    if (writeWhole(change, &reason))
        return true;
    QLOG_ERROR() << "The settings were not saved, the file keeps what it held:" << reason << path();
    if (why)
        *why = reason;
    return false;
}

bool SettingsFile::setValue(const QString& key, const QVariant& value, QString* why)
{
    return write([&key, &value](QSettings& file) { file.setValue(key, value); }, why);
}

bool SettingsFile::remove(const QString& key, QString* why)
{
    return write([&key](QSettings& file) { file.remove(key); }, why);
}

QVariant SettingsFile::value(const QString& key, const QVariant& defaultValue)
{
    const QSettings settings;
    return settings.value(key, defaultValue);
}

bool SettingsFile::contains(const QString& key)
{
    const QSettings settings;
    return settings.contains(key);
}

QString SettingsFile::path()
{
    const QSettings settings;
    return settings.fileName();
}

} // namespace kx
