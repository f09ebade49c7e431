/*
 * Runs a WebClient against the local test service and checks both ends: the requests and state the
 * service holds, and the callbacks, signals and log lines the client produces. A typical test
 * registers a reply handler, logs in through the fixture, posts a request and processes events
 * until the outcome is recorded, since replies arrive through the event loop. Faults are queued on
 * the service before the request they are meant for, and held answers let a test fix the order in
 * which a reply, a logout or a deletion happens. The tests of server choice and of the incident
 * account use a second fixture that redirects the system-wide settings into the test's home
 * directory.
 */
#include "WebClientFixture.h"

#include "OpenSslCli.h"
#include "webclient/WebClient.h"
#include "webclient/WebServiceSettings.h"
#include "qslog/QsLog.h"
#include "util/LogUtil.h"
#include "util/MachineId.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace kivo::test {
namespace {

// Compares a request sent before the API key is known with one sent after. The fixture's logIn
// sets the key from the login's answer, so the login itself leaves without an Authorization header
// and get_user_config carries one.
TEST_F(WebClientTest, RequestsCarryTheEnvelopeAndTheKeyOnlyOnceThereIsOne)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    const HttpRequest login = service.requests(QStringLiteral("login")).value(0);
    EXPECT_TRUE(login.envelopeValid);
    EXPECT_EQ(login.data.value(QStringLiteral("username")).toString(), QStringLiteral("alice@example.test"));
    // The password travels as Base64 of its bytes: the ten characters of "Alice-pw-1" become
    // sixteen, with two "=" as padding.
    EXPECT_EQ(login.data.value(QStringLiteral("password")).toString(), QStringLiteral("QWrmX0GvnJqrNI=="));
    EXPECT_EQ(login.data.value(QStringLiteral("device_uuid")).toString(), MachineId::id());
    EXPECT_FALSE(MachineId::id().isEmpty());
    EXPECT_EQ(login.header("User-Agent"), QByteArray("kivo 2.0.0"));
    EXPECT_EQ(login.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(login.header("Accept"), QByteArray("application/json"));
    EXPECT_TRUE(login.header("Authorization").isNull()) << "no key before login";

    answerWithBody(WebClient::GetUserConfig);
    WebOutcome config;
    post(QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig,
         recordInto(config));
    ASSERT_TRUE(processEventsUntil([&] { return config.calls > 0; }, 15000));
    const HttpRequest request = service.requests(QStringLiteral("get_user_config")).value(0);
    EXPECT_EQ(request.header("Authorization"), "Basic " + client->apiKey().toUtf8())
        << "the key as the server gave it";
    EXPECT_EQ(request.header("User-Agent"), QByteArray("kivo 2.0.0"));
    EXPECT_EQ(dataOf(config.value.toString())
                  .value(QStringLiteral("user"))
                  .toMap()
                  .value(QStringLiteral("kivo_id")),
              QStringLiteral("u100"))
        << "the service took the key";
    // The reply carries a time in milliseconds, beyond 32 bits: the envelope check still passes.
    EXPECT_GT(dataOf(config.value.toString()).value(QStringLiteral("server_time")).toLongLong(), qint64(1)
                                                                                                     << 32);
    // A failed envelope check is reported in the log, so the absence of that line is what shows
    // that the check passed.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Invalid JSON message received")));
    EXPECT_EQ(config.error.status, 200);
}

// The bytes the service has always received for a Latin-1 password stay the
// same; UTF-8 only where Latin-1 would have turned letters into "?".
TEST_F(WebClientTest, TheWebPasswordIsLatin1WhereItCanBeAndUtf8BeyondIt)
{
    // In Latin-1 "päss" is the bytes 70 E4 73 73, hence "cORzcw=="; in UTF-8 the ä would take two
    // bytes. The euro sign has no Latin-1 form, so "€uro" goes as UTF-8 and must not come out as
    // "P3Vybw==", which belongs to the different password "?uro". The row ending in "/+k=" pins
    // the standard Base64 alphabet with "/" and "+".
    const struct
    {
        QString password;
        QByteArray base64;
    } cases[] = {
        {QStringLiteral("plain"), "cGxhaW4="},
        {QStringLiteral("p\u00e4ss"), "cORzcw=="},
        {QStringLiteral("Gr\u00fc\u00dfe-2024"), "R3L832UtMjAyNA=="},
        {QStringLiteral("\u00ff\u00e9"), "/+k="},
        {QStringLiteral("\u20acuro"), "4oKsdXJv"},
        {QStringLiteral("?uro"), "P3Vybw=="},
        {QStringLiteral("\u5bc6\u7801"), "5a+G56CB"},
    };
    for (const auto& c : cases) {
        UserCredentials credentials;
        credentials.password = c.password;
        EXPECT_EQ(credentials.passwordWeb().toLatin1(), c.base64) << c.password.toStdString();
    }

    // The service reads the password by the same rule: users with a Latin-1
    // accented password and with one beyond Latin-1 both log in.
    for (const QString& password : {QStringLiteral("Gr\u00fc\u00dfe-2024"), QStringLiteral("\u20ac-\u5bc6\u7801")}) {
        SCOPED_TRACE(password.toStdString());
        // The account's password is changed in the service before the login, which then succeeds
        // only if the service decodes the sent bytes to this same text.
        service.withState(
            [&](ServiceState& state) { state.userById(QStringLiteral("u101"))->password = password; });
        EXPECT_TRUE(logIn(QStringLiteral("bob@example.test"), password));
        // Both rounds log in to the same service, so its list of login requests grows; last()
        // picks the one of this round.
        const QByteArray sent = QByteArray::fromBase64(
            service.requests(QStringLiteral("login")).last().data.value(QStringLiteral("password")).toString().toLatin1());
        EXPECT_EQ(sent, password == QStringLiteral("Gr\u00fc\u00dfe-2024") ? password.toLatin1() : password.toUtf8());
    }
}

// Takes the expected digest from the openssl program rather than from Qt, so the client's result
// is checked against a separate implementation. The empty password is included because MD5 gives a
// digest for empty input as well.
TEST_F(WebClientTest, TheSipPasswordIsTheFirst25HexDigitsOfTheMd5)
{
    for (const QString& password : {QStringLiteral("Alice-pw-1"), QStringLiteral("p\u00e4ss"),
                                    QStringLiteral("\u5bc6\u7801"), QString()}) {
        const QString path = home.filePath(QStringLiteral("password.txt"));
        // The file holds the UTF-8 bytes, so the digest is expected over UTF-8 for "päss" too.
        // That differs from passwordWeb, which sends the same password as Latin-1; the two
        // encodings must not be merged.
        ASSERT_TRUE(writeFile(path, password.toUtf8()));
        const CliResult digest =
            openssl({QStringLiteral("dgst"), QStringLiteral("-md5"), QStringLiteral("-r"), path});
        ASSERT_TRUE(digest.succeeded()) << digest.err.constData();
        // With -r openssl prints the digest before the file name. An MD5 digest is 128 bits, or 32
        // hex digits, of which the SIP password keeps the first 25 and md5digest returns the
        // whole.
        const QString expected = QString::fromLatin1(digest.out.left(32));
        UserCredentials credentials;
        credentials.password = password;
        EXPECT_EQ(credentials.passwordSip(), expected.left(25)) << password.toStdString();
        EXPECT_EQ(WebClient::md5digest(password), expected) << password.toStdString();
    }
}

TEST_F(WebClientTest, ACallbackWhoseContextIsGoneIsNotCalledAndItsRecordIsFreed)
{
    answerWithBody(WebClient::GetUserConfig);
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    service.addFault(QStringLiteral("get_user_config"), Fault::hold());
    // The callback captures a copy of this pointer. Once the test drops its own copy below, the
    // callback is the last owner, so the weak pointer expires exactly when the client destroys the
    // callback.
    auto sentinel = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = sentinel;
    int calls = 0;
    auto* context = new QObject();
    post(
        QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig,
        [&calls, sentinel](const KivoWebError&, const QVariant&) { ++calls; }, context);
    sentinel.reset();
    // The context is deleted only after the service has the request. The answer is then still held
    // back, so the reply is certain to arrive when the context no longer exists.
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(QStringLiteral("get_user_config")) == 1; }));
    delete context;
    EXPECT_EQ(service.releaseHeld(QStringLiteral("get_user_config")), 1);
    ASSERT_TRUE(waitUntilIdle());
    // The reply's handler still runs and calls callCallback; only the caller's function is
    // skipped. Dropping the context does not cancel the request.
    EXPECT_EQ(handled[WebClient::GetUserConfig], 1);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(watch.expired()) << "the record and its callback were released";
}

