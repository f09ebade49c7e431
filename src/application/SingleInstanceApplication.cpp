/*
 * Lets the first start own a named lock and listen on a local socket, while later starts send it
 * text. The constructor tries the lock once; m_running then tells a later start to use sendMessage
 * instead of opening its own windows. Each message travels as a four-byte length followed by
 * UTF-8, and the receiver answers with one byte before it emits the text. Both sides derive the
 * socket's path from the same key, so the key must be equal in both processes.
 */
#include "application/SingleInstanceApplication.h"

#include "qslog/QsLog.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {

// Bigger than any message the program sends; a peer claiming more is cut off.
constexpr quint32 maxMessageBytes = 64 * 1024;
constexpr char delivered = 'k';

// Shares one deadline among several waits: with 1000 ms allowed and 300 gone it gives 700. Once
// the time is up it gives 0, since Qt's wait functions take a negative number as no limit.
int remaining(const QElapsedTimer& timer, int timeoutMs)
{
    return int(qMax<qint64>(0, timeoutMs - timer.elapsed()));
}

} // namespace

SingleInstanceApplication::SingleInstanceApplication(const QString& key, int& argc, char** argv)
    : QApplication(argc, argv), m_key(key)
{
    claimInstance();
}

// Closes the server while m_lock still exists. Left to QObject's child cleanup, it would close
// after the members are gone, when another process may already be listening on the same path.
SingleInstanceApplication::~SingleInstanceApplication()
{
    if (m_server)
        m_server->close();
}

QString SingleInstanceApplication::socketPath() const
{
    // Beside the lock, in the private runtime folder; short, since a socket
    // path has little more than a hundred bytes.
    const QString lockFile = platform::NamedLock::lockFilePath(m_key);
    if (lockFile.isEmpty())
        return QString();
    // Sixteen hex digits make a file name of 26 characters, however long the key is.
    const QByteArray digest =
        QCryptographicHash::hash((m_key + QStringLiteral(" messages")).toUtf8(), QCryptographicHash::Sha256)
            .toHex();
    return QFileInfo(lockFile).absolutePath() + QStringLiteral("/kivo-") +
           QString::fromLatin1(digest.left(16)) + QStringLiteral(".sock");
}

bool SingleInstanceApplication::claimInstance()
{
    // The server object also marks that the lock is held, so a repeated call neither locks nor
    // listens again.
    if (m_server)
        return true;
    QString error;
    switch (m_lock.tryLock(m_key + QStringLiteral(" instance"), &error)) {
    case platform::NamedLock::Result::HeldElsewhere:
        m_running = true;
        return false;
    case platform::NamedLock::Result::Failed:
        // Nobody can reach this instance; it runs on its own rather than not at all.
        QLOG_ERROR() << "The single-instance lock cannot be taken:" << error;
        m_running = false;
        return false;
    case platform::NamedLock::Result::Acquired:
        break;
    }
    m_running = false;
    const QString path = socketPath();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours: a socket left there belongs to an instance that ended.
    QLocalServer::removeServer(path);
    if (path.isEmpty() || !m_server->listen(path)) {
        QLOG_ERROR() << "Other starts of the program cannot reach this one:" << path
                     << m_server->errorString();
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceApplication::onNewConnection);
    return true;
}

void SingleInstanceApplication::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32)))
                return;
            // Peeking leaves the length in the buffer, so a message that arrives in pieces is
            // measured afresh at each readyRead until it is complete.
            QByteArray header = socket->peek(sizeof(quint32));
            QDataStream in(header);
            quint32 length = 0;
            in >> length;
            if (length > maxMessageBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof(quint32) + length))
                return;
            socket->read(sizeof(quint32));
            const QString message = QString::fromUtf8(socket->read(length));
            // Answered and flushed before the signal, so that slow slots do not use up the
            // sender's timeout.
            socket->write(&delivered, 1);
            socket->flush();
            emit messageReceived(message);
            if (m_activateOnMessage)
                activateWindow();
        });
    }
}

// Blocks without an event loop, so it can run before exec. False does not prove the message was
// lost: the answer may merely have come too late.
bool SingleInstanceApplication::sendMessage(const QString& message, int timeoutMs)
{
    if (!m_running)
        return false;
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(remaining(timer, timeoutMs)))
        return false;
    const QByteArray bytes = message.toUtf8();
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, which the receiver expects: "hi" becomes 00 00 00
    // 02 68 69.
    out << quint32(bytes.size());
    frame.append(bytes);
    socket.write(frame);
    if (!socket.waitForBytesWritten(remaining(timer, timeoutMs)))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remaining(timer, timeoutMs)))
            return false;
    }
    return socket.read(1) == QByteArray(1, delivered);
}

void SingleInstanceApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    m_activationWindow = window;
    m_activateOnMessage = activateOnMessage;
}

void SingleInstanceApplication::activateWindow()
{
    if (!m_activationWindow)
        return;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->show();
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}
