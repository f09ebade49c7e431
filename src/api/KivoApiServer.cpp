#include "api/KivoApiServer.h"

#include "qslog/QsLog.h"
#include "util/platform/LoopbackPeer.h"
#include "util/platform/Processes.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

KivoApiServer::KivoApiServer(int port, QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_port(port)
{
    qRegisterMetaType<KivoApiCommand>();
    connect(m_server, &QTcpServer::newConnection, this, &KivoApiServer::onNewConnection);
    // Loopback only: whoever reaches the port can fill in the login form.
    if (!m_server->listen(QHostAddress::LocalHost, quint16(port)))
        QLOG_WARN() << "The automation port" << port << "cannot be opened:" << m_server->errorString();
}

KivoApiServer::~KivoApiServer()
{
    if (m_client)
        m_client->close();
    m_server->close();
}

bool KivoApiServer::isListening() const
{
    return m_server->isListening();
}

quint16 KivoApiServer::serverPort() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

void KivoApiServer::disconnectClient()
{
    if (m_client) {
        m_client->disconnect(this);
        m_client->close();
        m_client->deleteLater();
        m_client = nullptr;
    }
    m_buffer.clear();
    m_expectedLength = 0;
}

void KivoApiServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Any local user can reach a loopback port; only this user may drive
        // the login form. Refused before the current client is let go.
        uint owner = 0;
        if (!platform::loopbackPeerOwner(m_server->serverPort(), socket->peerPort(), &owner) ||
            owner != platform::currentUserId()) {
            QLOG_WARN() << "An automation connection not of this user was refused";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        disconnectClient();
        m_client = socket;
        connect(socket, &QTcpSocket::readyRead, this, &KivoApiServer::startRead);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_client == socket)
                disconnectClient();
        });
        // Bytes that came with the connection are not announced again.
        if (socket->bytesAvailable() > 0)
            startRead();
    }
}

void KivoApiServer::startRead()
{
    while (m_client && m_client->bytesAvailable() > 0) {
        if (m_expectedLength == 0) {
            if (m_client->bytesAvailable() < KivoApiCommand::HeaderLength)
                return;
            const QByteArray header = m_client->read(KivoApiCommand::HeaderLength);
            if (header.isEmpty()) {
                disconnectClient();
                return;
            }
            bool isNumber = false;
            const int length = header.toInt(&isNumber, 10);
            // Digits only: toInt would take a sign or blanks as well.
            bool digits = header.size() == KivoApiCommand::HeaderLength;
            for (const char c : header)
                digits = digits && c >= '0' && c <= '9';
            if (!isNumber || !digits || length < KivoApiCommand::MinBodyLength ||
                length > KivoApiCommand::MaxBodyLength) {
                // Not the bytes themselves: a stream out of step puts a
                // password's characters where a header should be.
                QLOG_ERROR() << "Invalid message size, the automation client is dropped";
                disconnectClient();
                return;
            }
            m_expectedLength = length;
            continue;
        }
        const QByteArray bytes = m_client->read(m_expectedLength - m_buffer.size());
        if (bytes.isEmpty()) {
            disconnectClient();
            return;
        }
        m_buffer.append(bytes);
        if (m_buffer.size() < m_expectedLength) {
            QLOG_DEBUG() << "not complete message yet";
            continue;
        }
        const int end = m_buffer.indexOf('\0');
        const QString body = QString::fromUtf8(end < 0 ? m_buffer : m_buffer.left(end));
        m_buffer.clear();
        m_expectedLength = 0;
        const KivoApiCommand command = KivoApiCommand::parse(body);
        if (!command.isValid()) {
            QLOG_WARN() << "An automation frame without a command word was ignored";
            continue;
        }
        // A receiver may replace or drop the client; the loop checks it again.
        emit apiCommandReceived(command);
    }
}

void KivoApiServer::sendCommand(const KivoApiCommand& command)
{
    const QString frame = command.toString();
    if (frame.isEmpty()) {
        QLOG_ERROR() << "An automation answer too long to frame was dropped";
        return;
    }
    onSendApiServerMessage(frame);
}

void KivoApiServer::onSendApiServerMessage(const QString& message)
{
    if (!m_client || !m_client->isOpen() || !m_client->isWritable())
        return;
    m_client->write(message.toUtf8());
}
