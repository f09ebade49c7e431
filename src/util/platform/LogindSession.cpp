/*
 * Asks logind's manager over D-Bus for the object path of this process's session. The session id
 * from the environment is tried only when the process id gave nothing; both calls block, so a
 * caller can wait up to twice timeoutMs.
 */
#include "util/platform/LogindSession.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

#include <unistd.h>

namespace platform::logind {

namespace {

QString sessionPathOf(const QDBusConnection& bus, const QString& method, const QVariant& argument, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface, method);
    call << argument;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

} // namespace

QString sessionPathOfThisProcess(const QDBusConnection& bus, int timeoutMs)
{
    if (!bus.isConnected())
        return QString();
    // The cast sends the process id as an unsigned 32-bit D-Bus integer, the type GetSessionByPID
    // is declared with; a plain pid_t would go out as signed.
    QString path = sessionPathOf(bus, QStringLiteral("GetSessionByPID"),
                                 QVariant::fromValue(static_cast<uint>(::getpid())), timeoutMs);
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    if (path.isEmpty() && !sessionId.isEmpty())
        path = sessionPathOf(bus, QStringLiteral("GetSession"), sessionId, timeoutMs);
    return path;
}

} // namespace platform::logind
