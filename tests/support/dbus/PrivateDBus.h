#pragma once

#include "BoundToTest.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kivo::test {

// A dbus-daemon of the test's own, as a desktop session runs one; services
// and clients connect to it by address, so the machine's buses are never
// touched. Stopped (and every connection made through it closed) on destruction.
class PrivateDBus
{
public:
    PrivateDBus();
    ~PrivateDBus();
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;

    // False, with the reason, when the daemon is missing or did not start.
    bool isRunning() const { return !m_address.isEmpty(); }
    QString error() const { return m_error; }
    QByteArray address() const { return m_address; }

    // A new connection to the bus, under a name unique in the process.
    QDBusConnection connect(const QString& purpose);

private:
    BoundProcess m_daemon;
    QByteArray m_address;
    QString m_error;
    QStringList m_connections;
};

} // namespace kivo::test