TEST_F(WebClientTest, ACallbackAnsweredFromAPoolThreadRunsOnTheGuiThread)
{
    // Returning false keeps the client from releasing the reply when the handler returns, because
    // the pool job still needs it. The job must answer the callback first and clean up second, as
    // callCallback takes the reply as its argument. The fixture's own handler returns true and
    // leaves the release to the client.
    client->registerReplyHandler(WebClient::GetUserConfig, [this](QNetworkReply* reply, const QString& body) {
        QThreadPool::globalInstance()->start([this, reply, body] {
            client->callCallback(reply, KivoWebError(), body);
            client->cleanupReply(reply);
        });
        return false; // the job releases the reply
    });
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    WebOutcome outcome;
    QPointer<QNetworkReply> reply = post(QStringLiteral("get_user_config"), client->defaultRequestData(),
                                         WebClient::GetUserConfig, recordInto(outcome));
    ASSERT_TRUE(processEventsUntil([&] { return outcome.calls > 0; }, 15000));
    // The callback may run on the GUI thread before the job has finished, so the release is
    // awaited separately. A QPointer turns null when its object is deleted, which is what this
    // waits for.
    ASSERT_TRUE(processEventsUntil([&] { return !reply; }, 15000)) << "the job released the reply";
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.thread, QThread::currentThreadId());
    EXPECT_FALSE(outcome.value.toString().isEmpty());
}

