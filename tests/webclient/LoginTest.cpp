// The login sequence against the local test service with a real encrypted
// database: what a login stores, its one outcome per attempt, and logout.
#include "LoginFixture.h"
#include "RequestTimeouts.h"

#include "core/Crypto.h"
#include "core/FileCryptoKeyStore.h"
#include "dao/KeyValueDao.h"
#include "dao/SipServerDao.h"
#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "util/KxPlatformQt.h"
#include "json/qt-json/Json.h"

#include <QSqlError>

namespace kivo::test {
namespace {

// Runs WebClient logins against the fixture's scripted service and judges them by the outcomes
// recorded, the requests the service received, and the rows and session left behind. A test
// usually shapes the service first, with withState for the account's data or addFault for a reply,
// then logs in and reads outcomes, which adds up until a fresh LoginOutcomes replaces it. A login
// goes on after its reply with two requests, the key pair and the configuration, so tests that
// start one by hand pump events until an outcome exists. The tests share client, service, outcomes
// and requestUserConfig, and the two tables of login replies swap in a new client for each case.
TEST_F(LoginTest, AFullLoginStoresTheConfigurationAndTheKeyPairUnderThePassword)
{
    // The key directory lies under the fixture's home. The two Crypto objects at the end of the
    // test use the same path, so they read what this one wrote.
    core::Crypto crypto(new core::FileCryptoKeyStore(home.filePath(QStringLiteral("keys")).toStdString()));
    int pairs = 0;
    // The client only announces the pair, and storing it is the listener's work. The connection
    // has to exist before logIn(), because a signal emitted earlier is lost.
    QObject::connect(client.get(), &WebClient::keyPairReceived,
                     [&](QString kivoId, QString publicKey, QString privateKey) {
                         ++pairs;
                         // The signal carries the public key before the private one, but
                         // saveKeysForUser takes the private one first. Both are plain strings, so
                         // the compiler would not notice an exchange.
                         EXPECT_TRUE(crypto.saveKeysForUser(kivoId.toStdString(), alicePassword.toStdString(),
                                                            privateKey.toStdString(),
                                                            publicKey.toStdString()));
                     });
    kx::PlatformQt platform;
    client->setPlatform(&platform);

    // A fatal assertion inside a helper returns from the helper only. Without this wrapper the
    // test would carry on with a login that never ended.
    ASSERT_NO_FATAL_FAILURE(logIn());
    EXPECT_EQ(outcomes.succeeded, 1);
    EXPECT_EQ(outcomes.succeededInit, 1);
    EXPECT_TRUE(outcomes.failures.isEmpty());
    EXPECT_EQ(pairs, 1);
    EXPECT_FALSE(client->isLoginInProgress());

    // The request as the service saw it.
    const HttpRequest request = service.requests(QStringLiteral("login")).value(0);
    // value(0) gives a default request when none arrived, so a login that was not sent shows up as
    // failed comparisons here, not as an out-of-range access.
    EXPECT_EQ(request.data.value(QStringLiteral("app_version")).toString(), QStringLiteral("88"));
    EXPECT_EQ(request.data.value(QStringLiteral("app_name")).toString(), QStringLiteral("riruDodevar"));
    EXPECT_EQ(request.data.value(QStringLiteral("build_number")).toInt(), 836);
    EXPECT_TRUE(request.data.contains(QStringLiteral("timezone_utc_offset")));
    EXPECT_TRUE(request.data.contains(QStringLiteral("device_name")));

    // What the client keeps of the session.
    const WebClient::UserInfo& info = client->userInfo();
    EXPECT_EQ(info.credentials.kivoId, QStringLiteral("u1"));
    // The test does not fix the key's value, so it checks that there is one and that the copy in
    // the user info agrees with it.
    EXPECT_FALSE(client->apiKey().isEmpty());
    EXPECT_EQ(info.apiKey, client->apiKey());
    EXPECT_EQ(info.sipAccount.serverInfo.fqdn, QStringLiteral("sip.example.test"));
    // The SIP account has to carry what the credentials yield for SIP, so the comparison is with
    // passwordSip() and not with the login password.
    EXPECT_EQ(info.sipAccount.password, info.credentials.passwordSip());
    // The three numbers 20, 3 and 30 differ from one another, so two fields read into each other's
    // place would fail here.
    EXPECT_EQ(info.securitySettings.inactivityTime, 20);
    EXPECT_EQ(info.securitySettings.maxLoginAttempts, 3);
    EXPECT_EQ(info.securitySettings.lockOutTime, 30);
    EXPECT_FALSE(info.securitySettings.personalContacts);
    EXPECT_TRUE(info.appFeatures.careChannels);
    EXPECT_EQ(client->latestVersion(), 88);
    // The service's latest version equals the 88 sent with this login, so there is nothing newer.
    // A later test logs in with 87 and expects the opposite.
    EXPECT_FALSE(client->isUpdateAvailable());
    // The session is one object for the whole process, apart from the client, so its profile is
    // checked on its own.
    EXPECT_EQ(kx::Session::instance()->profile().kivoId, "u1");

    // What the database holds.
    EXPECT_EQ(
        column(QStringLiteral("SELECT group_kivo_id FROM user_group WHERE user_kivo_id = 'u1' ORDER BY 1")),
        (QStringList{QStringLiteral("g1"), QStringLiteral("g2")}));
    // ORDER BY 1 sorts by the selected column, which makes the list comparison independent of the
    // order of insertion. Groups only marked as deleted are left out.
    EXPECT_EQ(column(QStringLiteral("SELECT kivo_id FROM kivo_group WHERE deleted = 0 ORDER BY 1")),
              (QStringList{QStringLiteral("g1"), QStringLiteral("g2")}));
    EXPECT_EQ(column(QStringLiteral("SELECT kivo_id FROM kivo_role ORDER BY 1")),
              (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
    EXPECT_EQ(column(QStringLiteral("SELECT kivo_id FROM group_kivostor WHERE group_kivo_id = 'g1'")),
              QStringList{QStringLiteral("ks1")});
    // ks1 is held twice: as the link row of g1 checked above, and as a user whose account status
    // marks it as a service.
    const KivoUser archive = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("ks1"), db());
    EXPECT_EQ(archive.accountStatus, KivoUser::KivoStorService);
    EXPECT_EQ(archive.profession, QStringLiteral("manager"));
    const SipServerInfo server = SipServerDao::selectFirst(db());
    EXPECT_EQ(server.fqdn, QStringLiteral("sip.example.test"));
    EXPECT_EQ(server.port, 5061);
    EXPECT_EQ(server.transport, QStringLiteral("TLS"));
    // The setting is one JSON text under one key, so it is parsed before a field of it can be
    // compared.
    const QVariantMap escalation =
        Json::parse(KeyValueDao::select(QStringLiteral("escalated_call"), db())).toMap();
    EXPECT_EQ(escalation.value(QStringLiteral("escalation_number")).toString(), QStringLiteral("+15550100"));
    EXPECT_EQ(KivoUserDao::myKivoId(), QStringLiteral("u1"));

    // The pair went where the application keeps it, under the password only.
    core::Crypto reopened(new core::FileCryptoKeyStore(home.filePath(QStringLiteral("keys")).toStdString()));
    // A new Crypto object has no keys in memory from the login, so opening succeeds only through
    // what the store holds.
    EXPECT_TRUE(reopened.openForUser("u1", alicePassword.toStdString()));
    // The wrong password gets an object of its own, so that the pair opened just before cannot
    // influence the answer.
    core::Crypto wrong(new core::FileCryptoKeyStore(home.filePath(QStringLiteral("keys")).toStdString()));
    EXPECT_FALSE(wrong.openForUser("u1", "not the password"));
}

// Whichever of the key pair and the stored configuration comes last ends the login, once.
TEST_F(LoginTest, TheLoginSucceedsOnceInEitherOrderOfItsSteps)
{
    // The first pass holds the configuration, so the key pair arrives first; the second pass turns
    // the order round.
    for (const char* heldFirst : {"get_user_config", "get_key_pair"}) {
        SCOPED_TRACE(heldFirst);
        // The first pass leaves succeeded at 1. Kept, that count would end the wait for an outcome
        // at once in the second pass, and the final check would read 2.
        outcomes = LoginOutcomes();
        // The hold has to be in place before login(), or the reply could go out before there is
        // anything to stop it.
        service.addFault(QLatin1String(heldFirst), Fault::hold());
        client->login(QStringLiteral("alice@example.com"), alicePassword, 88);
        const QString other = QLatin1String(heldFirst) == QLatin1String("get_key_pair")
                                  ? QStringLiteral("get_user_config")
                                  : QStringLiteral("get_key_pair");
        // The other step ends while the held one waits: no outcome yet.
        ASSERT_TRUE(
            processEventsUntil([&] { return service.requestCount(QLatin1String(heldFirst)) > 0; }, 15000));
        // Both requests reach the service while one of them is unanswered, which shows that
        // neither waits for the other's reply.
        ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(other) > 0; }, 15000));
        // The request count says only that the service received the other step. One outstanding
        // request says that the client is done with its reply and that just the held one remains.
        ASSERT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 1; }, 15000));
        // Waiting for an empty job gives database work queued by the finished step its turn, and
        // processEvents() then delivers what it sent back. Without both, the zero below might only
        // mean that the outcome was still on its way.
        ASSERT_TRUE(DatabaseThread::staticPostAndWait([](QSqlDatabase) {}));
        QCoreApplication::processEvents();
        EXPECT_EQ(outcomes.total(), 0);
        // Exactly one released reply also shows that the held step was requested once and not
        // repeated.
        EXPECT_EQ(service.releaseHeld(QLatin1String(heldFirst)), 1);
        ASSERT_TRUE(processEventsUntil([&] { return outcomes.total() > 0; }, 15000));
        // The wait above stops at the first outcome. Settling gives a second one the time to
        // appear before the count is checked.
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(outcomes.succeeded, 1);
        EXPECT_TRUE(outcomes.failures.isEmpty());
        // Both services were called in this pass. If their requests stayed on record, the waits on
        // requestCount in the next pass would be satisfied before its login had sent anything.
        service.clearRequests();
    }
}

