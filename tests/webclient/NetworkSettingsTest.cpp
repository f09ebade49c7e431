#include "WebClientFixture.h"

#include "ConnectProxy.h"
#include "webclient/WebServiceSettings.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QSslCertificate>

namespace kivo::test {
namespace {

// The proxy variables of the environment, put back when the test ends.
class ProxyEnvironment
{
public:
    ProxyEnvironment()
    {
        for (const char* name : names)
            m_saved.insert(name, qgetenv(name));
        for (const char* name : names)
            qunsetenv(name);
    }
    ~ProxyEnvironment()
    {
        for (auto it = m_saved.constBegin(); it != m_saved.constEnd(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
        // Nothing of a test's proxy choice may reach the next test.
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        WebClient::setSavedProxyLoader(nullptr);
    }

private:
    static constexpr const char* names[] = {"http_proxy", "https_proxy", "no_proxy", "all_proxy"};
    QMap<QByteArray, QByteArray> m_saved;
};

class NetworkSettingsTest : public WebClientTest
{
protected:
    void SetUp() override
    {
        WebClientTest::SetUp();
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           home.filePath(QStringLiteral("etc")));
        answerWithBody(WebClient::Login);
        answerWithBody(WebClient::GetUserConfig);
    }

    static void setMachineSetting(const char* key, const QVariant& value)
    {
        QSettings settings(QSettings::SystemScope, QStringLiteral("KivoSOFT"), QStringLiteral("riruDODEVAR"));
        settings.setValue(QLatin1String(key), value);
    }

    // A login through the client; what reached its callback.
    WebOutcome tryLogin()
    {
        client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
        WebOutcome outcome;
        lastReply = post(QStringLiteral("login"), client->defaultRequestData(), WebClient::Login,
                         [&](const KivoWebError& error, const QVariant& value) {
                             ++outcome.calls;
                             outcome.error = error;
                             outcome.value = value;
                         });
        // The handler answers with the body; a failed request is answered as abandoned.
        client->registerReplyHandler(WebClient::Login, [this](QNetworkReply* reply, const QString& body) {
            KivoWebError error;
            WebClient::isNetworkOrJsonError(reply, body, &error,
                                            WebClient::schemaForRequestType(WebClient::Login));
            client->callCallback(reply, error, body);
            return true;
        });
        EXPECT_TRUE(processEventsUntil([&] { return outcome.calls > 0; }, 15000));
        return outcome;
    }

    ProxyEnvironment environment;
    QPointer<QNetworkReply> lastReply;
};

TEST_F(NetworkSettingsTest, ARefusedCertificateIsRecordedAndSignalled)
{
    for (TestCertificates::Kind kind : {TestCertificates::SelfSigned, TestCertificates::WrongHost}) {
        client = std::make_unique<WebClient>(); // a fresh connection meets the new certificate
        client->setWebServerAddress(service.url());
        service.setCertificate(kind);
        QStringList signalled;
        QObject guard; // goes first, and with it the connection to the list above
        QObject::connect(client.get(), &WebClient::sslError, &guard,
                         [&](const QString& text) { signalled << text; });
        const WebOutcome outcome = tryLogin();
        ASSERT_EQ(signalled.size(), 1) << int(kind);
        EXPECT_TRUE(signalled[0].startsWith(QStringLiteral("SSL error for url: ") + service.url() +
                                            QStringLiteral("/services/login\n")))
            << signalled[0].toStdString();
        EXPECT_EQ(outcome.error.status, -int(QNetworkReply::SslHandshakeFailedError));
        EXPECT_EQ(client->lastSslErrorString(), signalled[0]) << "kept after the failed reply";
        EXPECT_EQ(QSslCertificate(client->lastSslErrorCertificate(), QSsl::Pem), service.certificate(kind));
        EXPECT_EQ(service.requestCount(QStringLiteral("login")), 0)
            << "nothing went over the refused connection";
        EXPECT_TRUE(
            LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Got SSL error for id")));
    }

    // The next reply without a network error clears the record.
    client = std::make_unique<WebClient>();
    client->setWebServerAddress(service.url());
    service.setCertificate(TestCertificates::SelfSigned);
    tryLogin();
    ASSERT_FALSE(client->lastSslErrorString().isEmpty());
    service.setCertificate(TestCertificates::Trusted);
    auto* manager = client->findChild<QNetworkAccessManager*>();
    manager->clearConnectionCache();
    EXPECT_EQ(tryLogin().error.status, 200);
    EXPECT_TRUE(client->lastSslErrorString().isEmpty());
    EXPECT_TRUE(client->lastSslErrorCertificate().isEmpty());
}

TEST_F(NetworkSettingsTest, AnIgnoredCertificateErrorIsRecordedButNotSignalled)
{
    service.setCertificate(TestCertificates::SelfSigned);
    client->setIgnoreSslErrors(true);
    int signalled = 0;
    QByteArray recorded;
    QObject guard; // goes first, and with it the connections to the locals above
    QObject::connect(client.get(), &WebClient::sslError, &guard, [&] { ++signalled; });
    auto* manager = client->findChild<QNetworkAccessManager*>();
    // Connected after the client's own slot, so it sees what that slot recorded.
    QObject::connect(
        manager, &QNetworkAccessManager::sslErrors, &guard,
        [&](QNetworkReply*, const QList<QSslError>&) { recorded = client->lastSslErrorCertificate(); });
    const WebOutcome outcome = tryLogin();
    EXPECT_EQ(outcome.error.status, 200) << outcome.error.toString().toStdString();
    EXPECT_EQ(signalled, 0);
    EXPECT_EQ(QSslCertificate(recorded, QSsl::Pem), service.certificate(TestCertificates::SelfSigned));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::SupportLevel, QStringLiteral("Ignoring SSL error because this option is enabled")));

