#include "service/DisabledNetworkReply.h"

DisabledNetworkReply::DisabledNetworkReply(QNetworkAccessManager::Operation operation,
                                           const QNetworkRequest& request, QObject* parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Open, so readers find an empty body rather than a closed device.
    open(QIODevice::ReadOnly);
    setError(HostNotFoundError, QStringLiteral("Network access is disabled (--disable-network)"));
    setFinished(true);
    // Queued: whoever made the request connects to the reply first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit errorOccurred(error());
            emit finished();
        },
        Qt::QueuedConnection);
}

qint64 DisabledNetworkReply::readData(char*, qint64)
{
    return -1;
}