TEST_F(LoginTest, WithoutAConfigurationToWaitForTheKeyPairEndsTheLogin)
{
    // With the flag off the login has only the key pair left to wait for, so that reply alone has
    // to end it.
    requestUserConfig = false;
    ASSERT_NO_FATAL_FAILURE(logIn());
    EXPECT_EQ(outcomes.succeeded, 1);
    // The zero rules out a configuration that was requested after all and merely answered in time.
    EXPECT_EQ(service.requestCount(QStringLiteral("get_user_config")), 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_key_pair")), 1);
}

// Every way a login can fail ends it with one loginFailed2 and leaves
// nothing of the attempt behind: no API key, no profile, no stored key pair,
// the database as it was.
TEST_F(LoginTest, EveryFailureEndsTheLoginOnceAndLeavesThePreviousStateIntact)
{
    // The good pair is made once, ahead of the table, because the loop puts it back on the account
    // before every case.
    const QString goodPrivate =
        QString::fromStdString(pkcs8Encrypted(Rsa2048Pem, alicePassword.toStdString()));
    const QString goodPublic = QString::fromStdString(publicKeySpki(Rsa2048Pem));
    // Changes Alice's account on the service under withState. The pointer from userById is
    // dereferenced unchecked, so u1 has to exist there.
    const auto setAlice = [this](std::function<void(TestUser&)> change) {
        service.withState([&](ServiceState& state) { change(*state.userById(QStringLiteral("u1"))); });
    };
    // One way to fail and what has to be reported for it. arrange runs after the account is back
    // to good keys and no device status, so a case states just its own deviation.
    const struct Case
    {
        const char* name;
        std::function<void()> arrange;
        QString password;
        // A default QString is contained in any text, so the cases that leave it out accept any
        // message. The loop separately demands that the message is not empty.
        QString error; // contained in the error text
        // An HTTP failure appears as the negated status, so 503 gives -503 and 500 gives -500.
        // Zero goes with refusals the client decides itself from a reply it could read, such as
        // keys that do not match.
        int serviceErrorCode;
        // Says only whether a network error code is present, not which one. It is set for the HTTP
        // failures and for the timeout.
        bool networkError;
        // The login request is left unanswered and times out when the test
        // moves the client's activity clock, not after a real wait.
        bool timesOut = false;
    } cases[] = {
        {"wrong password", [] {}, QStringLiteral("wrong"), QString(), 100, false},
        {"locked account",
         [&] {
             // The password is right in this case, so the failure can come only from the service's
             // error 109.
             service.addFault(QStringLiteral("login"),
                              Fault::jsonError(109, QStringLiteral("Account locked")));
         },
         alicePassword, QStringLiteral("Account locked"), 109, false},
        {"device lock order",
         [&] {
             // The expected text is taken from DeviceStatus itself, so the case does not depend on
             // the wording of the lock message.
             setAlice([](TestUser& u) {
                 u.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("locked")}};
             });
         },
         alicePassword,
         QString::fromStdString(kx::DeviceStatus::lockStateToDisplayString(kx::DeviceStatus::Locked)), 0,
         false},
        {"device wipe order",
         [&] {
             // The device is stated as unlocked, so the wipe order alone can fail this login, with
             // 1001 where the lock order gives 0.
             setAlice([](TestUser& u) {
                 u.deviceStatus = {{QStringLiteral("lock_state"), QStringLiteral("unlocked")},
                                   {QStringLiteral("wipe_state"), QStringLiteral("wiping")}};
             });
         },
         alicePassword,
         QString::fromStdString(kx::DeviceStatus::wipeStateToDisplayString(kx::DeviceStatus::Wiping)), 1001,
         false},
        {"server 503", [&] { service.addFault(QStringLiteral("login"), Fault::httpStatus(503)); },
         alicePassword, QStringLiteral("503"), -503, true},
        {"silence", [&] { service.addFault(QStringLiteral("login"), Fault::silence()); }, alicePassword,
         QStringLiteral("timed out"), int(QNetworkReply::TimeoutError), true, true},
        {"invalid JSON", [&] { service.addFault(QStringLiteral("login"), Fault::invalidJson()); },
         alicePassword, QString(), KivoWebError::InvalidReplyStatus, false},
        {"reply without Data",
         [&] {
             // The reply is valid JSON with status 200 and holds neither Data nor an error, so the
             // client has to supply the message itself.
             service.addFault(QStringLiteral("login"),
                              Fault::raw(200, "application/json", R"({"Message":{}})"));
         },
         alicePassword, QStringLiteral("Internal error, invalid JSON for login response"), 0, false},
        {"key pair that does not match",
         [&] {
             // The replacement is a readable public key from another pair. Each half opens on its
             // own, and only comparing the two can find the mismatch.
             setAlice(
                 [](TestUser& u) { u.publicKey = QString::fromStdString(publicKeySpki(OtherRsa2048Pem)); });
         },
         alicePassword, QStringLiteral("does not match"), 0, false},
        {"no key pair", [&] { setAlice([](TestUser& u) { u.publicKey = QStringLiteral(" \n "); }); },
         alicePassword, QStringLiteral("There is no key pair on the web server"), 0, false},
        {"private key under another password",
         [&] {
             // The private key belongs to the good public key but opens with "other", so the login
             // password fails on it before the pair could be compared.
             setAlice([](TestUser& u) {
                 u.privateKey = QString::fromStdString(pkcs8Encrypted(Rsa2048Pem, "other"));
             });
         },
         alicePassword, QStringLiteral("Cannot open private key from the web server"), 0, false},
        {"unreadable public key",
         [&] {
             // The text is not blank, so this is not the case of a missing pair; it has a PEM
             // header but no usable body or footer and fails when it is read.
             setAlice([](TestUser& u) { u.publicKey = QStringLiteral("-----BEGIN PUBLIC KEY-----\nnope"); });
         },
         alicePassword, QStringLiteral("Cannot open public key from the web server"), 0, false},
        {"key pair request fails",
         [&] { service.addFault(QStringLiteral("get_key_pair"), Fault::httpStatus(503)); }, alicePassword,
         QStringLiteral("503"), -503, true},
        {"configuration request fails",
         [&] { service.addFault(QStringLiteral("get_user_config"), Fault::httpStatus(500)); }, alicePassword,
         QStringLiteral("500"), -500, true},
        {"configuration without Data",
         [&] {
             // The login request itself succeeds here. The failure comes in a later step, when the
             // client already holds the data of a good login reply.
             service.addFault(QStringLiteral("get_user_config"),
                              Fault::raw(200, "application/json", R"({"Message":{}})"));
         },
         alicePassword, QStringLiteral("get_user_config"), 0, false},
    };

    // A session stored before: what every failed attempt must leave alone.
    requestUserConfig = true;
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(outcomes.succeeded, 1);
    // The service would send r2 again, so a failed attempt that still wrote its configuration
    // would bring the row back and differ from the snapshot. The row has to go before the snapshot
    // is taken.
    ASSERT_TRUE(QSqlQuery(db()).exec(QStringLiteral("DELETE FROM kivo_role WHERE kivo_id = 'r2'")));
    const QMap<QString, QStringList> before = snapshot();
    kx::PlatformQt platform;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case carries no API key or credentials over from the case before.
        auto attempt = std::make_unique<WebClient>();
        attempt->setWebServerAddress(service.url());
        attempt->setDatabase(db());
        attempt->setPlatform(&platform);
        // After the swap, attempt holds the previous client, and the reset destroys it before the
        // new one is connected. An old client can then no longer add to the new outcomes.
        client.swap(attempt);
        attempt.reset();
        outcomes = LoginOutcomes();
        // The earlier connections ended with the client they belonged to, so the new one has to be
        // hooked up again.
        connectOutcomes(*client);
        int pairs = 0;
        QObject::connect(client.get(), &WebClient::keyPairReceived, [&pairs] { ++pairs; });
        // clearFaults() at the end of a pass does not concern the account. Without this reset a
        // lock order or a bad key would also fail the cases after it.
        setAlice([&](TestUser& u) {
            u.deviceStatus.clear();
            u.privateKey = goodPrivate;
            u.publicKey = goodPublic;
        });
        c.arrange();

        if (c.timesOut) {
            // This has to act on the client of this case, so it is created after the swap and
            // before the login request goes out.
            RequestTimeouts timeouts(*client);
            // Requests from earlier cases are still on record, so the new one is recognised by a
            // count above this, not by a count above zero.
            const int received = service.requestCount(QStringLiteral("login"));
            client->login(QStringLiteral("alice@example.com"), c.password, 88);
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    // The clock is moved only once the service has the request, so it is that
                    // request which times out. The second condition keeps later rounds of the wait
                    // from expiring it again.
                    if (service.requestCount(QStringLiteral("login")) > received && timeouts.timedOut() == 0)
                        timeouts.expire();
                    return outcomes.total() > 0;
                },
                15000));
            ASSERT_NO_FATAL_FAILURE(settle());
            // One timeout means that the silent request was given up and not sent a second time.
            EXPECT_EQ(timeouts.timedOut(), 1);
        } else {
            ASSERT_NO_FATAL_FAILURE(logIn(c.password));
        }
        // The check is fatal because first() on an empty list is not allowed.
        ASSERT_EQ(outcomes.failures.size(), 1);
        EXPECT_EQ(outcomes.succeeded, 0);
        const LoginOutcomes::Failure& failure = outcomes.failures.first();
        EXPECT_TRUE(failure.error.contains(c.error)) << failure.error.toStdString();
        EXPECT_FALSE(failure.error.isEmpty());
        EXPECT_EQ(failure.serviceErrorCode, c.serviceErrorCode);
        EXPECT_EQ(failure.networkErrorCode != 0, c.networkError) << failure.networkErrorCode;
        // Positive codes such as 100 and 109 come with an error map that names the request's
        // address. 1001 is left out because the wipe order arrives inside an otherwise good reply.
        if (c.serviceErrorCode > 0 && c.serviceErrorCode != 1001) {
            EXPECT_TRUE(failure.errorMap.contains(QStringLiteral("__url")));
        }
        EXPECT_EQ(pairs, 0) << "a refused pair never reaches the key store";
        EXPECT_TRUE(client->apiKey().isEmpty());
        EXPECT_FALSE(client->isLoginInProgress());
        // The session outlives the clients swapped above, so a profile left by an earlier attempt
        // would show here.
        EXPECT_TRUE(kx::Session::instance()->profile().kivoId.empty());
        EXPECT_EQ(snapshot(), before);
        service.clearFaults();
    }
}

