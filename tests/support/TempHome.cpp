/*
 * Moves the process's home, XDG and settings locations under one temporary folder and puts the
 * environment back on destruction. The constructor saves the old variables before overwriting
 * them, and the destructor restores from that map. Both walk the same list of names, so a variable
 * set here must be in it.
 */
#include "TempHome.h"

#include <QDir>
#include <QSettings>

namespace kivo::test {

namespace {

const char* const variables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

} // namespace

TempHome::TempHome()
{
    for (const char* name : variables) {
        // Only variables that were set are saved, so the destructor can tell an unset one from an
        // empty one.
        if (qEnvironmentVariableIsSet(name))
            m_saved.insert(name, qgetenv(name));
    }
    const QString root = m_dir.path();
    const QString home = root + QStringLiteral("/home");
    const QString runtime = root + QStringLiteral("/run");
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    // The XDG rules want the runtime folder open to its owner only, mode 0700.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home + QStringLiteral("/.local/state")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/.config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home + QStringLiteral("/.config"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, root + QStringLiteral("/etc"));
}

void TempHome::setInstallerValue(const QString& key, const QVariant& value)
{
    // Opens in the native format and so under the system path the constructor set; a TempHome must
    // exist first.
    QSettings settings(QSettings::SystemScope, QStringLiteral("KivoSOFT"), QStringLiteral("riruDODEVAR"));
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    settings.sync();
}

TempHome::~TempHome()
{
    for (const char* name : variables) {
        if (m_saved.contains(name))
            qputenv(name, m_saved.value(name));
        else
            qunsetenv(name);
    }
}

} // namespace kivo::test
