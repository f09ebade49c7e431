#include "service/SwitchableNetworkAccessManager.h"

#include "service/DisabledNetworkReply.h"
#include "service/LowDelaySockets.h"

#include <QNetworkReply>
#include <QUrl>

namespace {

quint16 portOf(const QUrl& url)
{
    return quint16(url.port(url.scheme() == QLatin1String("http") ? 80 : 443));
}

} // namespace

SwitchableNetworkAccessManager::SwitchableNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    // The signal comes on this thread before the first request's body makes
    // its round trip through it, so even that body leaves at once.
    connect(this, &QNetworkAccessManager::encrypted, this,
            [](QNetworkReply* reply) { LowDelaySockets::setOnConnectionsToPort(portOf(reply->url())); });
}

QNetworkReply* SwitchableNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest& request,
                                                             QIODevice* outgoingData)
{
    if (m_disabled)
        return new DisabledNetworkReply(operation, request, this);
    LowDelaySockets::setOnConnectionsToPort(portOf(request.url()));
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}