// The login acts on its reply's device status exactly as the status's
// listeners were told it: one without "lock_state" is read for what it says
// (a wipe order reaches them and fails the login with 1001, a status without
// an order lets it go on), and one nobody could read orders nothing, so no
// login ever fails with a wipe that did not run.
// The login reply's security settings are read as strictly as the refresh
// reads them: a login whose idle lock reads as "yes" or {} fails, rather than
// run with the lock the reply did not give.
TEST_F(LoginTest, ALoginWhoseSecuritySettingsAreOfTheWrongShapeFails)
{
    // Builds a policy whose other four members are well formed, so that the lock is the only thing
    // a login can object to.
    const auto withPolicy = [](const QVariant& lock) {
        return QVariantMap{{QStringLiteral("inactivity_lock"), lock},
                           {QStringLiteral("inactivity_time"), 15},
                           {QStringLiteral("enforce_pin"), false},
                           {QStringLiteral("login_failure_attempts"), 5},
                           {QStringLiteral("lock_out_time"), 5}};
    };
    // A text, an object and a number: even 1 is not taken for true.
    for (const QVariant& lock : {QVariant(QStringLiteral("yes")), QVariant(QVariantMap()), QVariant(1)}) {
        SCOPED_TRACE(Json::toJson(lock).toStdString());
        service.withState([&](ServiceState& state) {
            state.userById(QStringLiteral("u1"))->securitySettings = withPolicy(lock);
        });
        // The same client logs in again on every pass, so the failures have to be counted from
        // zero each time.
        outcomes = LoginOutcomes();
        ASSERT_NO_FATAL_FAILURE(logIn());
        EXPECT_EQ(outcomes.succeeded, 0);
        ASSERT_EQ(outcomes.failures.size(), 1);
        EXPECT_EQ(outcomes.failures.first().error.toStdString(),
                  "Internal error, unreadable security settings in the login response");
    }
    service.withState([&](ServiceState& state) {
        // The same map with a real boolean is accepted, which ties the three refusals above to the
        // type of the lock and not to another member.
        state.userById(QStringLiteral("u1"))->securitySettings = withPolicy(true);
    });
    outcomes = LoginOutcomes();
    ASSERT_NO_FATAL_FAILURE(logIn());
    EXPECT_EQ(outcomes.succeeded, 1);
    EXPECT_TRUE(client->userInfo().securitySettings.isInactivityLockEnabled);
    // 15 comes from withPolicy, while the account of the first test gives 20, so the value was
    // read from this reply.
    EXPECT_EQ(client->userInfo().securitySettings.inactivityTime, 15);
}

