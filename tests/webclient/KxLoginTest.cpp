// kxlib's login chain (the login, key-pair and user-configuration services
// and the login task) through the desktop web client against the test
// service, storing into a real migrated database.
#include "KxSignedInTest.h"

#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/controller/KxLoginTask.h"
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/model/KxAppFeatures.h"
#include "duvoz/duvoz/model/KxSecuritySettings.h"
#include "duvoz/duvoz/model/KxSipServerInfo.h"
#include "duvoz/duvoz/util/KxDevice.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "duvoz/duvoz/web/KxGetKeyPairWebService.h"
#include "duvoz/duvoz/web/KxGetUserConfigWebService.h"
#include "duvoz/duvoz/web/KxLoginWebService.h"
#include "util/MachineId.h"


#include <algorithm>
#include <ctime>

#include <functional>

namespace kivo::test {
namespace {

using kx::AppFeatures;
using kx::LoginTask;
using kx::web::GetKeyPairWebService;
using kx::web::GetUserConfigWebService;
using kx::web::LoginWebService;
using KxError = kx::web::KivoWebError;

// Fills every field the tests compare later and leaves langPref, appFlavor and deviceName unset,
// so a test that needs them sets them on the returned request. The default password is the one the
// service accepts for alice; passing another, such as "wrong", gives a refused login.
LoginWebService::Request aliceLogin(const std::string& password = "Alice-pw-1")
{
    LoginWebService::Request request;
    request.username = "alice@example.test";
    request.password = password;
    request.appName = "kivoDesktop";
    request.appVersion = "2.0.0";
    request.appVersionString = "2.0.0 (test)";
    request.buildNumber = 77;
    request.appPlatform = "linux";
    request.osVersion = "Debian 12";
    request.rememberMe = true;
    request.timezone = "Europe/Berlin";
    request.timezoneUtcOffset = "+01:00";
    return request;
}

// Registers itself for exactly as long as it lives. The listener list is reached through static
// functions and holds a plain pointer, so the destructor has to take it out again, or a login in a
// later test would call a dead object. Create it before the login whose notice is wanted.
class DeviceStatusHeard : public kx::DeviceStatusListener
{
public:
    DeviceStatusHeard() { kx::web::GetDeviceStatusWebService::addListener(this); }
    ~DeviceStatusHeard() override { kx::web::GetDeviceStatusWebService::removeListener(this); }
    void onDeviceStatusChanged(const kx::DeviceStatus& status) override { heard.push_back(status); }
    std::vector<kx::DeviceStatus> heard;
};

// Every report of one login.
struct LoginReports
{
    // The returned callback holds a pointer to this object, so the object must stay in place and
    // outlive every request that may still report. Both vectors grow together: errors[i] and
    // results[i] belong to the same report. When one object serves several logins, the reports add
    // up, and index 1 is the second login's.
    LoginTask::Callback callback()
    {
        return [this](const KxError& error, LoginTask::Result result) {
            errors.push_back(error);
            results.push_back(result);
        };
    }
    std::vector<KxError> errors;
    std::vector<LoginTask::Result> results;
};

// The helpers turn kxlib's callback-driven calls into straight-line test code: start a request,
// let waitFor run until a condition holds, then compare the client, the session, the crypto object
// and the database with what the service was set up to send.
class KxLoginTest : public KxSignedInTest
{
protected:
    // What a login service call ended with.
    struct LoginOutcome
    {
        // Counts the callbacks rather than noting that one came, so a test can tell a single
        // answer from a repeated one. It is still 0 if the wait ran out.
        int calls = 0;
        KxError error;
        LoginWebService::Response response;
    };
    // Calls the login service directly, without the login task, so neither the completion steps
    // nor the storing of settings take place. The service object is a temporary that is gone
    // before the wait begins; the answer comes only through the callback. A wait that runs out
    // marks the test as failed but still returns, with calls at 0.
    LoginOutcome logIn(const LoginWebService::Request& request)
    {
        LoginOutcome outcome;
        LoginWebService().call(request, [&outcome](const KxError& error, const LoginWebService::Response& r) {
            ++outcome.calls;
            outcome.error = error;
            outcome.response = r;
        });
        EXPECT_TRUE(waitFor([&] { return outcome.calls > 0; }));
        return outcome;
    }

    // Waits until the client has no request left. Tests call it after the first report and before
    // counting, because a request started by mistake, or a second report, could otherwise arrive
    // after the checks had passed.
    bool idle()
    {
        return waitFor([&] { return client->outstandingRequestCount() == 0; });
    }

    // The user row as kxlib reads it (the desktop reads only users with a key row).
    static kx::KivoUser storedUser(const std::string& kivoId)
    {
        // The 0 picks the first matching row; the configuration test passes 1 to look for a second
        // one. With no such row the returned user has an empty kivoId, which is how tests check
        // that nothing was stored.
        return kx::KivoUserDao::selectOneBy(kx::KivoUserDao::KivoId, kivoId, 0, *KxDatabase::database());
    }

