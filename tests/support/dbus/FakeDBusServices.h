#pragma once

#include "PrivateDBus.h"

#include <QDBusConnection>
#include <QString>
#include <QThread>

#include <memory>

class QObject;

namespace kivo::test {

// A service's objects on a private bus, answering from a thread of their own
// so that a client's blocking call made on the test's thread is served.
class FakeDBusService
{
public:
    FakeDBusService(PrivateDBus& bus, const QString& serviceName);
    virtual ~FakeDBusService();
    FakeDBusService(const FakeDBusService&) = delete;
    FakeDBusService& operator=(const FakeDBusService&) = delete;

    // True once the service owns its name and every object is exported.
    bool isRegistered() const { return m_registered; }

protected:
    // Takes the object over, moves it to the service's thread and exports its
    // properties and slots at the path.
    void add(const QString& path, QObject* object);
    // Takes the service's name once every object is in place.
    void publish();
    // Sends PropertiesChanged for one property, as services do for theirs.
    void announceProperty(const QString& path, const QString& interface, const QString& name,
                          const QVariant& value);
    QDBusConnection& connection() { return m_connection; }

private:
    QString m_serviceName;
    QDBusConnection m_connection;
    QThread m_thread;
    QList<QPair<QString, QObject*>> m_objects;
    bool m_exported = false;
    bool m_registered = false;
};

// NetworkManager's overall state on /org/freedesktop/NetworkManager, with the
// StateChanged signal it sends on every change.
class FakeNetworkManager : public FakeDBusService
{
public:
    static constexpr uint connectedGlobal = 70;
    static constexpr uint connectedSite = 60;
    static constexpr uint disconnected = 20;

    explicit FakeNetworkManager(PrivateDBus& bus, uint state = connectedGlobal);

    void setState(uint state);
    int stateReads() const;

private:
    class Object;
    Object* m_object;
};

// logind with one session, "_31", that holds this process, and its IdleHint.
class FakeLogind : public FakeDBusService
{
public:
    static constexpr char sessionPath[] = "/org/freedesktop/login1/session/_31";

    // `knowsProcess` false: the manager finds no session for any process.
    explicit FakeLogind(PrivateDBus& bus, bool idleHint = false, bool knowsProcess = true);

    void setIdleHint(bool idle);
    // What a screen locker and a seat switch change, announced.
    void setLockedHint(bool locked);
    void setActive(bool active);
    // The signals logind sends: Lock and Unlock on the session,
    // PrepareForSleep and PrepareForShutdown on the manager.
    void sendLock();
    void sendUnlock();
    void sendPrepareForSleep(bool start);
    void sendPrepareForShutdown(bool start);
    // Inhibitors taken so far, and whether one is still held (its file not
    // closed by the taker).
    int inhibitorsTaken() const;
    bool isInhibited() const;

private:
    void sendSignal(const QString& path, const QString& interface, const QString& name,
                    const QVariantList& arguments = QVariantList());

    class Manager;
    class Session;
    Manager* m_manager;
    Session* m_session;
};


// The file manager's FileManager1 service, recording the items it was asked
// to show.
class FakeFileManager : public FakeDBusService
{
public:
    explicit FakeFileManager(PrivateDBus& bus);
    QStringList shownItems() const;

private:
    class Object;
    Object* m_object;
};

} // namespace kivo::test