TEST_F(LoginTest, TheReplysDeviceStatusActsAsItsListenersHeardIt)
{
    // Listens for as long as it exists. The registration is static and holds a plain pointer, so
    // the destructor has to take it back. The statuses are kept as copies for the checks after the
    // login.
    struct Listener : kx::DeviceStatusListener
    {
        Listener() { kx::web::GetDeviceStatusWebService::addListener(this); }
        ~Listener() override { kx::web::GetDeviceStatusWebService::removeListener(this); }
        void onDeviceStatusChanged(const kx::DeviceStatus& status) override { heard.push_back(status); }
        std::vector<kx::DeviceStatus> heard;
    };
    // The last row shows the strict side: "sealed" makes the whole status unreadable, so its wipe
    // order is dropped as well, no listener is called and the login succeeds. In the first row
    // only the lock state is absent, and the wipe counts.
    const struct
    {
        const char* name;
        QVariantMap deviceStatus;
        int heard;
        int failureCode; // -1: the login succeeds
    } cases[] = {
        {"a wipe without a lock state", {{QStringLiteral("wipe_state"), QStringLiteral("wiping")}}, 1, 1001},
        {"no order and no lock state", {{QStringLiteral("wipe_state"), QStringLiteral("none")}}, 1, -1},
        {"an unknown lock state with a wipe",
         {{QStringLiteral("lock_state"), QStringLiteral("sealed")}, {QStringLiteral("wipe_state"), QStringLiteral("wiping")}},
         0, -1},
    };
    requestUserConfig = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.withState([&](ServiceState& state) { state.userById(QStringLiteral("u1"))->deviceStatus = c.deviceStatus; });
        auto attempt = std::make_unique<WebClient>();
        attempt->setWebServerAddress(service.url());
        attempt->setDatabase(db());
        client.swap(attempt);
        attempt.reset();
        outcomes = LoginOutcomes();
        connectOutcomes(*client);
        // Created inside the loop, so every case starts with an empty record and the registration
        // ends with the case.
        Listener listener;
        ASSERT_NO_FATAL_FAILURE(logIn());
        // Fatal, because front() below needs at least one status.
        ASSERT_EQ(int(listener.heard.size()), c.heard);
        if (c.heard) {
            // Neither status that is heard names a lock state. The listener has to be able to tell
            // that, and the gap must not be taken for an order to lock.
            EXPECT_FALSE(listener.heard.front().lockStated);
            EXPECT_FALSE(listener.heard.front().shouldLock());
        }
        if (c.failureCode < 0) {
            EXPECT_EQ(outcomes.succeeded, 1);
            EXPECT_TRUE(outcomes.failures.isEmpty());
        } else {
            EXPECT_EQ(outcomes.succeeded, 0);
            ASSERT_EQ(outcomes.failures.size(), 1);
            EXPECT_EQ(outcomes.failures.first().serviceErrorCode, c.failureCode);
        }
    }
}