    // Edits alice's record inside withState, the way these tests reach the service's state. The
    // record is dereferenced unchecked, so the user "u100" must exist. A change lasts until the
    // next one: in table tests each row has to overwrite or clear what the row before it set.
    void setAlice(const std::function<void(TestUser&)>& change)
    {
        service.withState(
            [&change](ServiceState& state) { change(*state.userById(QStringLiteral("u100"))); });
    }
};

TEST_F(KxLoginTest, TheLoginRequestCarriesTheDeviceAndThePasswordAsBase64)
{
    // An empty string stands for "not given". langPref and appFlavor are either both empty or both
    // set, which is why one test of langPref below is enough to compare both values.
    const struct
    {
        const char* name;
        const char* langPref;
        const char* appFlavor;
        const char* deviceName;
    } cases[] = {
        {"defaults", "", "", ""},
        {"all given", "de", "clinic", "ward-pc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would read the first case's request, since the check below
        // takes the first recorded login.
        service.clearRequests();
        LoginWebService::Request request = aliceLogin();
        request.langPref = c.langPref;
        request.appFlavor = c.appFlavor;
        request.deviceName = c.deviceName;
        // kxlib stamps the request with time(), which reads the kernel's
        // coarse clock, a few milliseconds behind the one Qt reads: a bound
        // read through Qt just after a second began could lie past it.
        const qint64 before = std::time(nullptr);
        // The two clock readings enclose the call, so the timestamp kxlib puts in must lie between
        // them, both ends included: all three are often the same second.
        const LoginOutcome outcome = logIn(request);
        const qint64 after = std::time(nullptr);
        EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();

        // "Alice-pw-1" has ten bytes: three groups of three and one left over, which makes 16
        // characters with "==" at the end. That fits a single encoder line, so exactly one line
        // break follows. If no login was recorded, value(0) gives an empty request and the
        // comparisons fail without a crash.
        const QVariantMap sent = service.requests(QStringLiteral("login")).value(0).data;
        // kxlib's encoder: lines of 64 characters, each one ended.
        EXPECT_EQ(sent.value(QStringLiteral("password")), QStringLiteral("QWrmX0GvnJqrNI==\n"));
        EXPECT_EQ(sent.value(QStringLiteral("username")), QStringLiteral("alice@example.test"));
        EXPECT_EQ(sent.value(QStringLiteral("device_name")),
                  *c.deviceName ? QString::fromLatin1(c.deviceName)
                                : QString::fromStdString(kx::Device::name()));
        // The comparison above would also hold if the fallback name and the sent name were both
        // empty; this rules that out.
        EXPECT_FALSE(sent.value(QStringLiteral("device_name")).toString().isEmpty());
        EXPECT_EQ(sent.value(QStringLiteral("device_uuid")), MachineId::id());
        // Checks for the key itself, not its value: an option that was not given is left out of
        // the request instead of being sent as an empty string.
        EXPECT_EQ(sent.contains(QStringLiteral("lang_pref")), *c.langPref != 0);
        EXPECT_EQ(sent.contains(QStringLiteral("app_flavor")), *c.appFlavor != 0);
        if (*c.langPref) {
            EXPECT_EQ(sent.value(QStringLiteral("lang_pref")), QString::fromLatin1(c.langPref));
            EXPECT_EQ(sent.value(QStringLiteral("app_flavor")), QString::fromLatin1(c.appFlavor));
        }
        EXPECT_EQ(sent.value(QStringLiteral("build_number")).toInt(), 77);
        EXPECT_EQ(sent.value(QStringLiteral("remember_me")), QVariant(true));
        EXPECT_EQ(sent.value(QStringLiteral("minimize_after_login")), QVariant(false));
        EXPECT_EQ(sent.value(QStringLiteral("shared_computer_or_terminal_server")), QVariant(false));
        EXPECT_EQ(sent.value(QStringLiteral("timezone_utc_offset")), QStringLiteral("+01:00"));
        const QVariant timestamp = sent.value(QStringLiteral("timestamp"));
        // toLongLong() would also convert a number sent as text, so the range checks below could
        // not tell "1700000000" from 1700000000. Which integer type the parser picks does not
        // matter.
        EXPECT_TRUE(timestamp.type() == QVariant::LongLong || timestamp.type() == QVariant::Int)
            << timestamp.typeName();
        EXPECT_GE(timestamp.toLongLong(), before);
        EXPECT_LE(timestamp.toLongLong(), after);
    }
}

TEST_F(KxLoginTest, AnAcceptedLoginSetsTheClientTheProfileAndTellsTheDeviceListeners)
{
    // Has to be registered before the login, because the notice is given while the reply is
    // handled.
    DeviceStatusHeard listener;
    setAlice([](TestUser& alice) { alice.features.insert(QStringLiteral("video_calls"), true); });
    // Emptied so that the address found afterwards can only have come from the reply.
    client->setFileServerUrl(QString());
    const LoginOutcome outcome = logIn(aliceLogin());
    ASSERT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();

    const QString apiKey = client->apiKey();
    EXPECT_FALSE(apiKey.isEmpty());
    // Asks the service who owns the key the client now holds. This shows that the key opens a
    // session for alice, not merely that some text was stored.
    EXPECT_EQ(service.withState([&](ServiceState& state) { return state.sessionUser(apiKey); }),
              QStringLiteral("u100"));
    EXPECT_EQ(outcome.response.apiKey, apiKey.toStdString());
    EXPECT_EQ(client->userInfo().fileServerUrl, service.url());
    EXPECT_EQ(outcome.response.user.kivoId, "u100");
    EXPECT_EQ(outcome.response.sipServerInfo.url, "sip.example.test");
    EXPECT_EQ(outcome.response.securitySettings.inactivity_time, 30);
    EXPECT_TRUE(outcome.response.appFeatures.videoCalls);
    EXPECT_EQ(outcome.response.updateInfo.currentVersion, "88");
    EXPECT_EQ(outcome.response.updateInfo.releaseDate, "2024-12-01");

    const kx::UserProfile profile = kx::Session::instance()->profile();
    EXPECT_EQ(profile.kivoId, "u100");
    EXPECT_EQ(profile.email, "alice@example.test");
    EXPECT_EQ(profile.displayName, "Archer, Alice");
    EXPECT_EQ(profile.password, alicePassword) << "the plain password opens the server's private key";
    // Listeners are told even when the device is not to be locked: the one status heard here says
    // so. The size is asserted first because the next line reads element 0.
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_FALSE(listener.heard[0].shouldLock());

    // The service keeps what it was told: nothing is stored here.
    EXPECT_EQ(stored(AppFeatures::settingsKey()), "");
    EXPECT_EQ(stored(kx::SecuritySettings::settingsKey()), "");
}

// A reply may leave out the API key or the file server: the client keeps
// its own. A reply without the user is no login at all.
TEST_F(KxLoginTest, WhatTheReplyLeavesOutStaysAsItWas)
{
    // The data column is the content of "Data"; the envelope around it is added below. The last
    // row brings both a key and a file server but no user, so an unchanged client proves that the
    // user is checked before anything from the reply is taken over.
    const struct
    {
        const char* name;
        const char* data;
        bool accepted;
    } cases[] = {
        {"no api_key, no file server",
         R"({"user": {"kivo_id": "u100", "primary_email": "alice@example.test"}})", true},
        {"empty file server", R"({"user": {"kivo_id": "u100"}, "file_server_info": {"url": ""}})", true},
        {"no user", R"({"api_key": "k-other", "file_server_info": {"url": "https://other.example.test"}})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the same known values. The session is reset too, or the profile
        // left by an accepted row would still be there when the row without a user expects none.
        client->setApiKey(QStringLiteral("key-before"));
        client->setFileServerUrl(QStringLiteral("https://files.example.test"));
        kx::Session::instance()->reset();
        // Replaces the service's answer to the next login. The HTTP status is 200 in every row, so
        // a refusal can only come from the content of the reply.
        service.addFault(
            QStringLiteral("login"),
            Fault::raw(200, "application/json",
                       QStringLiteral(R"({"Message":{"Data":%1}})").arg(QLatin1String(c.data)).toUtf8()));
        const LoginOutcome outcome = logIn(aliceLogin());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error.isSuccess(), c.accepted) << outcome.error.toString();
        EXPECT_EQ(client->apiKey(), QStringLiteral("key-before"));
        EXPECT_EQ(client->userInfo().fileServerUrl, QStringLiteral("https://files.example.test"));
        if (c.accepted) {
            // None of the replies contains a password, so the one in the profile is taken from the
            // request.
            EXPECT_EQ(kx::Session::instance()->profile().password, alicePassword);
        } else {
            // The service reported no error here; the code is set on the client's side for a reply
            // that arrived but cannot be used. The rest of the reply is withheld from the caller
            // as well, including the key "k-other".
            EXPECT_EQ(outcome.error.jsonError(), KxError::UnusableReplyCode);
            EXPECT_EQ(outcome.response.apiKey, "");
            EXPECT_EQ(kx::Session::instance()->profile().kivoId, "") << "no profile was set";
        }
    }
}

TEST_F(KxLoginTest, AFailedLoginHandsBackAnEmptyResponse)
{
    // A recognisable key, so that the last check can tell "left alone" from "cleared".
    client->setApiKey(QStringLiteral("key-before"));
    const LoginOutcome outcome = logIn(aliceLogin("wrong"));
    EXPECT_EQ(outcome.error.jsonError(), LoginWebService::InvalidCredentialsError);
    EXPECT_EQ(outcome.response.apiKey, "");
    EXPECT_EQ(outcome.response.user.kivoId, "");
    EXPECT_EQ(outcome.response.updateInfo.currentVersion, "");
    EXPECT_EQ(client->apiKey(), QStringLiteral("key-before"));
}

// The checks run in order, and a pair that fails one is neither installed
// nor handed to the caller.
TEST_F(KxLoginTest, AKeyPairIsInstalledOnlyWhenBothKeysOpen)
{
    // The key-pair service is called directly in this test, with no login task before it, so the
    // signed-in state must be set up first.
    signIn();
    const std::string brokenPublicKey = "-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----\n";
    // A well-formed key that another password protects. Only the attempt to open it with alice's
    // password can fail, which keeps this case apart from the one with a broken key.
    const std::string foreignPrivateKey = pkcs8Encrypted(Rsa2048Pem, "someone-else");
    // The first row pins the order of the checks: both keys are empty, yet the public key is the
    // one named. The valid pair must stay last, since the refused rows expect the old key still to
    // be installed, and the part after the loop needs the service to go on sending a valid pair.
    const struct
    {
        const char* name;
        std::string publicKey;
        std::string privateKey;
        const char* refusal; // null: installed
    } cases[] = {
        {"both empty", "", "", "Empty public key from webserver"},
        {"no private key", alicePublicKey(), "", "Empty private key from webserver"},
        {"broken public key", brokenPublicKey, alicePrivateKey(), "Cannot open public key from webserver"},
        {"private key under another password", alicePublicKey(), foreignPrivateKey,
         "Cannot open private key from webserver"},
        {"valid pair", alicePublicKey(), alicePrivateKey(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAlice([&c](TestUser& alice) {
            alice.publicKey = QString::fromStdString(c.publicKey);
            alice.privateKey = QString::fromStdString(c.privateKey);
        });
        int calls = 0;
        KxError heard;
        // Starting from "unset" shows that the callback really delivered empty strings on a
        // refusal; variables that began empty would prove nothing.
        std::string publicKey = "unset";
        std::string privateKey = "unset";
        GetKeyPairWebService().call(
            [&](const KxError& error, const std::string& pub, const std::string& priv) {
                ++calls;
                heard = error;
                publicKey = pub;
                privateKey = priv;
            });
        ASSERT_TRUE(waitFor([&] { return calls > 0; }));
        EXPECT_EQ(calls, 1);
        if (c.refusal) {
            // The code is 1 for every refusal, so only the text tells them apart. toString()
            // appends the code, as in "Empty public key from webserver (code 1)".
            EXPECT_EQ(heard, KxError(1, c.refusal));
            EXPECT_EQ(heard.toString(), std::string(c.refusal) + " (code 1)");
            EXPECT_EQ(publicKey, "");
            EXPECT_EQ(privateKey, "");
            EXPECT_EQ(crypto.publicKey(), oldPublicKey());
        } else {
            EXPECT_TRUE(heard.isSuccess()) << heard.toString();
            EXPECT_EQ(publicKey, alicePublicKey());
            EXPECT_EQ(privateKey, alicePrivateKey());
            EXPECT_EQ(crypto.publicKey(), alicePublicKey());
        }
    }

    // Without a crypto object the pair is still reported.
    kx::Crypto::setInstance(nullptr);
    // Alice's record still holds the valid pair from the last row. With nowhere to install it the
    // call counts as a success and hands over the keys; the missing object shows only in the log.
    int calls = 0;
    GetKeyPairWebService().call([&](const KxError& error, const std::string& pub, const std::string&) {
        ++calls;
        EXPECT_TRUE(error.isSuccess());
        EXPECT_EQ(pub, alicePublicKey());
    });
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("No Crypto::instance(), cannot update keypair")));
}

TEST_F(KxLoginTest, TheUserConfigurationStoresTheOwnUserTheServersAndTheFeatures)
{
    signIn();
    // A row for the own user that already exists, with an old name and an active status, so the
    // reply has to update it. Without this row the test could not tell an update from a plain
    // insert.
    KivoUser before;
    before.kivoId = QStringLiteral("u100");
    before.firstName = QStringLiteral("Old name");
    before.accountStatus = KivoUser::Active;
    ASSERT_TRUE(KivoUserDao::insert(before, database->database()));
    setAlice([](TestUser& alice) { alice.features.insert(QStringLiteral("fax_integration"), true); });
    client->setFileServerUrl(QString());

    // Both requests are started before either is answered, one with each value of the flag, so the
    // service has to see one of each.
    std::vector<KxError> heard;
    for (bool emptyDatabase : {false, true})
        GetUserConfigWebService().call(emptyDatabase, [&](const KxError& error) { heard.push_back(error); });
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    for (const KxError& error : heard)
        EXPECT_TRUE(error.isSuccess()) << error.toString();
    QList<QVariant> sent;
    for (const HttpRequest& request : service.requests(QStringLiteral("get_user_config")))
        sent << request.data.value(QStringLiteral("empty_database"));
    // The two requests may be recorded in either order; sorting false before true makes the
    // comparison independent of that.
    std::sort(sent.begin(), sent.end(),
              [](const QVariant& a, const QVariant& b) { return a.toBool() < b.toBool(); });
    EXPECT_EQ(sent, (QList<QVariant>{QVariant(false), QVariant(true)}));

    const kx::KivoUser me = storedUser("u100");
    EXPECT_EQ(me.firstName, "Alice");
    EXPECT_EQ(me.email, "alice@example.test");
    EXPECT_EQ(me.accountStatus, kx::KivoUser::Deleted) << "the own user is never listed as a contact";
    // Asks for a second row with the same id. An empty kivoId means there is none, so both replies
    // updated the existing row and added no other.
    EXPECT_EQ(
        kx::KivoUserDao::selectOneBy(kx::KivoUserDao::KivoId, "u100", 1, *KxDatabase::database()).kivoId, "")
        << "one row";
    EXPECT_EQ(kx::SipServerInfo::load().url, "sip.example.test");
    EXPECT_EQ(kx::SipServerInfo::load().port, 5061);
    EXPECT_EQ(client->userInfo().fileServerUrl, service.url());
    EXPECT_TRUE(AppFeatures::load().faxIntegration);
    EXPECT_EQ(events.count(AppFeatures::changedEventName()), 1) << "the second reply changed nothing";

    // Without a file server or a SIP server the stored ones stay.
    client->setFileServerUrl(QStringLiteral("https://files.example.test"));
    service.addFault(QStringLiteral("get_user_config"),
                     Fault::raw(200, "application/json",
                                R"({"Message":{"Data":{"user":{"kivo_id":"u100"},"features_info":{}}}})"));
    // Cleared so that the wait below counts only the new call's answer; the two earlier ones would
    // keep the size from ever being 1.
    heard.clear();
    GetUserConfigWebService().call(false, [&](const KxError& error) { heard.push_back(error); });
    ASSERT_TRUE(waitFor([&] { return heard.size() == 1; }));
    EXPECT_TRUE(heard[0].isSuccess());
    EXPECT_EQ(client->userInfo().fileServerUrl, QStringLiteral("https://files.example.test"));
    EXPECT_EQ(kx::SipServerInfo::load().url, "sip.example.test");
    // Unlike a missing server entry, an empty features_info object does count: every switch in it
    // reads as off. fax_integration was on, so this is a change, and the event count goes from 1
    // to 2.
    EXPECT_FALSE(AppFeatures::load().faxIntegration);
    EXPECT_EQ(events.count(AppFeatures::changedEventName()), 2);
}

TEST_F(KxLoginTest, AFailedUserConfigurationStoresNothing)
{
    // Three ways to fail: an error the service reports in its reply, an HTTP error status, and a
    // reply cut off after ten bytes. The storage checks stand after the loop, so a write made by
    // any of the three would be found.
    for (const Fault& fault : {Fault::jsonError(102, QStringLiteral("API key required")),
                               Fault::httpStatus(500), Fault::truncateAfter(10)}) {
        service.addFault(QStringLiteral("get_user_config"), fault);
        std::vector<KxError> heard;
        GetUserConfigWebService().call(false, [&](const KxError& error) { heard.push_back(error); });
        ASSERT_TRUE(waitFor([&] { return !heard.empty(); }));
        EXPECT_FALSE(heard[0].isSuccess());
    }
    // An empty kivoId means that no row exists for the own user.
    EXPECT_TRUE(storedUser("u100").kivoId.empty());
    EXPECT_EQ(stored(kx::SipServerInfo::settingsKey()), "");
    EXPECT_EQ(stored(AppFeatures::settingsKey()), "");
    EXPECT_TRUE(events.names.empty());
}

TEST_F(KxLoginTest, FeatureSwitchesAreStoredAndAnnouncedWhenTheyChange)
{
    EXPECT_TRUE(AppFeatures::load() == AppFeatures()) << "nothing stored: every switch off";

    // Only a JSON true switches a feature on.
    const AppFeatures read = AppFeatures::fromJson(kx::json::parse(
        R"({"care_channels": true, "video_calls": 1, "fax_integration": "true", "visit_path": null})"));
    // Of the four values read above only care_channels is a real true. The number 1, the text
    // "true" and null all leave their switch off.
    AppFeatures expected;
    expected.careChannels = true;
    EXPECT_TRUE(read == expected);
    // Nine entries although a single switch is on, so those that are off are written too. A switch
    // added to the class changes this number.
    EXPECT_EQ(read.toJson().size(), 9u);

    // save() compares with what is stored. The first call finds nothing and announces a change;
    // the second finds the same switches, succeeds without an event and leaves the text as it was.
    ASSERT_TRUE(read.save());
    EXPECT_EQ(events.count(AppFeatures::changedEventName()), 1);
    const std::string text = stored(AppFeatures::settingsKey());
    ASSERT_TRUE(read.save());
    EXPECT_EQ(events.count(AppFeatures::changedEventName()), 1) << "unchanged switches are no news";
    EXPECT_EQ(stored(AppFeatures::settingsKey()), text);
    EXPECT_TRUE(AppFeatures::load() == read);

    // One switch differs from the stored set, care_channels staying on, and that is enough for a
    // second event.
    expected.barcodeScanning = true;
    ASSERT_TRUE(expected.save());
    EXPECT_EQ(events.count(AppFeatures::changedEventName()), 2);
    EXPECT_TRUE(AppFeatures::load().barcodeScanning);

    // A stored text that is not JSON reads as all off.
    ASSERT_TRUE(
        kx::KeyValueDao::insertOrUpdate(AppFeatures::settingsKey(), "{broken", *KxDatabase::database()));
    // The broken text was written past save(), so this also shows that load() reads the database
    // anew and does not return the switches saved before.
    EXPECT_TRUE(AppFeatures::load() == AppFeatures());
}

// ---- the login task

TEST_F(KxLoginTest, TheLoginTaskReportsOneResultPerOutcome)
{
    // Returns a function that the loop runs later, when the row's turn comes. It keeps only the
    // pointers to the two texts, which works because the callers pass string literals; a temporary
    // string's text would be gone by then.
    const auto deviceStatus = [](const char* lock, const char* wipe) {
        return [lock, wipe](TestService& service) {
            service.withState([lock, wipe](ServiceState& state) {
                QVariantMap status;
                status.insert(QStringLiteral("lock_state"), QString::fromLatin1(lock));
                status.insert(QStringLiteral("wipe_state"), QString::fromLatin1(wipe));
                state.userById(QStringLiteral("u100"))->deviceStatus = status;
            });
        };
    };
    const auto fault = [](Fault f) {
        return [f](TestService& service) { service.addFault(QStringLiteral("login"), f); };
    };
    // jsonError is the code from the service's reply where it sent one, and 1 where a reply
    // arrived but could not be used. It is 0 for a broken connection or an HTTP status, and also
    // for a lock or wipe: there the login itself was accepted, and the device status alone decides
    // the result.
    const struct
    {
        const char* name;
        std::function<void(TestService&)> arrange;
        const char* password;
        LoginTask::Result expected;
        int jsonError;
    } cases[] = {
        {"wrong password", nullptr, "wrong", LoginTask::InvalidCredentials, 100},
        {"update required", fault(Fault::jsonError(101, QStringLiteral("Please update"))), alicePassword,
         LoginTask::UpdateRequired, 101},
        {"another server error", fault(Fault::jsonError(103, QStringLiteral("No user"))), alicePassword,
         LoginTask::Error, 103},
        {"device locked", deviceStatus("locked", "none"), alicePassword, LoginTask::DeviceLock, 0},
        {"device to be wiped", deviceStatus("unlocked", "wiping"), alicePassword, LoginTask::DeviceWipe, 0},
        {"network failure", fault(Fault::truncateAfter(10)), alicePassword, LoginTask::Error, 0},
        {"HTTP failure", fault(Fault::httpStatus(503)), alicePassword, LoginTask::Error, 0},
        {"not JSON", fault(Fault::html()), alicePassword, LoginTask::Error, 1},
        {"no user in the reply",
         fault(Fault::raw(200, "application/json", R"({"Message":{"Data":{"api_key":"k"}}})")), alicePassword,
         LoginTask::Error, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        // Takes back the status an earlier row set. Otherwise the "wiping" of one row would still
        // be in force for the rows after it.
        setAlice([](TestUser& alice) { alice.deviceStatus.clear(); });
        // The first row has no arrangement; calling its empty std::function would throw.
        if (c.arrange)
            c.arrange(service);
        // A new task for every row, because a task remembers which completion steps it has already
        // done.
        LoginTask task;
        LoginReports reports;
        task.login(aliceLogin(c.password), reports.callback());
        ASSERT_TRUE(waitFor([&] { return !reports.results.empty(); }));
        // Lets any further request finish before the counts are read, so a stray second report or
        // a follow-up fetch cannot slip past the checks below.
        ASSERT_TRUE(idle());
        ASSERT_EQ(reports.results.size(), 1u);
        EXPECT_EQ(reports.results[0], c.expected);
        EXPECT_EQ(reports.errors[0].jsonError(), c.jsonError) << reports.errors[0].toString();
        // Compared in every row, so a lock or wipe flag that shows up with any other outcome fails
        // too.
        EXPECT_EQ(task.deviceStatus().shouldLock(), c.expected == LoginTask::DeviceLock);
        EXPECT_EQ(task.deviceStatus().shouldWipe(), c.expected == LoginTask::DeviceWipe);
        // Refused or failed: nothing saved, nothing further asked.
        EXPECT_EQ(service.requestCount(QStringLiteral("get_key_pair")), 0);
        EXPECT_EQ(service.requestCount(QStringLiteral("get_user_config")), 0);
        EXPECT_EQ(stored(AppFeatures::settingsKey()), "");
        EXPECT_EQ(stored(kx::SecuritySettings::settingsKey()), "");
        EXPECT_EQ(stored(kx::SipServerInfo::settingsKey()), "");
        EXPECT_EQ(crypto.publicKey(), oldPublicKey());
    }
}

// The first login of a task fetches both completion steps and reports once
// the second has answered; later logins fetch the configuration only when
// the server says it changed, and the key pair never again.
TEST_F(KxLoginTest, TheFirstLoginCompletesWithBothStepsLaterOnesOnlyWithWhatChanged)
{
    setAlice([](TestUser& alice) { alice.features.insert(QStringLiteral("oncall_groups"), true); });
    // Holds back one of the two completion steps, so the test can look at the task while only the
    // other is done.
    service.addFault(QStringLiteral("get_user_config"), Fault::hold());
    LoginTask task;
    LoginReports reports;
    task.login(aliceLogin(), reports.callback());
    ASSERT_TRUE(waitFor([&] { return crypto.publicKey() == alicePublicKey(); })) << "the key pair arrived";
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_user_config")) == 1; }));
    // Gives a report that came too early time to arrive; checking at once could miss it.
    processEventsFor(50);
    EXPECT_TRUE(reports.results.empty()) << "the configuration is still outstanding";
    EXPECT_EQ(service.releaseHeld(QStringLiteral("get_user_config")), 1);
    ASSERT_TRUE(waitFor([&] { return !reports.results.empty(); }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(reports.results, std::vector<LoginTask::Result>{LoginTask::Success});
    // The success handed to the callback carries the code 200, not 0.
    EXPECT_EQ(reports.errors[0], KxError(200));

    // The accepted reply's settings are stored, the own user too.
    EXPECT_TRUE(AppFeatures::load().oncallGroups);
    EXPECT_EQ(events.count(AppFeatures::changedEventName()), 1);
    EXPECT_EQ(kx::SecuritySettings::load().inactivity_time, 30);
    // The task keeps the settings for its caller as well as storing them.
    EXPECT_EQ(task.securitySettings().lock_out_time, 15);
    EXPECT_EQ(kx::SipServerInfo::load().url, "sip.example.test");
    EXPECT_EQ(storedUser("u100").accountStatus, kx::KivoUser::Deleted);
    const QString firstApiKey = client->apiKey();
    EXPECT_FALSE(firstApiKey.isEmpty());

    // Nothing changed: success without a further request.
    task.login(aliceLogin(), reports.callback());
    // No request counts are checked here. The totals at the end cover this login as well: a
    // needless configuration fetch would make them three instead of two.
    ASSERT_TRUE(waitFor([&] { return reports.results.size() == 2; }));
    EXPECT_EQ(reports.results[1], LoginTask::Success);
    EXPECT_NE(client->apiKey(), firstApiKey) << "the new login's key";

    // The configuration changed: only it is fetched.
    setAlice([](TestUser& alice) { alice.configChanged = true; });
    task.login(aliceLogin(), reports.callback());
    ASSERT_TRUE(waitFor([&] { return reports.results.size() == 3; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(reports.results[2], LoginTask::Success);
    // Three logins in all, one key pair from the first, and two configurations: one from the first
    // login and one from the third.
    EXPECT_EQ(service.requestCount(QStringLiteral("login")), 3);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_key_pair")), 1);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_user_config")), 2);
}

TEST_F(KxLoginTest, AFailedKeyPairIsReportedOnceAndFetchedAgainByTheNextLogin)
{
    // Only the first key-pair request fails, so the second login can succeed without further
    // arrangement.
    service.addFault(QStringLiteral("get_key_pair"), Fault::jsonError(110, QStringLiteral("Key store down")));
    LoginTask task;
    LoginReports reports;
    task.login(aliceLogin(), reports.callback());
    ASSERT_TRUE(waitFor([&] { return !reports.results.empty(); }));
    // The error may be reported while the configuration is still under way. Waiting for that
    // request to arrive and be answered is what makes the check of the stored user reliable.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_user_config")) == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(reports.results, std::vector<LoginTask::Result>{LoginTask::Error});
    EXPECT_EQ(reports.errors[0].jsonError(), 110);
    EXPECT_EQ(storedUser("u100").kivoId, "u100") << "the configuration was stored";
    EXPECT_EQ(crypto.publicKey(), oldPublicKey());

    // The same task logs in again. Each step is remembered by itself: the key pair failed and is
    // fetched again, the configuration succeeded and is not, hence two requests of one kind and
    // one of the other.
    task.login(aliceLogin(), reports.callback());
    ASSERT_TRUE(waitFor([&] { return reports.results.size() == 2; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(reports.results[1], LoginTask::Success);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_key_pair")), 2);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_user_config")), 1);
    EXPECT_EQ(crypto.publicKey(), alicePublicKey());
}

// A login reply that arrives after the next login started belongs to
// nobody: it neither reports nor replaces the newer login's API key.
TEST_F(KxLoginTest, ALateLoginReplyOfAnEarlierLoginIsIgnored)
{
    service.addFault(QStringLiteral("login"), Fault::hold());
    LoginTask task;
    LoginReports first;
    LoginReports second;
    task.login(aliceLogin(), first.callback());
    // The first request must have reached the service, and so have taken the hold, before the
    // second login starts. Otherwise the second might be the one held.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("login")) == 1; }));
    task.login(aliceLogin(), second.callback());
    ASSERT_TRUE(waitFor([&] { return !second.results.empty(); }));
    const QString apiKey = client->apiKey();

    EXPECT_EQ(service.releaseHeld(QStringLiteral("login")), 1);
    // By now the late reply has been received and dealt with, so an empty first report means it
    // was dropped, not that it is still on its way.
    ASSERT_TRUE(idle());
    processEventsFor(50);
    EXPECT_TRUE(first.results.empty());
    EXPECT_EQ(second.results, std::vector<LoginTask::Result>{LoginTask::Success});
    // Each login is given a key of its own, so had the late reply been taken over, the client
    // would now hold a different one.
    EXPECT_EQ(client->apiKey(), apiKey);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_key_pair")), 1);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_user_config")), 1);
}

// The earlier login's key-pair request fails late, while the newer login
// waits for its own: the failure must not end the newer login.
TEST_F(KxLoginTest, ALateCompletionReplyOfAnEarlierLoginIsIgnored)
{
    // Counts the requests so that the first is answered with an error and those after it with the
    // valid pair. The handler refers to this variable, so no key-pair request may still be open
    // when the test ends.
    int keyPairRequests = 0;
    service.addOperation(QStringLiteral("get_key_pair"), [&keyPairRequests](OperationContext&) {
        if (++keyPairRequests == 1)
            return OperationReply::error(110, QStringLiteral("Key store down"));
        QVariantMap data;
        data.insert(QStringLiteral("public_key"), QString::fromStdString(alicePublicKey()));
        data.insert(QStringLiteral("private_key"), QString::fromStdString(alicePrivateKey()));
        return OperationReply::success(data);
    });
    // The 2 makes the hold cover the requests of both logins.
    service.addFault(QStringLiteral("get_key_pair"), Fault::hold(), 2);
    LoginTask task;
    LoginReports first;
    LoginReports second;
    task.login(aliceLogin(), first.callback());
    // One key-pair request seen and one request outstanding together mean that the configuration
    // reply is already in. Only the key-pair step of the first login can then arrive late.
    ASSERT_TRUE(waitFor([&] {
        return service.requestCount(QStringLiteral("get_key_pair")) == 1 &&
               client->outstandingRequestCount() == 1;
    })) << "the configuration answered, the key pair held";
    task.login(aliceLogin(), second.callback());
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_key_pair")) == 2; }));

    // Answered in order: the earlier login's failure first.
    EXPECT_EQ(service.releaseHeld(QStringLiteral("get_key_pair")), 2);
    ASSERT_TRUE(waitFor([&] { return !second.results.empty(); }));
    ASSERT_TRUE(idle());
    processEventsFor(50);
    // The failure with code 110 belonged to the first login, which was given up when the second
    // began, so not even its own callback hears of it.
    EXPECT_TRUE(first.results.empty());
    EXPECT_EQ(second.results, std::vector<LoginTask::Result>{LoginTask::Success});
    EXPECT_EQ(crypto.publicKey(), alicePublicKey());
}

// The task may go while its requests are out.
TEST_F(KxLoginTest, RepliesAfterTheTaskIsGoneAreDropped)
{
    service.addFault(QStringLiteral("get_key_pair"), Fault::hold());
    // Declared outside the block so that it outlives the task: if a report did come after all, it
    // would be recorded here and fail the check instead of writing to a dead object.
    LoginReports reports;
    {
        LoginTask task;
        task.login(aliceLogin(), reports.callback());
        // Makes sure a request is really out before the block ends and destroys the task; without
        // it the test could pass with nothing left to drop.
        ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_key_pair")) == 1; }));
    }
    EXPECT_EQ(service.releaseHeld(QStringLiteral("get_key_pair")), 1);
    // Waits for the released reply to reach the client; the checks after it would mean nothing
    // before that.
    ASSERT_TRUE(idle());
    EXPECT_TRUE(reports.results.empty());
    EXPECT_EQ(crypto.publicKey(), oldPublicKey()) << "a dropped reply installs nothing";
}

} // namespace
} // namespace kivo::test
