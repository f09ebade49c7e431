#include "util/VerifiedSettingsWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Values read back from an INI file are often text where the original was a
// number or a flag; both stand for the same setting.
bool sameValue(const QVariant& expected, const QVariant& read)
{
    if (expected == read)
        return true;
    return expected.canConvert<QString>() && read.canConvert<QString>() && expected.toString() == read.toString();
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Makes an empty private file beside `path` and keeps its name; the file is
// removed when the object goes unless it was renamed into place.
class SideFile
{
public:
    explicit SideFile(const QString& path) : m_file(path + QStringLiteral(".XXXXXX")) {}
    ~SideFile()
    {
        if (!m_kept && !m_name.isEmpty())
            QFile::remove(m_name);
    }
    bool create()
    {
        m_file.setAutoRemove(false);
        if (!m_file.open())
            return false;
        m_name = m_file.fileName();
        return true;
    }
    QTemporaryFile& file() { return m_file; }
    const QString& name() const { return m_name; }
    void keep() { m_kept = true; }

private:
    QTemporaryFile m_file;
    QString m_name;
    bool m_kept = false;
};

} // namespace

void VerifiedSettingsWrite::setValue(const QString& key, const QVariant& value)
{
    m_removed.removeAll(key);
    m_values.insert(key, value);
}

void VerifiedSettingsWrite::remove(const QString& key)
{
    m_values.remove(key);
    if (!m_removed.contains(key))
        m_removed << key;
}

bool VerifiedSettingsWrite::commit(QString* error)
{
    QMap<QString, QVariant> expected;
    QString path;
    {
        // This process's pending changes reach the file first, so that the
        // copy starts from everything the process has set.
        QSettings current;
        current.sync();
        if (current.status() != QSettings::NoError)
            return fail(error, QStringLiteral("The settings file cannot be written"));
        path = current.fileName();
        const QStringList keys = current.allKeys();
        for (const QString& key : keys)
            expected.insert(key, current.value(key));
    }
    for (const QString& key : qAsConst(m_removed))
        expected.remove(key);
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        expected.insert(it.key(), it.value());

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(error, QStringLiteral("The settings folder cannot be made"));
    // Keeps other processes' QSettings from writing the file meanwhile.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.lock())
        return fail(error, QStringLiteral("The settings file is locked"));

    QByteArray before;
    QFile original(path);
    if (original.exists()) {
        if (!original.open(QIODevice::ReadOnly))
            return fail(error, original.errorString());
        before = original.readAll();
        original.close();
    }
    SideFile copy(path);
    if (!copy.create())
        return fail(error, copy.file().errorString());
    if (copy.file().write(before) != before.size() || !copy.file().flush())
        return fail(error, copy.file().errorString());
    copy.file().close();
    {
        QSettings changed(copy.name(), QSettings::IniFormat);
        for (const QString& key : qAsConst(m_removed))
            changed.remove(key);
        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
            changed.setValue(it.key(), it.value());
        changed.sync();
        if (changed.status() != QSettings::NoError)
            return fail(error, QStringLiteral("The settings could not be written"));
    }

    // Read back from the disk under a fresh name.
    SideFile check(path);
    if (!check.create())
        return fail(error, check.file().errorString());
    QFile written(copy.name());
    if (!written.open(QIODevice::ReadOnly))
        return fail(error, written.errorString());
    const QByteArray bytes = written.readAll();
    written.close();
    if (check.file().write(bytes) != bytes.size() || !check.file().flush())
        return fail(error, check.file().errorString());
    check.file().close();
    {
        QSettings readBack(check.name(), QSettings::IniFormat);
        if (readBack.status() != QSettings::NoError)
            return fail(error, QStringLiteral("The written settings do not read back"));
        const QStringList keys = readBack.allKeys();
        if (keys.size() != expected.size())
            return fail(error, QStringLiteral("The written settings hold %1 keys of %2")
                                   .arg(keys.size())
                                   .arg(expected.size()));
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            if (!readBack.contains(it.key()) || !sameValue(it.value(), readBack.value(it.key())))
                return fail(error, QStringLiteral("The written settings lost the key %1").arg(it.key()));
        }
    }

    if (std::rename(QFile::encodeName(copy.name()).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    copy.keep();
    lock.unlock();
    // The process's settings read the new file at their next sync.
    QSettings().sync();
    return true;
}