// Lets a configuration fail at its second role, after other parts could already be written. The
// rows g9, u3 and r0 stored beforehand are not among what the service sends, so both a lost old
// row and a leftover new one would change the snapshot.
TEST_F(LoginTest, AConfigurationFailingHalfWayLeavesTheDatabaseAsItWas)
{
    // Stored before: the SIP server (which the application compares and
    // stores itself at loginSucceededInit), another group with its keys and
    // members, another role.
    SipServerInfo server;
    server.fqdn = QStringLiteral("sip.example.test");
    server.port = 5061;
    server.transport = QStringLiteral("TLS");
    server.multiDevice = true;
    ASSERT_TRUE(SipServerDao::insertOrUpdate(server, db()));
    KivoGroup old = KivoGroup::fromMap(
        {{QStringLiteral("kivo_id"), QStringLiteral("g9")}, {QStringLiteral("name"), QStringLiteral("Old")}});
    // These texts need not be usable keys; they are there to be found unchanged afterwards.
    old.privateKey = QStringLiteral("old private");
    old.publicKey = QStringLiteral("old public");
    ASSERT_TRUE(KivoGroupDao::insert(old, db()));
    KivoUser me = KivoUser::fromMap({{QStringLiteral("kivo_id"), QStringLiteral("u1")}});
    KivoUser carol = KivoUser::fromMap({{QStringLiteral("kivo_id"), QStringLiteral("u3")},
                                        {QStringLiteral("user_status"), QStringLiteral("active")}});
    // The group and both users are stored before addToGroup links them, so the memberships refer
    // to rows that exist.
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(me, db()));
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(carol, db()));
    ASSERT_TRUE(KivoUserDao::addToGroup(&me, QStringLiteral("g9"), QStringLiteral("member"), db()));
    ASSERT_TRUE(KivoUserDao::addToGroup(&carol, QStringLiteral("g9"), QStringLiteral("member"), db()));
    ASSERT_TRUE(QSqlQuery(db()).exec(
        QStringLiteral("INSERT INTO kivo_role (kivo_id, name) VALUES ('r0', 'Old role')")));
    // The last step fails: the second role cannot be written.
    QSqlQuery trigger(db());
    // In SQLite, ABORT undoes the failing statement but keeps the earlier changes of an open
    // transaction. Role r1 gets past the trigger, so the code that stores the configuration has to
    // take it back itself.
    ASSERT_TRUE(
        trigger.exec(QStringLiteral("CREATE TRIGGER refuse_r2 BEFORE INSERT ON kivo_role "
                                    "WHEN NEW.kivo_id = 'r2' BEGIN SELECT RAISE(ABORT, 'refused'); END")))
        << trigger.lastError().text().toStdString();
    // Taken after the last preparation, so that it holds exactly the state the login meets.
    const QMap<QString, QStringList> before = snapshot();

    // A configuration that was not stored must not be announced, so this record has to stay empty.
    SignalRecord configs(client.get(), &WebClient::gotUserConfig);
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(outcomes.failures.size(), 1);
    EXPECT_EQ(outcomes.succeeded, 0);
    EXPECT_TRUE(outcomes.failures.first().error.contains(QStringLiteral("role r2")))
        << outcomes.failures.first().error.toStdString();
    EXPECT_EQ(configs.count(), 0);
    const QMap<QString, QStringList> after = snapshot();
    // Compares table by table, so a difference is reported under the table's name. A table absent
    // from the second snapshot reads as an empty list.
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();

    // Outside a login the caller hears of it.
    requestUserConfig = false;
    // The trigger is still in place, so this login succeeds only because it does not fetch the
    // configuration. It leaves a signed-in client for the direct call below.
    outcomes = LoginOutcomes();
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(outcomes.succeeded, 1);
    WebOutcome outcome;
    client->getUserConfig(false, false, recordInto(outcome));
    ASSERT_TRUE(processEventsUntil([&] { return outcome.calls > 0; }, 15000));
    EXPECT_TRUE(outcome.error.isError());
    EXPECT_TRUE(outcome.error.message.contains(QStringLiteral("role r2")));
    // The trigger lets r1 through, so an unchanged role table means that r1 was undone along with
    // the refused r2.
    EXPECT_EQ(snapshot().value(QStringLiteral("kivo_role")), before.value(QStringLiteral("kivo_role")));
}