TEST_F(WebClientTest, AfterLogoutOnlyTheLogoutReplyIsHandled)
{
    answerWithBody(WebClient::GetUserConfig);
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    int loggedOut = 0;
    QObject::connect(client.get(), &WebClient::loggedOut, [&] { ++loggedOut; });

    // A held configuration request does not keep the logout waiting, unlike the user's own changes
    // in the next two tests. The logout can therefore finish while this reply is still
    // outstanding.
    service.addFault(QStringLiteral("get_user_config"), Fault::hold());
    WebOutcome late;
    QPointer<QNetworkReply> lateReply = post(QStringLiteral("get_user_config"), client->defaultRequestData(),
                                             WebClient::GetUserConfig, recordInto(late));
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(QStringLiteral("get_user_config")) == 1; }));

    client->logout();
    EXPECT_TRUE(client->isLogoutInProgress());
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut == 1; }, 15000));
    const HttpRequest logout = service.requests(QStringLiteral("logout")).value(0);
    // The logout names the machine as "uuid", where the login uses "device_uuid" for the same
    // MachineId. It also still carries the API key, so the key has to be present when this request
    // is built.
    EXPECT_EQ(logout.data.value(QStringLiteral("uuid")).toString(), MachineId::id());
    EXPECT_EQ(logout.data.value(QStringLiteral("kivo_id")).toString(), QStringLiteral("u100"));
    EXPECT_FALSE(logout.data.contains(QStringLiteral("device_uuid")));
    EXPECT_FALSE(logout.header("Authorization").isNull());

    // The answer is let go only after loggedOut, which makes it a late one. Both the callback and
    // the deletion of the reply are awaited, so an ignored reply is shown to be freed as well.
    service.releaseHeld(QStringLiteral("get_user_config"));
    ASSERT_TRUE(processEventsUntil([&] { return late.calls > 0 && !lateReply; }, 15000));
    EXPECT_EQ(handled[WebClient::GetUserConfig], 0) << "the late reply reached no handler";
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("Ignoring reply for request type: 3 because logout is already in progress")));
    EXPECT_EQ(late.calls, 1) << "its caller is not left waiting";
    // A network error is passed on as its negated Qt code, here -5, while HTTP codes such as 200
    // stay positive. The sign keeps the two ranges apart in one status field.
    EXPECT_EQ(late.error.status, -int(QNetworkReply::OperationCanceledError));

    client->doBeforeFirstRequestInitialization(QStringLiteral("alice@example.test"));
    EXPECT_FALSE(client->isLogoutInProgress()) << "a new login starts afresh";
}

