#include "util/platform/LogindIdleSource.h"

#include "util/platform/DBusProperty.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

#include <unistd.h>

namespace platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString idleHint = QStringLiteral("IdleHint");

QDBusMessage callManager(const QDBusConnection& bus, const QString& method, const QVariant& argument)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface, method);
    call << argument;
    return bus.call(call, QDBus::Block, LogindIdleSource::callTimeoutMs);
}

QString sessionPathOf(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

// The session's idle hint, read at once; false when it cannot be read.
bool readIdleHint(const QDBusConnection& bus, const QString& path, bool* ok)
{
    const QVariant hint =
        readDBusProperty(bus, service, path, sessionInterface, idleHint, LogindIdleSource::callTimeoutMs);
    *ok = hint.isValid();
    return hint.toBool();
}

} // namespace

std::unique_ptr<LogindIdleSource> LogindIdleSource::create(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return nullptr;
    QString path = sessionPathOf(callManager(bus, QStringLiteral("GetSessionByPID"),
                                             QVariant::fromValue(static_cast<uint>(::getpid()))));
    // A process started outside the session's process tree (a user service)
    // still has the session's id in its environment.
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    if (path.isEmpty() && !sessionId.isEmpty())
        path = sessionPathOf(callManager(bus, QStringLiteral("GetSession"), sessionId));
    if (path.isEmpty())
        return nullptr;
    bool ok = false;
    const bool idle = readIdleHint(bus, path, &ok);
    if (!ok)
        return nullptr;
    return std::unique_ptr<LogindIdleSource>(new LogindIdleSource(bus, path, idle));
}

LogindIdleSource::LogindIdleSource(const QDBusConnection& bus, const QString& sessionPath, bool idle)
    : m_bus(bus), m_sessionPath(sessionPath), m_idle(idle)
{
    m_bus.connect(service, m_sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

LogindIdleSource::~LogindIdleSource()
{
    // Before the object goes: a change already on its way is then dropped.
    m_bus.disconnect(service, m_sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

QString LogindIdleSource::name() const
{
    return QStringLiteral("logind");
}

void LogindIdleSource::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                           const QStringList& invalidated)
{
    if (interfaceName != sessionInterface)
        return;
    const auto it = changed.constFind(idleHint);
    if (it != changed.constEnd()) {
        setIdle(it->toBool());
    } else if (invalidated.contains(idleHint)) {
        bool ok = false;
        const bool idle = readIdleHint(m_bus, m_sessionPath, &ok);
        if (ok)
            setIdle(idle);
    }
}

void LogindIdleSource::setIdle(bool idle)
{
    const bool returned = m_idle && !idle;
    m_idle = idle;
    if (returned)
        emit userActive();
}

} // namespace platform
