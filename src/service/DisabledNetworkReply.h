#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>

// The reply of a request that must not reach the network ("--disable-network"):
// nothing is sent, not even a name look-up. It fails as an unreachable host
// would, with HostNotFoundError, reporting errorOccurred and then finished
// from the event loop, so the requester's usual failure path runs.
class DisabledNetworkReply : public QNetworkReply
{
    Q_OBJECT

public:
    DisabledNetworkReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                         QObject* parent = nullptr);

    void abort() override {}

protected:
    qint64 readData(char* data, qint64 maxSize) override;
};
