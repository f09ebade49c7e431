#include "WebClientFixture.h"

#include "ConnectProxy.h"
#include "FileSecret.h"
#include "ProxyEnvironment.h"
#include "util/NetworkProxySettings.h"
#include "util/Settings.h"
#include "webclient/WebServiceSettings.h"

#include <QAuthenticator>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QSslCertificate>

namespace kivo::test {
namespace {

class NetworkSettingsTest : public WebClientTest
{
protected:
    void SetUp() override
    {
        WebClientTest::SetUp();
        answerWithBody(WebClient::Login);
        answerWithBody(WebClient::GetUserConfig);
    }

    void TearDown() override
    {
        WebClient::setSavedProxyLoader(nullptr);
        WebClientTest::TearDown();
    }

    static void setMachineSetting(const char* key, const QVariant& value)
    {
        TempHome::setInstallerValue(QLatin1String(key), value);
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
    setMachineSetting(Settings::InstallerDisableNetworkProxyKey, 1);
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

TEST_F(NetworkSettingsTest, TheSavedProxySettingsCarryARealRequest)
{
    FileSecret secret(home.filePath(QStringLiteral("secret.key")));
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("proxy-user"), QStringLiteral("proxy-s3cret")));
    const QByteArray port = QByteArray::number(proxy.port());
    // The system's proxy, which only the system kind may take.
    qputenv("http_proxy", "http://proxy-user:proxy-s3cret@127.0.0.1:" + port);
    const QByteArray authorization = "Basic " + QByteArray("proxy-user:proxy-s3cret").toBase64();

    const struct
    {
        const char* name;
        NetworkProxySettings saved;
        QNetworkProxy::ProxyType applied;
        int tunnels; // through the proxy, after this row
    } rows[] = {
        {"none", {NetworkProxySettings::NoProxy, "", 0, "", ""}, QNetworkProxy::NoProxy, 0},
        {"system from the environment", {}, QNetworkProxy::HttpProxy, 1},
        {"manual with credentials",
         {NetworkProxySettings::ManualProxy, "127.0.0.1", proxy.port(), "proxy-user", "proxy-s3cret"},
         QNetworkProxy::HttpProxy, 2},
    };
    int logins = 0;
    for (const auto& row : rows) {
        NetworkProxySettings saved = row.saved;
        ASSERT_TRUE(saved.save()) << row.name;
        client = std::make_unique<WebClient>(); // a fresh connection
        client->setWebServerAddress(service.url());
        client->setDefaultProxy();
        EXPECT_EQ(client->networkProxy().type(), row.applied) << row.name;
        EXPECT_EQ(tryLogin().error.status, 200) << row.name;
        EXPECT_EQ(service.requestCount(QStringLiteral("login")), ++logins) << row.name;
        ASSERT_EQ(proxy.tunnelCount(), row.tunnels) << row.name;
        if (row.tunnels > 0) {
            EXPECT_EQ(proxy.requests().last().target, "127.0.0.1:" + QByteArray::number(service.port()));
            EXPECT_EQ(proxy.requests().last().proxyAuthorization, authorization) << row.name;
        }
    }

    QFile file(QSettings().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("proxy-s3cret"));
    ASSERT_TRUE(QsLogging::Logger::instance().waitForQueuedLines(10000));
    for (const QString& line : capturedLines())
        EXPECT_FALSE(line.contains(QStringLiteral("proxy-s3cret"))) << line.toStdString();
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

// Whatever the server or URL, nothing of the switched-off client reaches the
// network: the file server, a download from an absolute URL, kxlib's requests
// to any URL and to the servers each fail through their own callback.
TEST_F(NetworkSettingsTest, WithTheNetworkDisabledNoKindOfRequestLeaves)
{
    client->setDisableNetwork(true);
    client->setFileServerUrl(service.url());
    const QString destination = home.filePath(QStringLiteral("download.bin"));

    WebOutcome file;
    client->downloadAttachment(QStringLiteral("f-1.bin"), destination, 1, false, recordInto(file), nullptr);
    QList<int> failedUrls;
    QObject::connect(client.get(), &WebClient::urlDownloadFailed, [&](int sequence) { failedUrls << sequence; });
    const int urlSequence = client->downloadUrl(service.url() + QStringLiteral("/bytes/10"), destination);
    using KxClient = kx::web::WebClient;
    std::vector<kx::web::KivoWebError> kxErrors;
    const KxClient::ReplyFunction record = [&](const kx::web::KivoWebError& error, const kx::Json&) {
        kxErrors.push_back(error);
    };
    client->getJsonUrl(service.url().toStdString() + "/echo/any", {}, record, {});
    client->postJsonRequestToUrl(service.url().toStdString() + "/echo/any", kx::Json{{"a", 1}}, {}, record, {});
    client->postJsonRequest(KxClient::FileServer, "/services/get_file", kx::Json{{"file_name", "f-1.bin"}}, record,
                            "", "", {});
    ASSERT_TRUE(processEventsUntil(
        [&] { return file.calls > 0 && failedUrls.size() == 1 && kxErrors.size() == 3; }, 15000));
    EXPECT_LT(file.error.status, 0) << file.error.toString().toStdString();
    EXPECT_EQ(failedUrls, QList<int>{urlSequence});
    for (const kx::web::KivoWebError& error : kxErrors)
        EXPECT_EQ(error.networkError(), -int(QNetworkReply::HostNotFoundError)) << error.toString();
    EXPECT_EQ(tryLogin().error.status, -int(QNetworkReply::HostNotFoundError));
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_EQ(service.requestCount(), 0);
    EXPECT_EQ(client->outstandingRequestCount(), 0);

    // Switched on again, the same calls go out.
    client->setDisableNetwork(false);
    client->setWebServerAddress(service.url());
    kxErrors.clear();
    client->getJsonUrl(service.url().toStdString() + "/echo/any", {}, record, {});
    ASSERT_TRUE(processEventsUntil([&] { return kxErrors.size() == 1; }, 15000));
    EXPECT_TRUE(kxErrors[0].isSuccess());
    EXPECT_EQ(service.requestCount(), 1);
}

} // namespace
} // namespace kivo::test
