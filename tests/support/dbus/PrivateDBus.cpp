/*
 * Runs a dbus-daemon as a child process, learns its address from its stdout and opens named
 * connections to it. An address left empty marks a failed start.
 */
#include "PrivateDBus.h"

#include <QStandardPaths>

#include <atomic>

namespace kivo::test {

PrivateDBus::PrivateDBus()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) {
        m_error = QStringLiteral("cannot start a private D-Bus daemon: ") + m_daemon.errorString();
        return;
    }
    // The daemon prints its address as one line; the newline must go before clients use it.
    m_address = m_daemon.readLine().trimmed();
}

PrivateDBus::~PrivateDBus()
{
    // Qt holds named connections in a process-wide table until they are disconnected by name.
    for (const QString& name : qAsConst(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

QDBusConnection PrivateDBus::connect(const QString& purpose)
{
    static std::atomic<int> serial{0};
    // The counter is shared by all buses: "client" twice gives kivo-test-client-1, then
    // kivo-test-client-2. A repeated name would return the existing connection, perhaps to another
    // bus.
    const QString name = QStringLiteral("kivo-test-%1-%2").arg(purpose).arg(++serial);
    m_connections.append(name);
    return QDBusConnection::connectToBus(QString::fromLatin1(m_address), name);
}

} // namespace kivo::test
