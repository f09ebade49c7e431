#include "FakeDBusServices.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>

#include <atomic>

namespace kivo::test {

FakeDBusService::FakeDBusService(PrivateDBus& bus, const QString& serviceName)
    : m_serviceName(serviceName), m_connection(bus.connect(QStringLiteral("service")))
{
    m_thread.start();
}

FakeDBusService::~FakeDBusService()
{
    m_connection.unregisterService(m_serviceName);
    for (const auto& [path, object] : qAsConst(m_objects)) {
        m_connection.unregisterObject(path);
        QObject* doomed = object;
        QMetaObject::invokeMethod(
            doomed, [doomed] { delete doomed; }, Qt::BlockingQueuedConnection);
    }
    m_thread.quit();
    m_thread.wait();
}

void FakeDBusService::add(const QString& path, QObject* object)
{
    object->moveToThread(&m_thread);
    m_objects.append({path, object});
    m_exported = m_connection.registerObject(
                     path, object, QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots) &&
                 (m_objects.size() == 1 || m_exported);
}

void FakeDBusService::publish()
{
    m_registered = m_exported && m_connection.registerService(m_serviceName);
}

void FakeDBusService::announceProperty(const QString& path, const QString& interface, const QString& name,
                                       const QVariant& value)
{
    QDBusMessage changed = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    changed << interface << QVariantMap{{name, value}} << QStringList();
    m_connection.send(changed);
}

class FakeNetworkManager::Object : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)

public:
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

class FakeLogind::Manager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Read on the bus's thread: the hand-over through Qt D-Bus is invisible
    // to ThreadSanitizer.
    std::atomic<bool> knowsProcess{true};

public slots:
    QDBusObjectPath GetSessionByPID(uint pid)
    {
        Q_UNUSED(pid)
        if (!knowsProcess) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                           QStringLiteral("PID does not belong to any known session"));
            return QDBusObjectPath();
        }
        return QDBusObjectPath(QString::fromLatin1(sessionPath));
    }
};

class FakeLogind::Session : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool IdleHint READ idleHint)

public:
    bool idleHint() const { return value.load(); }
    std::atomic<bool> value{false};
};

FakeLogind::FakeLogind(PrivateDBus& bus, bool idleHint, bool knowsProcess)
    : FakeDBusService(bus, QStringLiteral("org.freedesktop.login1")), m_session(new Session)
{
    auto* manager = new Manager;
    manager->knowsProcess = knowsProcess;
    m_session->value = idleHint;
    add(QStringLiteral("/org/freedesktop/login1"), manager);
    add(QString::fromLatin1(sessionPath), m_session);
    publish();
}

void FakeLogind::setIdleHint(bool idle)
{
    m_session->value = idle;
    announceProperty(QString::fromLatin1(sessionPath), QStringLiteral("org.freedesktop.login1.Session"),
                     QStringLiteral("IdleHint"), idle);
}

} // namespace kivo::test

#include "FakeDBusServices.moc"
