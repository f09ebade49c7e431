#pragma once

#include <QDBusConnection>
#include <QString>

namespace platform::logind {

inline const QString service = QStringLiteral("org.freedesktop.login1");
inline const QString managerPath = QStringLiteral("/org/freedesktop/login1");
inline const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
inline const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
inline const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The object path of this process's session: by its process id, else by
// $XDG_SESSION_ID (a process started outside the session's process tree, a
// user service, still has it in its environment). Empty when logind does not
// answer or knows no such session.
QString sessionPathOfThisProcess(const QDBusConnection& bus, int timeoutMs);

} // namespace platform::logind
