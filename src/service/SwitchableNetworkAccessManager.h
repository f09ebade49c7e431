#pragma once

#include <QNetworkAccessManager>

#include <atomic>

// A network access manager with an off switch: while the network is disabled,
// every request it is given, whatever its URL, is answered by a
// DisabledNetworkReply and never leaves the process. Its finished and error
// signals come as for any failed request. Its connections send without
// Nagle's algorithm (see LowDelaySockets.h): each gets TCP_NODELAY when its
// TLS handshake ends, and every connection to a request's port has it before
// the request is handed to Qt's HTTP thread, which also covers a connection
// Qt opened in parallel and finished without a request of its own.
// Every request it sends and every reply it gets pass ReplyGuard's rules, and
// its cookie jar keeps nothing.
class SwitchableNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit SwitchableNetworkAccessManager(QObject* parent = nullptr);

    void setNetworkDisabled(bool disabled) { m_disabled = disabled; }
    bool isNetworkDisabled() const { return m_disabled; }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    std::atomic<bool> m_disabled{false};
};