// What the user changed goes under the session she changed it in: a change
// under way and one a window sends when it hears of the logout are answered
// before the logout request leaves, so the service takes both.
TEST_F(WebClientTest, ALogoutGoesOnceTheUsersChangesUnderWayAreAnswered)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    int loggedOut = 0;
    QObject::connect(client.get(), &WebClient::loggedOut, [&] { ++loggedOut; });
    QStringList presenceAnswers;
    QObject::connect(client.get(), &WebClient::setPresenceStatusFinished,
                     [&](const QString& error) { presenceAnswers << error; });
    service.addFault(QStringLiteral("set_presence_status"), Fault::hold());
    client->setPresenceStatus(KivoUser::Away, QStringLiteral("Back at 3"), QString(), true);
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(QStringLiteral("set_presence_status")) == 1; }));
    WebOutcome escalated;
    // This stands for a window that saves its contents when it hears of the logout. The change is
    // sent after logout() was called, yet it must still be accepted and waited for, although a
    // logout is already in progress.
    QObject::connect(client.get(), &WebClient::loggingOut, [&] {
        WebClient::EscalatedCallSettings settings;
        settings.escalationNumber = QStringLiteral("+1 555 0199");
        client->updateEscalatedCallNotifyInfo(settings, recordInto(escalated));
    });

    client->logout();
    EXPECT_TRUE(client->isLogoutInProgress());
    // The change sent from the signal is answered while the presence is still held. The zero
    // logout requests checked next show that one answered change is not enough: the logout waits
    // for the remaining one too.
    ASSERT_TRUE(processEventsUntil([&] { return escalated.calls > 0; }, 15000));
    EXPECT_FALSE(escalated.error.isError()) << escalated.error.toString().toStdString();
    EXPECT_EQ(service.requestCount(QStringLiteral("logout")), 0)
        << "the logout went before the presence's answer";
    EXPECT_EQ(service.releaseHeld(QStringLiteral("set_presence_status")), 1);
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut == 1; }, 15000));
    // One answer with an empty error text means that the change succeeded and was reported once.
    EXPECT_EQ(presenceAnswers, QStringList{QString()});
    service.withState([&](ServiceState& state) {
        const TestUser* alice = state.userById(QStringLiteral("u100"));
        EXPECT_EQ(alice->presenceStatus, int(KivoUser::Away));
        EXPECT_EQ(alice->presenceMessage, QStringLiteral("Back at 3"));
        EXPECT_EQ(alice->escalatedCallNotifyInfo.value(QStringLiteral("escalation_number")).toString(),
                  QStringLiteral("+1 555 0199"));
        // With the changes stored and no session left, the service must have taken the changes
        // before the logout closed the session they were sent under.
        EXPECT_EQ(state.sessionCount(), 0);
    });
}

// A change the service never answers holds the logout back only so long:
// the session is closed all the same, and the late answer is ignored.
TEST_F(WebClientTest, AChangeLeftUnansweredHoldsTheLogoutBackOnlySoLong)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    int loggedOut = 0;
    QObject::connect(client.get(), &WebClient::loggedOut, [&] { ++loggedOut; });
    service.addFault(QStringLiteral("update_escalated_callnotify_info"), Fault::hold());
    WebOutcome escalated;
    client->updateEscalatedCallNotifyInfo(WebClient::EscalatedCallSettings(), recordInto(escalated));
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("update_escalated_callnotify_info")) == 1; }));

    // The second call comes while the first logout is still waiting for the change. It must not
    // send a logout of its own, which the request count of 1 below checks.
    client->logout();
    client->logout();
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut == 1; }, 15000));
    EXPECT_EQ(service.requestCount(QStringLiteral("logout")), 1);
    // When the waiting time runs out the change's callback is left alone rather than answered
    // early. It gets its one call, with an error, when the late reply comes in and is ignored
    // because of the logout.
    EXPECT_EQ(escalated.calls, 0) << "answered before the service did";
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel,
                                                QStringLiteral("changes of the user unanswered")));
    service.releaseHeld(QStringLiteral("update_escalated_callnotify_info"));
    ASSERT_TRUE(processEventsUntil([&] { return escalated.calls > 0; }, 15000));
    EXPECT_EQ(escalated.calls, 1);
    EXPECT_TRUE(escalated.error.isError());
}

TEST_F(WebClientTest, PutSendsItsBodyDeleteNoneAndOtherMethodsNothing)
{
    const QString json = QStringLiteral(R"({"Message":{"Data":{"k":"v"}}})");
    client->postJsonRequestToUrl(service.url() + QStringLiteral("/echo/put"), json, {}, true,
                                 WebClient::Undefined, WebClient::Put);
    client->postJsonRequestToUrl(service.url() + QStringLiteral("/echo/delete"), json, {{"X-Extra", "1"}},
                                 false, WebClient::DeleteQuickMessages, WebClient::Delete);
    // An unsupported method returns a null reply, so code that passes the result on has to expect
    // null. Nothing is sent and no request is left outstanding, or waitUntilIdle below would not
    // succeed.
    EXPECT_EQ(client->postJsonRequestToUrl(service.url() + QStringLiteral("/echo/get"), json, {}, true,
                                           WebClient::Undefined, WebClient::Get),
              nullptr);
    ASSERT_TRUE(waitUntilIdle());

    const HttpRequest put = service.requests(QStringLiteral("/echo/put")).value(0);
    EXPECT_EQ(put.method, QByteArray("PUT"));
    EXPECT_EQ(put.body, json.toUtf8());
    const HttpRequest deleted = service.requests(QStringLiteral("/echo/delete")).value(0);
    EXPECT_EQ(deleted.method, QByteArray("DELETE"));
    EXPECT_TRUE(deleted.body.isEmpty());
    EXPECT_EQ(deleted.header("X-Extra"), QByteArray("1"));
    EXPECT_NE(deleted.header("User-Agent"), QByteArray("kivo 2.0.0"))
        << "no common headers when not asked for";
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/get")), 0);

    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::FatalLevel, QStringLiteral("Unsupported HttpMethod: 0")));
    // Kind 0 asks for no reply handling (the web request tool's requests).
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("not supported RequestType: 0")))
        << "a reply nobody reads is released without a word";
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("not supported RequestType: 34")))
        << "a reply nobody reads is released without a word";
}

