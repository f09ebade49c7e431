/*
 * Plays the network manager, login manager and file manager of a desktop on a private bus. The
 * base class gives each service a thread on which its exported objects answer calls, so a client
 * may block the test's thread while it waits. The test changes state from its own thread, so what
 * both sides touch is atomic or behind a mutex. Each service's constructor fills its objects in,
 * adds them and publishes the name last.
 */
#include "FakeDBusServices.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kivo::test {

FakeDBusService::FakeDBusService(PrivateDBus& bus, const QString& serviceName)
    : m_serviceName(serviceName), m_connection(bus.connect(QStringLiteral("service")))
{
    m_thread.start();
}

// The name goes first, then the objects, and the thread last, since each object is deleted by the
// thread it lives on.
FakeDBusService::~FakeDBusService()
{
    m_connection.unregisterService(m_serviceName);
    for (const auto& [path, object] : qAsConst(m_objects)) {
        m_connection.unregisterObject(path);
        QObject* doomed = object;
        // Blocks until the object's own thread has deleted it, so no slot can be running on it at
        // that moment. The event loop must still be running, or this wait would never end.
        QMetaObject::invokeMethod(
            doomed, [doomed] { delete doomed; }, Qt::BlockingQueuedConnection);
    }
    m_thread.quit();
    m_thread.wait();
}

// Takes ownership of the object, which must have no parent, or it could not be moved to the
// thread.
void FakeDBusService::add(const QString& path, QObject* object)
{
    object->moveToThread(&m_thread);
    m_objects.append({path, object});
    // Each object is registered whatever happened before. The first result starts the flag and
    // later ones can only lower it: a failure followed by a success leaves it false.
    m_exported = m_connection.registerObject(
                     path, object, QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots) &&
                 (m_objects.size() == 1 || m_exported);
}

// Claims the name only if each object was exported, so a client that sees the name appear finds
// the objects already there.
void FakeDBusService::publish()
{
    m_registered = m_exported && m_connection.registerService(m_serviceName);
}

void FakeDBusService::announceProperty(const QString& path, const QString& interface, const QString& name,
                                       const QVariant& value)
{
    QDBusMessage changed = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    // The standard signal carries the interface, the changed values, and the names invalidated
    // without a value, here none.
    changed << interface << QVariantMap{{name, value}} << QStringList();
    m_connection.send(changed);
}

class FakeNetworkManager::Object : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)

public:
    // Runs for each read over the bus and counts it, so a test can tell whether a client asked
    // again.
    uint state() const
    {
        ++reads;
        return value.load();
    }

    std::atomic<uint> value{0};
    mutable std::atomic<int> reads{0};
};

FakeNetworkManager::FakeNetworkManager(PrivateDBus& bus, uint state)
    : FakeDBusService(bus, QStringLiteral("org.freedesktop.NetworkManager")), m_object(new Object)
{
    m_object->value = state;
    add(QStringLiteral("/org/freedesktop/NetworkManager"), m_object);
    publish();
}

// Stores the value before either signal goes out, so a client that reads the property on hearing
// one gets the new state.
void FakeNetworkManager::setState(uint state)
{
    m_object->value = state;
    const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
    const QString interface = QStringLiteral("org.freedesktop.NetworkManager");
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("StateChanged"));
    signal << state;
    connection().send(signal);
    announceProperty(path, interface, QStringLiteral("State"), state);
}

int FakeNetworkManager::stateReads() const
{
    return m_object->reads.load();
}

// Hands out inhibitors as pipes: the caller gets the write end and the read end stays here. Read
// ends are kept until destruction, so their number counts released inhibitors too.
class FakeLogind::Manager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Read on the bus's thread: the hand-over through Qt D-Bus is invisible
    // to ThreadSanitizer.
    std::atomic<bool> knowsProcess{true};

    ~Manager() override
    {
        for (int fd : std::as_const(readEnds))
            ::close(fd);
    }

    // True while the taker keeps the write end of the newest inhibitor open.
    bool inhibited() const
    {
        const std::lock_guard<std::mutex> locker(mutex);
        if (readEnds.isEmpty())
            return false;
        // On a pipe nobody writes to, this poll returns 0 while a write end is open; once the last
        // one closes it reports a hang-up and returns 1. With two taken and only the newer
        // released, the result is false.
        pollfd poll{readEnds.constLast(), POLLIN, 0};
        return ::poll(&poll, 1, 0) == 0;
    }

    int taken() const
    {
        const std::lock_guard<std::mutex> locker(mutex);
        return readEnds.size();
    }

    mutable std::mutex mutex;
    QList<int> readEnds;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        Q_UNUSED(what)
        Q_UNUSED(who)
        Q_UNUSED(why)
        Q_UNUSED(mode)
        int fds[2];
        // Close-on-exec keeps a program the test starts from inheriting the write end, which would
        // make a released inhibitor look held.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return QDBusUnixFileDescriptor();
        {
            const std::lock_guard<std::mutex> locker(mutex);
            readEnds.append(fds[0]);
        }
        // The local write end is closed at once and the duplicate travels with the reply, so in
        // the end only the taker's copy holds the pipe open.
        QDBusUnixFileDescriptor descriptor(fds[1]); // duplicates it
        ::close(fds[1]);
        return descriptor;
    }

    QDBusObjectPath GetSessionByPID(uint pid)
    {
        Q_UNUSED(pid)
        if (!knowsProcess) {
            // Sending an error marks the call as answered by hand, so Qt does not send the path
            // returned below.
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                           QStringLiteral("PID does not belong to any known session"));
            return QDBusObjectPath();
        }
        return QDBusObjectPath(QString::fromLatin1(sessionPath));
    }
};

