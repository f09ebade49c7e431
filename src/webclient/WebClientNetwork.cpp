// The client's network settings: server address, the network switch, TLS
// errors and proxies.
#include "webclient/WebClient.h"

#include "webclient/WebServiceSettings.h"
#include "qslog/QsLog.h"
#include "service/BaseRestClient.h"
#include "service/SwitchableNetworkAccessManager.h"
#include "util/NetworkProxySettings.h"
#include "util/Settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslError>
#include <QThread>
#include <QUrl>

#include <mutex>

namespace {

// Appended to the web server URL while the network is disabled: its host
// name then resolves nowhere and every request fails with a network error.
const char disabledSuffix[] = ".http.disabled";

std::mutex s_proxyLoaderMutex;
std::function<QNetworkProxy()> s_savedProxyLoader;

} // namespace

void WebClient::setWebServerAddress(const QString& address)
{
    m_webServerAddressSet = !address.trimmed().isEmpty();
    m_webServerUrl = m_webServerAddressSet ? address : QString();
    if (m_networkDisabled)
        m_webServerUrl += QLatin1String(disabledSuffix);
}

void WebClient::setDisableNetwork(bool disable)
{
    // Every request goes through the manager, whatever its URL: the switch
    // there keeps them all off the network, the suffix only names it.
    m_accessManager->setNetworkDisabled(disable);
    if (disable) {
        m_networkDisabled = true;
        QLOG_WARN() << "HTTP traffic is disabled programmatically";
        m_webServerUrl += QLatin1String(disabledSuffix);
        // A login must not choose a working server again.
        m_webServerAddressSet = true;
        return;
    }
    m_networkDisabled = false;
    m_webServerUrl = WebServiceSettings::productionServerUrl();
    m_webServerAddressSet = false;
}

// --- TLS errors ---

void WebClient::onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QLOG_ERROR() << "Got SSL error for id" << reply->property(BaseRestClient::RequestIdProperty).toUInt()
                 << "path:" << reply->url().path() << "url:" << reply->url().toString();
    m_lastSslErrorCertificate.clear();
    m_lastSslErrorString = QStringLiteral("SSL error for url: ") + reply->url().toString();
    for (const QSslError& error : errors) {
        const QByteArray pem = error.certificate().toPem();
        QLOG_ERROR() << "SSL error:" << error.errorString() << "for certificate:" << QString::fromLatin1(pem);
        if (m_lastSslErrorCertificate.isEmpty())
            m_lastSslErrorCertificate = pem;
        m_lastSslErrorString += QLatin1Char('\n') + error.errorString();
    }
    if (!m_ignoreSslErrors) {
        // The reply then fails with SslHandshakeFailedError.
        emit sslError(m_lastSslErrorString);
        return;
    }
    QLOG_SUPPO() << "Ignoring SSL error because this option is enabled";
    reply->ignoreSslErrors();
}

// --- proxies ---

void WebClient::setNetworkProxy(const QNetworkProxy& proxy)
{
    if (proxy == m_accessManager->proxy())
        return;
    m_proxyConfigured = true;
    BaseRestClient::logNetworkProxy(proxy);
    m_accessManager->setProxy(proxy);
}

QNetworkProxy WebClient::networkProxy() const
{
    return m_accessManager->proxy();
}

void WebClient::setDefaultProxy()
{
    m_proxyConfigured = true;
    if (Settings::isNetworkProxyDisabledByInstaller()) {
        QLOG_SUPPO() << "System wide 'Ignore Windows Proxy' is enabled";
        setNetworkProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    std::function<QNetworkProxy()> loader;
    {
        std::lock_guard<std::mutex> lock(s_proxyLoaderMutex);
        loader = s_savedProxyLoader;
    }
    setNetworkProxy(loader ? loader() : savedProxy());
}

void WebClient::setSavedProxyLoader(std::function<QNetworkProxy()> loader)
{
    std::lock_guard<std::mutex> lock(s_proxyLoaderMutex);
    s_savedProxyLoader = std::move(loader);
}

QNetworkProxy WebClient::savedProxy()
{
    NetworkProxySettings settings;
    settings.load();
    return settings.toNetworkProxy();
}

void WebClient::useSystemProxy()
{
    const QNetworkProxy proxy =
        NetworkProxySettings::systemProxyFor(QUrl(WebServiceSettings::connectivityProbeUrl()));
    // The default proxy leaves the system configuration to answer request by
    // request; made the application proxy it would replace that configuration.
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        return;
    QLOG_SUPPO() << "Setting system proxy";
    QNetworkProxy::setApplicationProxy(proxy);
}
