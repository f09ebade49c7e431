/*
 * Makes one blocking Get call for each read and unwraps its answer.
 */
#include "util/platform/DBusProperty.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace platform {

QVariant readDBusProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                          const QString& interface, const QString& name, int timeoutMs)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    // A timeout arrives as an error message too, so this one check covers it.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    // Get wraps the value in a D-Bus variant, which is taken off here.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

} // namespace platform
