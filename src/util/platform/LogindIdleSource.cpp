/*
 * Turns changes of a logind session's IdleHint into userActive(). create() finds the session and
 * reads the hint once, the constructor subscribes to its changes, and every usable change ends in
 * setIdle(), which compares it with the last state in m_idle.
 */
#include "util/platform/LogindIdleSource.h"

#include "util/platform/DBusProperty.h"
#include "util/platform/LogindSession.h"

namespace platform {

namespace {

using logind::propertiesInterface;
using logind::service;
using logind::sessionInterface;
const QString idleHint = QStringLiteral("IdleHint");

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
    const QString path = logind::sessionPathOfThisProcess(bus, callTimeoutMs);
    if (path.isEmpty())
        return nullptr;
    // A hint that cannot be read means no source at all; a valid one becomes the starting state,
    // so the first change already has something to be compared with.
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
    // PropertiesChanged carries changes of any interface on the session object, so others are
    // dropped here.
    if (interfaceName != sessionInterface)
        return;
    const auto it = changed.constFind(idleHint);
    if (it != changed.constEnd()) {
        setIdle(it->toBool());
    } else if (invalidated.contains(idleHint)) {
        // D-Bus lets a service name a changed property without its value, which must then be
        // fetched. If that fails, m_idle keeps its last state.
        bool ok = false;
        const bool idle = readIdleHint(m_bus, m_sessionPath, &ok);
        if (ok)
            setIdle(idle);
    }
}

void LogindIdleSource::setIdle(bool idle)
{
    // Only the step from idle to active is reported: from false, the hints true, true, false,
    // false emit once, at the first false. m_idle is updated before the signal, so a receiver that
    // causes another change meets the new state.
    const bool returned = m_idle && !idle;
    m_idle = idle;
    if (returned)
        emit userActive();
}

} // namespace platform