TEST_F(WebClientTest, RedirectsAreNotFollowedAndCertificatesAreVerified)
{
    QList<int> errors;
    QList<int> statuses;
    // The handler reads the error and the status from the reply itself, so the requests here are
    // posted without a callback. The status 307 and the untouched target show that the redirect
    // was reported and not followed.
    client->registerReplyHandler(WebClient::GetUserConfig, [&](QNetworkReply* reply, const QString&) {
        errors << int(reply->error());
        statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return true;
    });
    client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    client->setApiKey(QStringLiteral("a2V5"));
    service.addFault(QStringLiteral("get_user_config"),
                     Fault::redirect(307, service.url(QStringLiteral("/echo/elsewhere")).toString()));
    post(QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return statuses.size() == 1; }, 15000));
    EXPECT_EQ(statuses[0], 307);
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/elsewhere")), 0);

    // A new client's connection is made afresh and meets the new certificate.
    client = std::make_unique<WebClient>();
    client->setWebServerAddress(service.url());
    // Handlers and the server address belong to one client, so both are set again on the new one.
    // This handler records no status, as a failed handshake yields no HTTP answer; its error lands
    // in the second place, after the redirect's.
    client->registerReplyHandler(WebClient::GetUserConfig, [&](QNetworkReply* reply, const QString&) {
        errors << int(reply->error());
        return true;
    });
    service.setCertificate(TestCertificates::SelfSigned);
    post(QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return errors.size() == 2; }, 15000));
    EXPECT_EQ(errors[1], int(QNetworkReply::SslHandshakeFailedError));
}

TEST_F(WebClientTest, AReplyWithoutARecordedTypeIsReleased)
{
    // Sending through the client's own network manager bypasses postJsonRequest, so no request
    // type is recorded for the reply. The client still sees it finish, logs the error and has to
    // delete it, as no handler will.
    auto* manager = client->findChild<QNetworkAccessManager*>();
    ASSERT_TRUE(manager);
    QPointer<QNetworkReply> stray = manager->get(QNetworkRequest(service.url(QStringLiteral("/echo/stray"))));
    ASSERT_TRUE(processEventsUntil([&] { return !stray; }, 15000));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Internal error, reply not found in requestTypeMap id")));
}

TEST_F(WebClientTest, OutstandingCallbacksAreAnsweredWhenTheClientGoes)
{
    answerWithBody(WebClient::GetUserConfig);
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    service.addFault(QStringLiteral("get_user_config"), Fault::silence());
    WebOutcome outcome;
    post(QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig,
         recordInto(outcome));
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(QStringLiteral("get_user_config")) == 1; }));
    // The client is destroyed with the request still open. The count is checked without processing
    // events in between, so the callback must run inside the destructor; the short wait afterwards
    // shows that it is not called a second time.
    client.reset();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.status, -int(QNetworkReply::OperationCanceledError));
    EXPECT_FALSE(outcome.error.message.isEmpty());
    processEventsFor(50);
    EXPECT_EQ(outcome.calls, 1);
}

