#pragma once

#include "api/KivoApiCommand.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// The automation port: listens on 127.0.0.1 only, takes connections only of
// processes of the same user (the socket table names the peer's owner) and
// serves one client at a time (a new connection replaces the old one, and a frame half-read from the
// old one is lost). Frames are cut from the byte stream as they arrive,
// however the stream is split; each complete frame that names a command is
// emitted as apiCommandReceived. A header that is not six digits between
// 000006 and 999999 closes the connection. Nothing of a frame's body is ever
// logged: a LOGIN carries a password. GUI thread only.
class KivoApiServer : public QObject
{
    Q_OBJECT

public:
    // Port 0 lets the system choose one (see serverPort).
    KivoApiServer(int port, QObject* parent = nullptr);
    ~KivoApiServer() override;

    bool isListening() const;
    // The port listened on; 0 when not listening.
    quint16 serverPort() const;
    bool hasClient() const { return !m_client.isNull(); }

    // Writes the command's frame to the client; dropped when none is connected.
    void sendCommand(const KivoApiCommand& command);
    void disconnectClient();

signals:
    void apiCommandReceived(const KivoApiCommand& command);

public slots:
    // Writes a ready frame in UTF-8 when a client is connected and writable.
    void onSendApiServerMessage(const QString& message);
    void onNewConnection();
    void startRead();

private:
    QTcpServer* m_server;
    QPointer<QTcpSocket> m_client;
    int m_port;
    QByteArray m_buffer;
    int m_expectedLength = 0;
};