    client->quitSession();
    EXPECT_FALSE(client->ignoresSslErrors()) << "the option holds for one session";
}

TEST_F(NetworkSettingsTest, ARequestGoesThroughAnAuthenticatingProxyWithCredentials)
{
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("proxy-user"), QStringLiteral("proxy-s3cret")));
    client->setNetworkProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(),
                                          QStringLiteral("proxy-user"), QStringLiteral("proxy-s3cret")));
    EXPECT_TRUE(client->isProxyConfigured());
    EXPECT_EQ(tryLogin().error.status, 200);
    EXPECT_EQ(proxy.tunnelCount(), 1);
    EXPECT_EQ(proxy.requests().last().target, QByteArray("127.0.0.1:") + QByteArray::number(service.port()));
    EXPECT_EQ(proxy.requests().last().proxyAuthorization,
              "Basic " + QByteArray("proxy-user:proxy-s3cret").toBase64());
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::SupportLevel, QStringLiteral("Using network proxy: 127.0.0.1:%1").arg(proxy.port())));
    ASSERT_TRUE(QsLogging::Logger::instance().waitForQueuedLines(10000));
    for (const QString& line : capturedLines())
        EXPECT_FALSE(line.contains(QStringLiteral("proxy-s3cret"))) << line.toStdString();
}

TEST_F(NetworkSettingsTest, AProxyWithoutCredentialsAsksThroughTheSignal)
{
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("proxy-user"), QStringLiteral("proxy-s3cret")));
    const QNetworkProxy bare(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port());

    // Nobody answers the question: the request fails as the proxy wants it.
    client->setNetworkProxy(bare);
    WebOutcome refused = tryLogin();
    EXPECT_EQ(refused.error.status, -int(QNetworkReply::ProxyAuthenticationRequiredError));
    EXPECT_EQ(refused.error.message, QStringLiteral("Network error (105)"));
    EXPECT_EQ(proxy.tunnelCount(), 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("login")), 0);

    // The application answers it.
    client = std::make_unique<WebClient>();
    client->setWebServerAddress(service.url());
    client->setNetworkProxy(bare);
    QStringList askedFor;
    QObject guard; // goes first, and with it the connection to the list above
    QObject::connect(client.get(), &WebClient::proxyAuthenticationRequired, &guard,
                     [&](const QNetworkProxy& asking, QAuthenticator* authenticator) {
                         askedFor << asking.hostName();
                         authenticator->setUser(QStringLiteral("proxy-user"));
                         authenticator->setPassword(QStringLiteral("proxy-s3cret"));
                     });
    EXPECT_EQ(tryLogin().error.status, 200);
    EXPECT_EQ(askedFor, QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_EQ(proxy.tunnelCount(), 1);
    EXPECT_EQ(service.requestCount(QStringLiteral("login")), 1);
    ASSERT_TRUE(QsLogging::Logger::instance().waitForQueuedLines(10000));
    for (const QString& line : capturedLines())
        EXPECT_FALSE(line.contains(QStringLiteral("proxy-s3cret"))) << line.toStdString();
}