TEST_F(WebClientTest, NoSecretReachesTheLogsAfterALogin)
{
    const QString logDir = home.filePath(QStringLiteral("logs"));
    // The log file and the log database are opened before the login, so the request that carries
    // the password is among those searched.
    LogUtil::setLogDir(logDir);
    LogUtil::openLogFile();
    openLogDatabase();

    const QString password = QStringLiteral("S3cret-\u00e4-pw");
    service.withState(
        [&](ServiceState& state) { state.userById(QStringLiteral("u100"))->password = password; });
    answerWithBody(WebClient::GetUserConfig);
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), password));
    const QString apiKey = client->apiKey();
    WebOutcome config;
    post(QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig,
         recordInto(config));
    ASSERT_TRUE(processEventsUntil([&] { return config.calls > 0; }, 15000));
    // The fault is queued after the first configuration request was answered, so it meets the
    // second one. It is an error within the JSON: the HTTP status stays 200, and the code 103 is
    // found in the body.
    service.addFault(QStringLiteral("get_user_config"),
                     Fault::jsonError(103, QStringLiteral("No longer a member")));
    WebOutcome refused;
    post(QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig,
         recordInto(refused));
    ASSERT_TRUE(processEventsUntil([&] { return refused.calls > 0; }, 15000));
    // The logout's reply clears the credentials.
    const QString passwordWeb = client->credentials().passwordWeb();
    client->logout();
    ASSERT_TRUE(waitUntilIdle());
    // Log lines are queued and written later. Without waiting and flushing, the file could lack
    // the last lines, and a secret in them would go unnoticed.
    ASSERT_TRUE(QsLogging::Logger::instance().waitForQueuedLines(10000));
    QsLogging::Logger::instance().flush();

    // Searches for the password as typed, in its Base64 form and for the API key, since a request
    // can hold the password in encoded form without its plain text.
    const QStringList secrets{password, passwordWeb, apiKey};
    QFile supportLog(QDir(logDir).filePath(QStringLiteral("support.log")));
    ASSERT_TRUE(supportLog.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(supportLog.readAll());
    EXPECT_TRUE(logText.contains(QStringLiteral("Web request id:"))) << "the requests were logged";
    for (const QString& secret : secrets)
        EXPECT_FALSE(logText.contains(secret)) << secret.toStdString();

    const std::vector<kx::WebLogRecord> rows = webLogRows();
    // The rows are in the order of sending: 0 is the login, 1 the accepted configuration, 2 the
    // refused one and 3 the logout. The checks by index below depend on it.
    ASSERT_EQ(rows.size(), 4u) << "login, two configurations and logout";
    for (const kx::WebLogRecord& row : rows) {
        const QString text = QString::fromStdString(row.url + row.request + row.response);
        for (const QString& secret : secrets)
            EXPECT_FALSE(text.contains(secret))
                << secret.toStdString() << " in " << row.request << row.response;
        EXPECT_EQ(row.response_code, 200);
    }
    EXPECT_TRUE(
        QString::fromStdString(rows[1].request).contains(QStringLiteral("Authorization: Basic [masked]")));
    EXPECT_EQ(rows[2].json_error, 103) << "the service's error code is kept with its request";
    EXPECT_EQ(rows[1].json_error, 0);
}

TEST_F(WebClientTest, TheRequestSequenceIsSharedByAllClients)
{
    WebClient other;
    // The counter is static and belongs to the class, so numbers do not repeat between this client
    // and the fixture's. Two calls in a row differ by exactly one, and the numbers are above 0.
    const int first = WebClient::nextRequestSequenceNumber();
    const int second = WebClient::nextRequestSequenceNumber();
    EXPECT_EQ(second, first + 1);
    EXPECT_GT(first, 0);
}

class WebClientSettingsTest : public WebClientTest
{
protected:
    void SetUp() override
    {
        WebClientTest::SetUp();
        // QSettings::setPath affects only settings objects made afterwards, so it runs here before
        // a test configures or reads a value. It keeps the machine's own system-wide settings out
        // of the tests.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           home.filePath(QStringLiteral("etc")));
    }

    static void configure(const QString& key, const QString& value)
    {
        // The object lives for this one call, and its destructor writes the value out, so the
        // client finds it when it reads the settings next. The key is formed as group, slash and
        // name, as in "WebService/StagingServerUrl".
        QSettings settings(QSettings::SystemScope, QStringLiteral("KivoSOFT"), QStringLiteral("riruDODEVAR"));
        settings.setValue(QLatin1String(WebServiceSettings::Group) + QLatin1Char('/') + key, value);
    }

    static void configureServers()
    {
        configure(QLatin1String(WebServiceSettings::ProductionServerUrlKey),
                  QStringLiteral("https://prod.example"));
        configure(QLatin1String(WebServiceSettings::StagingServerUrlKey),
                  QStringLiteral("https://staging.example"));
        configure(QLatin1String(WebServiceSettings::TestServerHostSuffixKey),
                  QStringLiteral(".test.example"));
    }
};

