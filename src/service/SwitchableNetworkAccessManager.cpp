#include "service/SwitchableNetworkAccessManager.h"

#include "service/DisabledNetworkReply.h"
#include "service/LowDelaySockets.h"
#include "service/ReplyGuard.h"

#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QUrl>

namespace {

quint16 portOf(const QUrl& url)
{
    return quint16(url.port(url.scheme() == QLatin1String("http") ? 80 : 443));
}

// The program reads no cookie: none a server sets is kept or sent back.
class DiscardingCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
};

} // namespace

SwitchableNetworkAccessManager::SwitchableNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    setCookieJar(new DiscardingCookieJar(this));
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
    QNetworkRequest guarded(request);
    ReplyGuard::prepare(guarded);
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, guarded, outgoingData);
    ReplyGuard::attach(reply);
    return reply;
}
