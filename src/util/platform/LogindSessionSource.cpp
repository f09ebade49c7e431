/*
 * Turns logind's D-Bus signals about one session into the lock, activity, sleep and shutdown
 * signals of a desktop session source. The constructor reads the starting state, subscribes and
 * takes a delay inhibitor, and the destructor undoes the last two. Lock and activity news is
 * compared with the stored state, so repeats are dropped. Sleep and shutdown are announced first
 * and the inhibitor is released afterwards, which gives directly connected receivers time to
 * finish, within logind's own limit on delays.
 */
#include "util/platform/LogindSessionSource.h"

#include "util/platform/DBusProperty.h"
#include "util/platform/LogindSession.h"

#include "qslog/QsLog.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

const QString lockedHint = QStringLiteral("LockedHint");
const QString active = QStringLiteral("Active");

} // namespace

std::unique_ptr<LogindSessionSource> LogindSessionSource::create(const QDBusConnection& bus)
{
    const QString path = logind::sessionPathOfThisProcess(bus, callTimeoutMs);
    if (path.isEmpty())
        return nullptr;
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<LogindSessionSource>(new LogindSessionSource(bus, path));
}

LogindSessionSource::LogindSessionSource(const QDBusConnection& bus, const QString& sessionPath)
    : m_bus(bus), m_sessionPath(sessionPath)
{
    // A session that does not tell reads unlocked and active: the program
    // then only ever hears of changes.
    m_locked = readDBusProperty(m_bus, logind::service, m_sessionPath, logind::sessionInterface, lockedHint,
                                callTimeoutMs)
                   .toBool();
    const QVariant isActive =
        readDBusProperty(m_bus, logind::service, m_sessionPath, logind::sessionInterface, active, callTimeoutMs);
    // An invalid variant would read as false, so it is tested first and counts as active.
    m_active = !isActive.isValid() || isActive.toBool();
    connectSignals(true);
    takeInhibitor();
}

LogindSessionSource::~LogindSessionSource()
{
    connectSignals(false);
    releaseInhibitor();
}

void LogindSessionSource::connectSignals(bool connect)
{
    struct Connection
    {
        QString path;
        QString interface;
        QString name;
        const char* slot;
    };
    // One table serves both directions, because QtDBus undoes a connection only when it is given
    // the same service, path, interface, name and slot.
    const Connection connections[] = {
        {m_sessionPath, logind::sessionInterface, QStringLiteral("Lock"), SLOT(onLock())},
        {m_sessionPath, logind::sessionInterface, QStringLiteral("Unlock"), SLOT(onUnlock())},
        {m_sessionPath, logind::propertiesInterface, QStringLiteral("PropertiesChanged"),
         SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))},
        {logind::managerPath, logind::managerInterface, QStringLiteral("PrepareForSleep"),
         SLOT(onPrepareForSleep(bool))},
        {logind::managerPath, logind::managerInterface, QStringLiteral("PrepareForShutdown"),
         SLOT(onPrepareForShutdown(bool))},
    };
    for (const Connection& c : connections) {
        if (connect)
            m_bus.connect(logind::service, c.path, c.interface, c.name, this, c.slot);
        else
            m_bus.disconnect(logind::service, c.path, c.interface, c.name, this, c.slot);
    }
}

QString LogindSessionSource::name() const
{
    return QStringLiteral("logind");
}

void LogindSessionSource::onLock()
{
    setLocked(true);
}

void LogindSessionSource::onUnlock()
{
    setLocked(false);
}

void LogindSessionSource::setLocked(bool locked)
{
    // The request and the locker's hint usually both come: one report.
    if (m_locked == locked)
        return;
    // Stored before the signal goes out, so that a receiver asking isLocked() sees the new state.
    m_locked = locked;
    if (locked)
        emit this->locked();
    else
        emit unlocked();
}

void LogindSessionSource::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                              const QStringList&)
{
    // The first argument names the interface whose properties changed; news about the object's
    // other interfaces is dropped here.
    if (interfaceName != logind::sessionInterface)
        return;
    const auto hint = changed.constFind(lockedHint);
    // The map holds only what changed: a missing key means no news, not false.
    if (hint != changed.constEnd())
        setLocked(hint->toBool());
    const auto isActive = changed.constFind(active);
    if (isActive != changed.constEnd() && isActive->toBool() != m_active) {
        m_active = isActive->toBool();
        if (m_active)
            emit activated();
        else
            emit deactivated();
    }
}

void LogindSessionSource::onPrepareForSleep(bool start)
{
    // logind sends true before sleeping and false after waking. The inhibitor is taken again
    // before resumed() goes out, so that the next sleep is delayed too.
    if (!start) {
        takeInhibitor();
        emit resumed();
        return;
    }
    emit sleeping();
    releaseInhibitor();
}

void LogindSessionSource::onPrepareForShutdown(bool start)
{
    // A shut-down that was called off comes back as false: nothing ended.
    if (!start) {
        // The earlier announcement released the inhibitor; without a new one, the next shutdown
        // would not wait for the receivers.
        takeInhibitor();
        return;
    }
    emit shuttingDown();
    releaseInhibitor();
}

void LogindSessionSource::takeInhibitor()
{
    // A second descriptor would overwrite the first, which would then stay open and keep delaying
    // sleep and shutdown.
    if (m_inhibitor >= 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(logind::service, logind::managerPath,
                                                       logind::managerInterface, QStringLiteral("Inhibit"));
    // In order: what is held up, who asks, why, and the mode. "delay" only postpones for a limited
    // time, where "block" would refuse.
    call << QStringLiteral("shutdown:sleep") << QStringLiteral("kivoDesktop") << QString::fromLatin1(inhibitWhy)
         << QStringLiteral("delay");
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        QLOG_SUPPO() << "No delay inhibitor from logind:" << reply.errorMessage();
        // The source goes on without an inhibitor: its signals still come, but nothing waits for
        // the receivers. The next wake-up tries again.
        return;
    }
    const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // The reply's descriptor is closed with its QDBusUnixFileDescriptor, so a duplicate is kept to
    // hold the inhibitor. Close-on-exec stops a started program from inheriting it and prolonging
    // the delay. A failed fcntl() gives -1, which reads as not held.
    if (descriptor.isValid())
        m_inhibitor = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

void LogindSessionSource::releaseInhibitor()
{
    if (m_inhibitor < 0)
        return;
    ::close(m_inhibitor);
    m_inhibitor = -1;
}

} // namespace platform