TEST_F(WebClientSettingsTest, TheServerIsChosenByUserName)
{
    configureServers();
    const struct
    {
        const char* userId;
        QString url;
    } cases[] = {
        {"ann@clinic.demo", QStringLiteral("https://staging.example")},
        {"ann@clinic.dev", QStringLiteral("https://staging.example")},
        {"ann@clinic.test", QStringLiteral("https://staging.example")},
        {"ann@clinic.btest", QStringLiteral("https://b.test.example")},
        {"ann@clinic.BTEST", QStringLiteral("https://B.test.example")},
        {"ann@clinic.TEST", QStringLiteral("https://prod.example")},
        {"ann@clinic.com", QStringLiteral("https://prod.example")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebClient::serverUrlForUserId(QString::fromLatin1(c.userId)), c.url) << c.userId;

    WebClient chooser;
    chooser.setCredentials(QStringLiteral("ann@clinic.dev"), QStringLiteral("pw"));
    EXPECT_EQ(chooser.webServerUrl(), QStringLiteral("https://staging.example"));
    EXPECT_EQ(chooser.userInfo().ownUser.email, QStringLiteral("ann@clinic.dev"));
    // An address set by hand wins over the choice by user name, both in setCredentials and before
    // the first request. Setting a blank one, here two spaces, removes it, and the next
    // initialization chooses by name again.
    chooser.setWebServerAddress(QStringLiteral("https://fixed.example"));
    chooser.setCredentials(QStringLiteral("ann@clinic.com"), QStringLiteral("pw"));
    chooser.doBeforeFirstRequestInitialization(QStringLiteral("ann@clinic.com"));
    EXPECT_EQ(chooser.webServerUrl(), QStringLiteral("https://fixed.example")) << "an address set stays";
    chooser.setWebServerAddress(QStringLiteral("  "));
    EXPECT_FALSE(chooser.isWebServerAddressSet());
    chooser.doBeforeFirstRequestInitialization(QStringLiteral("ann@clinic.com"));
    EXPECT_EQ(chooser.webServerUrl(), QStringLiteral("https://prod.example"));
    EXPECT_EQ(chooser.applicationDownloadUrl(), QStringLiteral("https://prod.example/downloads/pc"));
}

// A server the deployment does not configure is named with its kind and the
// account that signs in to it, never left as a blank address; a request that
// had no server to go to says so rather than "Protocol "" is unknown".
TEST_F(WebClientSettingsTest, AServerTheDeploymentLacksIsNamedWithItsKindAndTheAccount)
{
    const auto text = [](const QString& kind, const QString& account, const char* key) {
        return QStringLiteral("No %1 is configured%2 (the installer's setting \"WebService/%3\").")
            .arg(kind, account.isEmpty() ? QString() : QStringLiteral(" for the account ") + account,
                 QLatin1String(key));
    };
    const struct
    {
        const char* userId;
        QString missing;
    } cases[] = {
        {"ann@clinic.test",
         text(QStringLiteral("staging server"), QStringLiteral("ann@clinic.test"), "StagingServerUrl")},
        {"ann@clinic.demo",
         text(QStringLiteral("staging server"), QStringLiteral("ann@clinic.demo"), "StagingServerUrl")},
        {"ann@clinic.BTEST", text(QStringLiteral("test server \"B\""), QStringLiteral("ann@clinic.BTEST"),
                                  "TestServerHostSuffix")},
        {"ann@clinic.com",
         text(QStringLiteral("production server"), QStringLiteral("ann@clinic.com"), "ProductionServerUrl")},
        {"", text(QStringLiteral("production server"), QString(), "ProductionServerUrl")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userId);
        // No server has been configured at this point, so an empty url comes with the text that
        // explains it. When a server is found, the text is empty instead, as checked below for the
        // staging server.
        const WebClient::ServerChoice choice =
            WebClient::serverChoiceForUserId(QString::fromLatin1(c.userId));
        EXPECT_TRUE(choice.url.isEmpty()) << choice.url.toStdString();
        EXPECT_EQ(choice.missing, c.missing);
    }
    // The letter's server needs its suffix; the staging server alone does not serve production.
    configure(QLatin1String(WebServiceSettings::StagingServerUrlKey),
              QStringLiteral("https://staging.example"));
    EXPECT_EQ(WebClient::serverChoiceForUserId(QStringLiteral("ann@clinic.test")).url,
              QStringLiteral("https://staging.example"));
    EXPECT_TRUE(WebClient::serverChoiceForUserId(QStringLiteral("ann@clinic.test")).missing.isEmpty());
    EXPECT_EQ(WebClient::serverChoiceForUserId(QStringLiteral("ann@clinic.btest")).url, QString())
        << "not https://b";

    // A request without a server: the reset's answer names what is missing.
    WebClient client;
    QList<std::pair<bool, QString>> finished;
    QObject::connect(&client, &WebClient::passwordResetFinished, [&](bool success, const QString& message) {
        finished.append({success, message});
    });
    client.resetPassword(QStringLiteral("ann@clinic.com"));
    ASSERT_TRUE(processEventsUntil([&] { return finished.size() == 1; }, 10000));
    EXPECT_FALSE(finished.first().first);
    EXPECT_EQ(finished.first().second, text(QStringLiteral("production server"),
                                            QStringLiteral("ann@clinic.com"), "ProductionServerUrl"));
}

TEST_F(WebClientSettingsTest, TheIncidentAccountComesFromTheDeploymentsSettings)
{
    WebClient reporter;
    reporter.setWebServerAddress(service.url());
    reporter.ensureCredentials();
    EXPECT_FALSE(reporter.areCredentialsSet()) << "nothing built in";
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("No incident account")));

    configure(QLatin1String(WebServiceSettings::IncidentAccountEmailKey),
              QStringLiteral("incidents@example.test"));
    configure(QLatin1String(WebServiceSettings::IncidentAccountPasswordKey),
              QStringLiteral("from-the-installer"));
    // A user name with an empty password does not count as credentials, so ensureCredentials
    // replaces both with the incident account. The complete pair set further down is left as it
    // is.
    reporter.setCredentials(QStringLiteral("someone@example.test"), QString());
    reporter.ensureCredentials();
    EXPECT_EQ(reporter.credentials().userName, QStringLiteral("incidents@example.test"));
    EXPECT_EQ(reporter.credentials().password, QStringLiteral("from-the-installer"));

    reporter.setCredentials(QStringLiteral("me@example.test"), QStringLiteral("mine"));
    reporter.ensureCredentials();
    EXPECT_EQ(reporter.credentials().userName, QStringLiteral("me@example.test")) << "a user's own stay";
}