// Flags the test's thread sets and the service's thread reads; a new session is active, unlocked
// and not idle.
class FakeLogind::Session : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool IdleHint READ idleHint)
    Q_PROPERTY(bool LockedHint READ lockedHint)
    Q_PROPERTY(bool Active READ active)

public:
    bool idleHint() const { return value.load(); }
    bool lockedHint() const { return locked.load(); }
    bool active() const { return isActive.load(); }
    std::atomic<bool> value{false};
    std::atomic<bool> locked{false};
    std::atomic<bool> isActive{true};
};

FakeLogind::FakeLogind(PrivateDBus& bus, bool idleHint, bool knowsProcess)
    : FakeDBusService(bus, QStringLiteral("org.freedesktop.login1")), m_manager(new Manager), m_session(new Session)
{
    m_manager->knowsProcess = knowsProcess;
    m_session->value = idleHint;
    add(QStringLiteral("/org/freedesktop/login1"), m_manager);
    add(QString::fromLatin1(sessionPath), m_session);
    publish();
}

// As in setState, the value is stored before it is announced.
void FakeLogind::setIdleHint(bool idle)
{
    m_session->value = idle;
    announceProperty(QString::fromLatin1(sessionPath), QStringLiteral("org.freedesktop.login1.Session"),
                     QStringLiteral("IdleHint"), idle);
}

void FakeLogind::setLockedHint(bool locked)
{
    m_session->locked = locked;
    announceProperty(QString::fromLatin1(sessionPath), QStringLiteral("org.freedesktop.login1.Session"),
                     QStringLiteral("LockedHint"), locked);
}

void FakeLogind::setActive(bool active)
{
    m_session->isActive = active;
    announceProperty(QString::fromLatin1(sessionPath), QStringLiteral("org.freedesktop.login1.Session"),
                     QStringLiteral("Active"), active);
}

void FakeLogind::sendSignal(const QString& path, const QString& interface, const QString& name,
                            const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    connection().send(signal);
}

// Sends the signal alone; LockedHint keeps its value until setLockedHint is called.
void FakeLogind::sendLock()
{
    sendSignal(QString::fromLatin1(sessionPath), QStringLiteral("org.freedesktop.login1.Session"),
               QStringLiteral("Lock"));
}

void FakeLogind::sendUnlock()
{
    sendSignal(QString::fromLatin1(sessionPath), QStringLiteral("org.freedesktop.login1.Session"),
               QStringLiteral("Unlock"));
}

// logind sends true before the machine sleeps and false after it wakes.
void FakeLogind::sendPrepareForSleep(bool start)
{
    sendSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
               QStringLiteral("PrepareForSleep"), {start});
}

void FakeLogind::sendPrepareForShutdown(bool start)
{
    sendSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
               QStringLiteral("PrepareForShutdown"), {start});
}

int FakeLogind::inhibitorsTaken() const
{
    return m_manager->taken();
}

bool FakeLogind::isInhibited() const
{
    return m_manager->inhibited();
}

class FakeFileManager::Object : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList items() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }

public slots:
    // The URIs of successive calls add up in order, repeats kept; the second argument is ignored.
    void ShowItems(const QStringList& uris, const QString&)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        shown += uris;
    }

private:
    mutable std::mutex mutex;
    QStringList shown;
};

FakeFileManager::FakeFileManager(PrivateDBus& bus)
    : FakeDBusService(bus, QStringLiteral("org.freedesktop.FileManager1")), m_object(new Object)
{
    add(QStringLiteral("/org/freedesktop/FileManager1"), m_object);
    publish();
}

QStringList FakeFileManager::shownItems() const
{
    return m_object->items();
}

} // namespace kivo::test

#include "FakeDBusServices.moc"