TEST_F(LoginTest, LogoutReachesTheServerAndClearsTheCredentials)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(outcomes.succeeded, 1);
    // Copied first, because the logout clears the client's key and the request is compared with it
    // afterwards.
    const QString apiKey = client->apiKey();
    // One session before makes the zero after the logout mean that it was removed there.
    ASSERT_EQ(service.withState([](ServiceState& state) { return state.sessionCount(); }), 1);
    // Connected before logout() is called, so the signal cannot be missed.
    SignalRecord loggedOut(client.get(), &WebClient::loggedOut);
    client->logout();
    ASSERT_TRUE(loggedOut.wait(15000));
    const HttpRequest request = service.requests(QStringLiteral("logout")).value(0);
    // The header carries the API key as it stands after "Basic ", not an encoded name and
    // password.
    EXPECT_EQ(request.header("Authorization"), "Basic " + apiKey.toUtf8());
    EXPECT_EQ(service.withState([](ServiceState& state) { return state.sessionCount(); }), 0);
    EXPECT_TRUE(client->apiKey().isEmpty());
    EXPECT_TRUE(client->credentials().password.isEmpty());
    EXPECT_FALSE(client->areCredentialsSet());
}

TEST_F(LoginTest, ALogoutDuringTheLoginEndsItOnce)
{
    // The held key pair keeps the login open, so the logout is certain to arrive in the middle of
    // it.
    service.addFault(QStringLiteral("get_key_pair"), Fault::hold());
    client->login(QStringLiteral("alice@example.com"), alicePassword, 88);
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(QStringLiteral("get_key_pair")) > 0; }, 15000));
    client->logout();
    // No events are processed between the logout and this check, so the failure has to be reported
    // before logout() returns.
    ASSERT_EQ(outcomes.failures.size(), 1);
    // The late reply is let go on purpose. It belongs to a login that has ended and must add
    // neither a success nor a second failure.
    service.releaseHeld(QStringLiteral("get_key_pair"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(outcomes.failures.size(), 1);
    EXPECT_EQ(outcomes.succeeded, 0);
}

TEST_F(LoginTest, ANewerApplicationIsAskedForWithItsUpdateFields)
{
    // The codes are sent as texts: "101" and "91" have to arrive as the numbers 101 and 91 checked
    // below.
    service.addFault(
        QStringLiteral("login"),
        Fault::raw(200, "application/json",
                   R"({"Message":{"Error":{"error_code":"101","error_msg":"Please update",)"
                   R"("update_url":"https://update.example/u","installer_url":"https://update.example/i",)"
                   R"("release_notes_url":"https://update.example/n","current_version":"91"}}})"));
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(outcomes.failures.size(), 1);
    const LoginOutcomes::Failure& failure = outcomes.failures.first();
    EXPECT_EQ(failure.serviceErrorCode, 101);
    EXPECT_EQ(failure.errorMap.value(QStringLiteral("update_url")).toString(),
              QStringLiteral("https://update.example/u"));
    // The reply does not contain this member; the client adds it. Only the end is compared,
    // because the start is the address of the test service.
    EXPECT_TRUE(failure.errorMap.value(QStringLiteral("__url"))
                    .toString()
                    .endsWith(QStringLiteral("/services/login")));
    // The login failed, and yet the update fields are kept in the user info, where they can be
    // read after the outcome.
    const WebClient::UserInfo& info = client->userInfo();
    EXPECT_EQ(info.updateUrl, QStringLiteral("https://update.example/u"));
    EXPECT_EQ(info.installerUrl, QStringLiteral("https://update.example/i"));
    EXPECT_EQ(info.releaseNotesUrl, QStringLiteral("https://update.example/n"));
    EXPECT_EQ(info.updateMessage, QStringLiteral("Please update"));
    EXPECT_EQ(info.currentVersion, 91);
}

TEST_F(LoginTest, ExtraFieldsGoAsGivenExceptTheTimestamp)
{
    // Two of the extra fields collide with fields of the login itself. The given username replaces
    // Alice's, while the given timestamp of 1 gives way to the client's own.
    client->login(QStringLiteral("alice@example.com"), alicePassword, 88,
                  {{QStringLiteral("remember_me"), true},
                   {QStringLiteral("timestamp"), 1},
                   {QStringLiteral("username"), QStringLiteral("bob@example.com")}});
    ASSERT_TRUE(processEventsUntil([&] { return outcomes.total() > 0; }, 30000));
    const HttpRequest request = service.requests(QStringLiteral("login")).value(0);
    EXPECT_TRUE(request.data.value(QStringLiteral("remember_me")).toBool());
    EXPECT_GT(request.data.value(QStringLiteral("timestamp")).toLongLong(), 1);
    EXPECT_EQ(request.data.value(QStringLiteral("username")).toString(), QStringLiteral("bob@example.com"));
    // The failure confirms that the replaced name is what the service judged.
    EXPECT_EQ(outcomes.failures.size(), 1) << "Bob's name with Alice's password";

    // An older application learns of the newer one from a good login.
    outcomes = LoginOutcomes();
    // 87 is below the service's 88, so the login succeeds and reports an update, unlike the reply
    // with error 101, which refuses the login.
    client->login(QStringLiteral("alice@example.com"), alicePassword, 87);
    ASSERT_TRUE(processEventsUntil([&] { return outcomes.total() > 0; }, 30000));
    EXPECT_EQ(outcomes.succeeded, 1);
    EXPECT_TRUE(client->isUpdateAvailable());
    EXPECT_EQ(client->currentVersionText(), QStringLiteral("88"));
}

TEST_F(LoginTest, TheSipServerIsComparedWithTheStoredOneAndStored)
{
    // Builds the server description under the member names that parseSipServerInfo reads.
    const auto serverInfo = [](const char* url, int port, const char* transport, bool multiDevice) {
        return QVariantMap{{QStringLiteral("url"), QLatin1String(url)},
                           {QStringLiteral("port"), port},
                           {QStringLiteral("transport"), QLatin1String(transport)},
                           {QStringLiteral("multi_device"), multiDevice}};
    };
    // The rows build on each other, because each is compared with what the row before it stored.
    // The third row stores port 5062, so the fourth differs from it in the transport alone.
    // Reordering the rows would change the expected flags.
    const struct
    {
        const char* name;
        QVariantMap info;
        bool fqdnChanged;
        bool configChanged;
    } cases[] = {
        {"nothing stored", serverInfo("sip.example.test", 5061, "TLS", false), true, true},
        {"the same", serverInfo("sip.example.test", 5061, "TLS", false), false, false},
        {"another port", serverInfo("sip.example.test", 5062, "TLS", false), false, true},
        {"another transport", serverInfo("sip.example.test", 5062, "TCP", false), false, true},
        {"multi-device alone", serverInfo("sip.example.test", 5062, "TCP", true), false, false},
        {"another server", serverInfo("sip2.example.test", 5062, "TCP", true), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->parseSipServerInfo(c.info);
        // Both flags start as false, so an expected true can come only from the call.
        bool fqdnChanged = false;
        bool configChanged = false;
        // The call compares and then stores, so the checks below read the new server and the next
        // row meets it as the old one.
        client->compareSipServerInfoAgainstDb(&fqdnChanged, &configChanged, db());
        EXPECT_EQ(fqdnChanged, c.fqdnChanged);
        EXPECT_EQ(configChanged, c.configChanged);
        // One row in every case: a changed server replaces the stored one, even under another
        // name.
        EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM sip_server_info")),
                  QStringList{QStringLiteral("1")});
        const SipServerInfo stored = SipServerDao::selectFirst(db());
        EXPECT_EQ(stored.fqdn, c.info.value(QStringLiteral("url")).toString());
        EXPECT_EQ(stored.port, c.info.value(QStringLiteral("port")).toInt());
        EXPECT_EQ(stored.transport, c.info.value(QStringLiteral("transport")).toString());
        // The multi-device setting raises neither flag when it changes alone, but it still has to
        // be stored.
        EXPECT_EQ(stored.multiDevice, c.info.value(QStringLiteral("multi_device")).toBool());
    }
}

TEST_F(LoginTest, AKeyPairFetchedOutsideTheLoginEndsNoLogin)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(outcomes.succeeded, 1);
    // Connected after the login, so the login's own pair is not counted.
    SignalRecord pairs(client.get(), &WebClient::keyPairReceived);
    client->getKeyPair(false);
    ASSERT_TRUE(pairs.wait(15000));
    ASSERT_NO_FATAL_FAILURE(settle());
    // The outcomes are deliberately not reset: the 1 is the success of logIn(), and a second one
    // would mean that the fetch had ended a login again.
    EXPECT_EQ(outcomes.succeeded, 1);
    EXPECT_TRUE(outcomes.failures.isEmpty());
    EXPECT_FALSE(client->isKeyPairNeeded());

    // A failure outside the login tells nobody.
    service.addFault(QStringLiteral("get_key_pair"), Fault::httpStatus(503));
    client->getKeyPair(false);
    ASSERT_NO_FATAL_FAILURE(settle());
    // Still the one pair from the first fetch, so the failed one announced nothing.
    EXPECT_EQ(pairs.count(), 1);
    EXPECT_TRUE(outcomes.failures.isEmpty());
}

TEST_F(LoginTest, ASavedUserInfoIsInstalledForAnOfflineLogin)
{
    ASSERT_NO_FATAL_FAILURE(logIn());
    // The map stands for what an application saves between runs, so the user info has to survive
    // toMap() and fromMap().
    const QVariantMap saved = client->userInfo().toMap();
    // Emptied here so that the profile found below can come only from setUserInfo() and not from
    // the online login.
    kx::Session::instance()->reset();

    // This client gets neither a server address nor a database, so everything read from it comes
    // from the installed user info.
    WebClient offline;
    kx::PlatformQt platform;
    offline.setPlatform(&platform);
    offline.setUserInfo(WebClient::UserInfo::fromMap(saved));
    EXPECT_EQ(offline.apiKey(), client->apiKey());
    EXPECT_EQ(offline.credentials().kivoId, QStringLiteral("u1"));
    EXPECT_EQ(offline.userInfo().sipAccount.password, client->userInfo().sipAccount.password);
    EXPECT_EQ(offline.userInfo().securitySettings.toMap(), client->userInfo().securitySettings.toMap());
    EXPECT_EQ(kx::Session::instance()->profile().kivoId, "u1");
    EXPECT_EQ(kx::Session::instance()->profile().email, "alice@example.com");
}

} // namespace
} // namespace kivo::test