TEST_F(WebClientTest, CloneAndQuitSession)
{
    client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("pw"));
    client->setKivoId(QStringLiteral("u100"));
    client->setApiKey(QStringLiteral("key"));
    client->setFileServerUrl(QStringLiteral("https://files.example"));
    // The copy takes over the session and the fact that the address was set by hand, so it will
    // not choose another server by user name.
    std::unique_ptr<WebClient> copy(client->clone(nullptr));
    EXPECT_EQ(copy->webServerUrl(), service.url());
    EXPECT_TRUE(copy->isWebServerAddressSet());
    EXPECT_EQ(copy->apiKey(), QStringLiteral("key"));
    EXPECT_EQ(copy->credentials().kivoId, QStringLiteral("u100"));
    EXPECT_EQ(copy->fileServerUrl(), QStringLiteral("https://files.example"));
    EXPECT_EQ(copy->objectName(), QStringLiteral("webClient"));

    // Quitting forgets who the user is: credentials, kivo id and email. The API key and the server
    // address stay, so code that must drop the key cannot rely on this call for it.
    client->quitSession();
    EXPECT_FALSE(client->areCredentialsSet());
    EXPECT_TRUE(client->credentials().kivoId.isEmpty());
    EXPECT_TRUE(client->userInfo().ownUser.email.isEmpty());
    EXPECT_EQ(client->apiKey(), QStringLiteral("key"));
    EXPECT_EQ(client->webServerUrl(), service.url());
    client->setFileServerUrl(QString());
    EXPECT_EQ(client->fileServerUrl(), service.url()) << "the web server while no file server is known";

    EXPECT_EQ(WebClient::progressTextForRequestType(WebClient::Login),
              QStringLiteral("Verifying credentials"));
    EXPECT_EQ(WebClient::progressTextForRequestType(WebClient::GetKeyPair),
              QStringLiteral("Getting cryptographic keys"));
    EXPECT_TRUE(WebClient::progressTextForRequestType(WebClient::Logout).isEmpty());
}

TEST(UserCredentialsTest, TheMapOfTheOfflineLoginReadsBack)
{
    UserCredentials credentials;
    credentials.userName = QStringLiteral("a@b.test");
    credentials.password = QStringLiteral("pw");
    credentials.kivoId = QStringLiteral("u1");
    const QVariantMap map = credentials.toMap();
    // The user name is stored under "email", not under its field's name, so renaming the key would
    // leave saved logins unreadable. An empty map gives empty credentials.
    EXPECT_EQ(map.value(QStringLiteral("email")).toString(), QStringLiteral("a@b.test"));
    EXPECT_EQ(map.value(QStringLiteral("kivoId")).toString(), QStringLiteral("u1"));
    const UserCredentials back = UserCredentials::fromMap(map);
    EXPECT_EQ(back.userName, credentials.userName);
    EXPECT_EQ(back.password, credentials.password);
    EXPECT_EQ(back.kivoId, credentials.kivoId);
    EXPECT_TRUE(UserCredentials::fromMap({}).userName.isEmpty());
}

} // namespace
} // namespace kivo::test
