#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

namespace platform {

// A property of a D-Bus object, read at once through
// org.freedesktop.DBus.Properties.Get, waiting at most `timeoutMs`. An invalid
// value when the service does not answer, the call fails or nothing comes back.
QVariant readDBusProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                          const QString& interface, const QString& name, int timeoutMs);

} // namespace platform