TEST_F(NetworkSettingsTest, TheSystemProxyComesFromTheEnvironmentUnlessTheMachineSwitchIsOn)
{
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.start());
    qputenv("https_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));
    // A name only the proxy can reach: Qt sends loopback addresses past the system's proxy.
    const QString proxiedUrl = QStringLiteral("https://%1:%2")
                                   .arg(QLatin1String(TestCertificates::ProxiedHostName))
                                   .arg(service.port());
    client->setWebServerAddress(proxiedUrl);

    // No saved choice: the system's settings, read from the environment.
    client->setDefaultProxy();
    EXPECT_TRUE(client->isProxyConfigured());
    EXPECT_EQ(client->networkProxy().type(), QNetworkProxy::DefaultProxy);
    EXPECT_EQ(tryLogin().error.status, 200);
    ASSERT_EQ(proxy.tunnelCount(), 1);
    EXPECT_EQ(proxy.requests().last().target,
              QByteArray(TestCertificates::ProxiedHostName) + ':' + QByteArray::number(service.port()));

    // no_proxy is honoured host by host, as each request asks.
    const QNetworkProxyQuery query{QUrl(proxiedUrl + QStringLiteral("/services/login"))};
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(query).value(0).port(), proxy.port());
    qputenv("no_proxy", QByteArray("localhost,.") + TestCertificates::ProxiedHostName);
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(query).value(0).type(), QNetworkProxy::NoProxy);
    qunsetenv("no_proxy");

    // The administrator's machine-wide switch keeps every proxy out.
    setMachineSetting(WebServiceSettings::DisableNetworkProxyKey, 1);
    client = std::make_unique<WebClient>();
    client->setWebServerAddress(service.url());
    client->setDefaultProxy();
    EXPECT_EQ(client->networkProxy().type(), QNetworkProxy::NoProxy);
    EXPECT_TRUE(client->isProxyConfigured());
    EXPECT_EQ(tryLogin().error.status, 200);
    EXPECT_EQ(proxy.tunnelCount(), 1);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::SupportLevel, QStringLiteral("System wide 'Ignore Windows Proxy' is enabled")));
}

TEST_F(NetworkSettingsTest, TheSavedProxyIsAppliedAgainBeforeALogin)
{
    WebClient::setSavedProxyLoader(
        [] { return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy-a.example.test"), 3128); });
    client->doBeforeFirstRequestInitialization(QStringLiteral("alice@example.test"));
    EXPECT_FALSE(client->isProxyConfigured()) << "nothing applied before a proxy was configured";
    EXPECT_EQ(client->networkProxy().type(), QNetworkProxy::DefaultProxy);

    client->setDefaultProxy();
    EXPECT_EQ(client->networkProxy().hostName(), QStringLiteral("proxy-a.example.test"));
    WebClient::setSavedProxyLoader(
        [] { return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy-b.example.test"), 8080); });
    client->doBeforeFirstRequestInitialization(QStringLiteral("alice@example.test"));
    EXPECT_EQ(client->networkProxy().hostName(), QStringLiteral("proxy-b.example.test"));

    std::unique_ptr<WebClient> copy(client->clone(nullptr));
    EXPECT_EQ(copy->networkProxy(), client->networkProxy());
    EXPECT_TRUE(copy->isProxyConfigured());

    // Setting the proxy it already has changes nothing.
    WebClient fresh;
    fresh.setNetworkProxy(fresh.networkProxy());
    EXPECT_FALSE(fresh.isProxyConfigured());
    fresh.setNetworkProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    EXPECT_TRUE(fresh.isProxyConfigured());
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::SupportLevel, QStringLiteral("Not using network proxy")));
}

TEST_F(NetworkSettingsTest, UseSystemProxyMakesTheEnvironmentsProxyTheApplicationProxy)
{
    qputenv("http_proxy", "http://127.0.0.1:3128");
    WebClient::useSystemProxy();
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(proxy.hostName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(proxy.port(), 3128);
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::SupportLevel, QStringLiteral("Setting system proxy")));
}

TEST_F(NetworkSettingsTest, TheNetworkSwitchKeepsEveryRequestOffTheNetwork)
{
    setMachineSetting("WebService/ProductionServerUrl", QStringLiteral("https://prod.example.test"));
    client->setDisableNetwork(true);
    EXPECT_TRUE(client->isNetworkDisabled());
    EXPECT_EQ(client->webServerUrl(), service.url() + QStringLiteral(".http.disabled"));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel,
                                                QStringLiteral("HTTP traffic is disabled programmatically")));

    client->setWebServerAddress(QStringLiteral("https://other.example.test"));
    EXPECT_EQ(client->webServerUrl(), QStringLiteral("https://other.example.test.http.disabled"));
    client->setWebServerAddress(service.url());
    EXPECT_EQ(client->webServerUrl(), service.url() + QStringLiteral(".http.disabled"));
    client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    EXPECT_EQ(client->webServerUrl(), service.url() + QStringLiteral(".http.disabled")) << "a login keeps it";

    const WebOutcome outcome = tryLogin();
    EXPECT_LT(outcome.error.status, 0) << "a network error";
    EXPECT_EQ(service.requestCount(), 0);

    client->setDisableNetwork(false);
    EXPECT_FALSE(client->isNetworkDisabled());
    EXPECT_EQ(client->webServerUrl(), QStringLiteral("https://prod.example.test"));
    EXPECT_FALSE(client->isWebServerAddressSet());

    client->setDisableNetwork(true);
    client->quitSession();
    EXPECT_FALSE(client->isNetworkDisabled());
    EXPECT_EQ(client->webServerUrl(), QStringLiteral("https://prod.example.test.http.disabled"))
        << "URL kept";
}

} // namespace
} // namespace kivo::test
