#include "KivoTestPaths.h"
#include "WebTest.h"

#include "OpenSslCli.h"
#include "service/BaseRestClient.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QFile>
#include <QProcess>

namespace kivo::test {
namespace {

// Hands over reply bodies as they came, so they can be checked as text.
class RawClient : public BaseRestClient
{
public:
    RawClient() : BaseRestClient(Kivo) {}

protected:
    BaseRequestContext* newRequestContext() const override
    {
        BaseRequestContext* context = BaseRestClient::newRequestContext();
        context->rawResponse = true;
        return context;
    }
};

QString envelope(const QVariantMap& data)
{
    return JsonUtil::formatMessage(QVariant(data), false);
}

QVariantMap credentials(const QString& userName, const QString& password)
{
    QVariantMap data;
    data.insert(QStringLiteral("username"), userName);
    data.insert(QStringLiteral("password"), QString::fromLatin1(password.toUtf8().toBase64()));
    data.insert(QStringLiteral("device_uuid"), QStringLiteral("device-1"));
    return data;
}

QVariantMap parse(const QString& body)
{
    bool ok = false;
    return Json::parse(body, ok).toMap();
}

QVariantMap dataOf(const QString& body)
{
    return parse(body).value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap();
}

QVariantMap errorOf(const QString& body)
{
    return parse(body).value(QStringLiteral("Message")).toMap().value(QStringLiteral("Error")).toMap();
}

class TestServiceTest : public WebTest
{
protected:
    RestOutcome post(const QString& operation, const QVariantMap& data, const QString& apiKey = QString())
    {
        if (!apiKey.isEmpty())
            client.setAuthorizationHeader(QStringLiteral("Basic ") + apiKey);
        RestOutcome outcome;
        client.sendGenericRequest(
            BaseRestClient::Post, service.url(QStringLiteral("/services/") + operation),
            BaseRestClient::RequestContent(envelope(data), QStringLiteral("application/json")),
            recordInto(outcome));
        EXPECT_TRUE(waitForOutcome(outcome)) << operation.toStdString();
        client.setAuthorizationHeader(QString());
        return outcome;
    }

    RawClient client;
};

TEST_F(TestServiceTest, LoginAndConfigurationRepliesPassTheClientsEnvelopeSchema)
{
    const RestOutcome login = post(QStringLiteral("login"), credentials(QStringLiteral("alice@example.test"),
                                                                        QStringLiteral("Alice-pw-1")));
    ASSERT_FALSE(login.error.isError()) << login.error.toString().toStdString();
    const QString loginBody = login.data.toString();
    EXPECT_TRUE(JsonSchemaValidator::validate(loginBody, JsonSchemaValidator::ServiceMessageSchema));
    EXPECT_TRUE(JsonSchemaValidator::validate(loginBody, JsonSchemaValidator::LoginResponseSchema));
    const QVariantMap loginData = dataOf(loginBody);
    EXPECT_EQ(loginData.value(QStringLiteral("kivo_id")).toString(), QStringLiteral("u100"));
    EXPECT_GT(loginData.value(QStringLiteral("server_time")).toLongLong(), qint64(1) << 32)
        << "times in milliseconds, beyond 32 bits";
    const QString apiKey = loginData.value(QStringLiteral("api_key")).toString();
    ASSERT_FALSE(apiKey.isEmpty());

    const QVariantMap aliceCredentials =
        credentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    const RestOutcome withoutKey = post(QStringLiteral("get_user_config"), aliceCredentials);
    EXPECT_EQ(errorOf(withoutKey.data.toString()).value(QStringLiteral("error_code")).toString(),
              QString::number(NotAuthorized));
    const RestOutcome wrongKey =
        post(QStringLiteral("get_user_config"), aliceCredentials, QStringLiteral("bm9wZQ=="));
    EXPECT_EQ(errorOf(wrongKey.data.toString()).value(QStringLiteral("error_code")).toString(),
              QString::number(NotAuthorized));

    const RestOutcome config = post(QStringLiteral("get_user_config"), aliceCredentials, apiKey);
    const QString configBody = config.data.toString();
    EXPECT_TRUE(JsonSchemaValidator::validate(configBody, JsonSchemaValidator::ServiceMessageSchema));
    EXPECT_TRUE(JsonSchemaValidator::validate(configBody, JsonSchemaValidator::GetUserConfigResponseSchema));
    const QVariantMap configData = dataOf(configBody);
    EXPECT_EQ(
        configData.value(QStringLiteral("user")).toMap().value(QStringLiteral("primary_email")).toString(),
        QStringLiteral("alice@example.test"));
    const QVariantList groups = configData.value(QStringLiteral("kivo_groups")).toList();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toMap().value(QStringLiteral("kivo_id")).toString(), QStringLiteral("g100"));
    EXPECT_EQ(service.withState([](ServiceState& state) { return state.sessionCount(); }), 1);

    QVariantMap logoutData = aliceCredentials;
    logoutData.remove(QStringLiteral("device_uuid"));
    EXPECT_FALSE(post(QStringLiteral("logout"), logoutData, apiKey).error.isError());
    EXPECT_EQ(service.withState([](ServiceState& state) { return state.sessionCount(); }), 0);
}

TEST_F(TestServiceTest, ContactAndDeviceRepliesPassTheClientsEnvelopeSchema)
{
    const QVariantMap alice = credentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    auto with = [&alice](std::initializer_list<std::pair<const char*, QVariant>> members) {
        QVariantMap data = alice;
        for (const auto& [key, value] : members)
            data.insert(QString::fromLatin1(key), value);
        return data;
    };
    QVariantMap beforeLogin;
    beforeLogin.insert(QStringLiteral("my_id"), QStringLiteral("u101"));
    beforeLogin.insert(QStringLiteral("device_uuid"), QStringLiteral("device-1"));
    const struct
    {
        const char* operation;
        QVariantMap data;
        const char* member; // of the reply's "Data"; null: none expected
    } cases[] = {
        {"get_contact_pubkey", with({{"kivo_id", QStringLiteral("u101")}}), "public_key"},
        {"get_contact_info", with({{"kivo_id", QStringLiteral("u101")}}), "user"},
        {"get_presence_status", with({{"kivo_id", QStringLiteral("u101")}}), "presence_status"},
        {"kivo_message_to_kivo_user",
         with({{"recipient_kivo_id", QStringLiteral("u101")},
               {"call_id", QStringLiteral("c-1")},
               {"body", QStringLiteral("Ym9keQ==")}}),
         nullptr},
        {"ami_kivo_user", beforeLogin, "primary_group"},
        {"get_device_status", with({}), "lock_state"},
        {"set_device_status", with({{"lock_state", QStringLiteral("locked")}}), nullptr},
        {"delete_personal_contact", with({{"kivo_id", QStringLiteral("u101")}}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const RestOutcome outcome = post(QString::fromLatin1(c.operation), c.data);
        const QString body = outcome.data.toString();
        EXPECT_TRUE(JsonSchemaValidator::validate(body, JsonSchemaValidator::ServiceMessageSchema));
        EXPECT_TRUE(errorOf(body).isEmpty()) << body.toStdString();
        if (c.member) {
            EXPECT_TRUE(dataOf(body).contains(QString::fromLatin1(c.member))) << body.toStdString();
        }
    }
    EXPECT_EQ(service.withState([](ServiceState& state) { return state.messages().size(); }), 1);

    // Refusals: an unknown user, a contact the user does not have, credentials before login.
    EXPECT_EQ(errorOf(post(QStringLiteral("get_contact_pubkey"), with({{"kivo_id", QStringLiteral("u9")}}))
                          .data.toString())
                  .value(QStringLiteral("error_code")),
              QStringLiteral("103"));
    EXPECT_EQ(
        errorOf(post(QStringLiteral("delete_personal_contact"), with({{"kivo_id", QStringLiteral("u101")}}))
                    .data.toString())
            .value(QStringLiteral("error_code")),
        QStringLiteral("104"));
    EXPECT_EQ(
        errorOf(
            post(QStringLiteral("ami_kivo_user"), with({{"my_id", QStringLiteral("u101")}})).data.toString())
            .value(QStringLiteral("error_code")),
        QString::number(NotAuthorized));
}

// As the real service: once signed in, every call carries the session's API
// key; after logout that key is refused.
TEST_F(TestServiceTest, AfterLoginEveryCallWantsTheSessionsKeyAndAfterLogoutItIsRefused)
{
    const QVariantMap alice = credentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    QVariantMap presence = alice;
    presence.insert(QStringLiteral("kivo_id"), QStringLiteral("u101"));
    const auto code = [](const RestOutcome& outcome) {
        return errorOf(outcome.data.toString()).value(QStringLiteral("error_code")).toInt();
    };

    EXPECT_EQ(code(post(QStringLiteral("get_presence_status"), presence)), 0) << "before login: credentials";
    const QString apiKey =
        dataOf(post(QStringLiteral("login"), alice).data.toString()).value(QStringLiteral("api_key")).toString();
    ASSERT_FALSE(apiKey.isEmpty());
    EXPECT_EQ(code(post(QStringLiteral("get_presence_status"), presence)), int(NotAuthorized));
    EXPECT_EQ(code(post(QStringLiteral("get_presence_status"), presence, QStringLiteral("bm9wZQ=="))),
              int(NotAuthorized));
    EXPECT_EQ(code(post(QStringLiteral("get_presence_status"), presence, apiKey)), 0);
    // Another user's calls are not Alice's session's business, nor is her key theirs.
    QVariantMap bob = credentials(QStringLiteral("bob@example.test"), QStringLiteral("Bob-pw-2"));
    bob.insert(QStringLiteral("kivo_id"), QStringLiteral("u100"));
    EXPECT_EQ(code(post(QStringLiteral("get_presence_status"), bob)), 0);
    EXPECT_EQ(code(post(QStringLiteral("get_presence_status"), bob, apiKey)), int(NotAuthorized));

    EXPECT_EQ(code(post(QStringLiteral("logout"), alice, apiKey)), 0);
    EXPECT_EQ(code(post(QStringLiteral("get_presence_status"), presence, apiKey)), int(NotAuthorized));
    EXPECT_EQ(code(post(QStringLiteral("get_presence_status"), presence)), 0) << "signed out: credentials";
}

// Presence goes out as the word the client reads ("online", "dnd", ...), in
// the user objects as in get_presence_status. Signing in puts an offline user
// online, a chosen presence stays, the last logout puts an online user offline.
TEST_F(TestServiceTest, PresenceTravelsAsAWordAndFollowsSigningInAndOut)
{
    const QVariantMap alice = credentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    QVariantMap askAboutAlice = credentials(QStringLiteral("bob@example.test"), QStringLiteral("Bob-pw-2"));
    askAboutAlice.insert(QStringLiteral("kivo_id"), QStringLiteral("u100"));
    const auto presenceSeenByBob = [&] {
        return dataOf(post(QStringLiteral("get_presence_status"), askAboutAlice).data.toString())
            .value(QStringLiteral("presence_status"))
            .toString();
    };
    const auto ownPresence = [](const RestOutcome& outcome) {
        return dataOf(outcome.data.toString())
            .value(QStringLiteral("user"))
            .toMap()
            .value(QStringLiteral("presence_status"))
            .toString();
    };
    EXPECT_EQ(presenceSeenByBob(), QStringLiteral("offline"));

    const RestOutcome signedIn = post(QStringLiteral("login"), alice);
    const QString apiKey = dataOf(signedIn.data.toString()).value(QStringLiteral("api_key")).toString();
    ASSERT_FALSE(apiKey.isEmpty());
    EXPECT_EQ(ownPresence(signedIn), QStringLiteral("online"));
    EXPECT_EQ(presenceSeenByBob(), QStringLiteral("online"));

    QVariantMap dnd = alice;
    dnd.insert(QStringLiteral("status"), QStringLiteral("dnd"));
    post(QStringLiteral("set_presence_status"), dnd, apiKey);
    EXPECT_EQ(ownPresence(post(QStringLiteral("get_user_config"), alice, apiKey)), QStringLiteral("dnd"));
    const RestOutcome again = post(QStringLiteral("login"), alice);
    EXPECT_EQ(ownPresence(again), QStringLiteral("dnd")) << "a chosen presence stays";
    const QString secondKey = dataOf(again.data.toString()).value(QStringLiteral("api_key")).toString();

    QVariantMap online = alice;
    online.insert(QStringLiteral("status"), QStringLiteral("online"));
    post(QStringLiteral("set_presence_status"), online, apiKey);
    post(QStringLiteral("logout"), alice, apiKey);
    EXPECT_EQ(presenceSeenByBob(), QStringLiteral("online")) << "her second session is still open";
    post(QStringLiteral("logout"), alice, secondKey);
    EXPECT_EQ(presenceSeenByBob(), QStringLiteral("offline"));
}

// The web password comes as Base64 of its Latin-1 bytes when every character
// is Latin-1, else of its UTF-8 bytes; the service decodes by the same rule.
TEST_F(TestServiceTest, TheWebPasswordIsDecodedAsLatin1UnlessItNeedsUtf8)
{
    const QString latin1 = QStringLiteral("Gr\u00FC\u00DFe-2024");
    const QString beyond = QStringLiteral("\u041F\u0430\u0440\u043E\u043B\u044C-\u00FC");
    service.withState([&](ServiceState& state) {
        for (const auto& [id, password] : {std::make_pair("u7", latin1), std::make_pair("u8", beyond)}) {
            TestUser user;
            user.kivoId = QLatin1String(id);
            user.email = user.kivoId + QStringLiteral("@example.test");
            user.password = password;
            state.addUser(user);
        }
    });
    const auto login = [&](const char* user, const QByteArray& bytes) {
        QVariantMap data = credentials(QString::fromLatin1(user), QString());
        data.insert(QStringLiteral("password"), QString::fromLatin1(bytes.toBase64()));
        const RestOutcome outcome = post(QStringLiteral("login"), data);
        return errorOf(outcome.data.toString()).value(QStringLiteral("error_code")).toInt();
    };
    EXPECT_EQ(login("u7@example.test", latin1.toLatin1()), 0);
    EXPECT_EQ(login("u7@example.test", latin1.toUtf8()), int(InvalidCredentials));
    EXPECT_EQ(login("u8@example.test", beyond.toUtf8()), 0);
    EXPECT_EQ(login("u8@example.test", beyond.toLatin1()), int(InvalidCredentials)) << "\"?\" in place of letters";
    EXPECT_EQ(decodeWebPassword(QString::fromLatin1(latin1.toLatin1().toBase64())), latin1);
    EXPECT_EQ(decodeWebPassword(QString::fromLatin1(beyond.toUtf8().toBase64())), beyond);
}

TEST_F(TestServiceTest, RefusalsComeAsErrorEnvelopes)
{
    const struct
    {
        const char* name;
        QString path;
        BaseRestClient::HttpMethod method;
        QString body;
        int status;
        int errorCode;
    } cases[] = {
        {"wrong password", QStringLiteral("/services/login"), BaseRestClient::Post,
         envelope(credentials(QStringLiteral("alice@example.test"), QStringLiteral("alice-pw-1"))), 200,
         InvalidCredentials},
        {"unknown user", QStringLiteral("/services/login"), BaseRestClient::Post,
         envelope(credentials(QStringLiteral("nobody@example.test"), QStringLiteral("x"))), 200,
         InvalidCredentials},
        {"no device", QStringLiteral("/services/login"), BaseRestClient::Post, envelope([] {
             QVariantMap data = credentials(QStringLiteral("bob@example.test"), QStringLiteral("Bob-pw-2"));
             data.remove(QStringLiteral("device_uuid"));
             return data;
         }()),
         200, MissingMember},
        {"unknown operation", QStringLiteral("/services/no_such"), BaseRestClient::Post, envelope({}), 404,
         UnknownOperation},
        {"not an envelope", QStringLiteral("/services/login"), BaseRestClient::Post,
         QStringLiteral("{\"a\":1}"), 400, 400},
        {"not a POST", QStringLiteral("/services/login"), BaseRestClient::Get, QString(), 405, 405},
    };
    for (const auto& c : cases) {
        RestOutcome outcome;
        client.sendGenericRequest(c.method, service.url(c.path),
                                  BaseRestClient::RequestContent(c.body, QStringLiteral("application/json")),
                                  recordInto(outcome));
        ASSERT_TRUE(waitForOutcome(outcome)) << c.name;
        EXPECT_EQ(outcome.error.httpStatus, c.status) << c.name;
        const QString body = outcome.data.toString();
        EXPECT_TRUE(JsonSchemaValidator::validate(body, JsonSchemaValidator::ServiceMessageSchema)) << c.name;
        EXPECT_EQ(errorOf(body).value(QStringLiteral("error_code")).toString(), QString::number(c.errorCode))
            << c.name;
        EXPECT_FALSE(errorOf(body).value(QStringLiteral("error_msg")).toString().isEmpty()) << c.name;
    }
}

TEST_F(TestServiceTest, FaultsAreUsedUpInOrderThenTheOperationAnswers)
{
    const QVariantMap bob = credentials(QStringLiteral("bob@example.test"), QStringLiteral("Bob-pw-2"));
    service.addFault(QStringLiteral("login"), Fault::httpStatus(503), 2);
    service.addFault(QStringLiteral("login"), Fault::jsonError(7, QStringLiteral("Try later")));
    EXPECT_EQ(post(QStringLiteral("login"), bob).error.httpStatus, 503);
    EXPECT_EQ(post(QStringLiteral("login"), bob).error.httpStatus, 503);
    const RestOutcome third = post(QStringLiteral("login"), bob);
    EXPECT_EQ(third.error.httpStatus, 200);
    EXPECT_EQ(errorOf(third.data.toString()).value(QStringLiteral("error_msg")).toString(),
              QStringLiteral("Try later"));
    const RestOutcome fourth = post(QStringLiteral("login"), bob);
    EXPECT_FALSE(dataOf(fourth.data.toString()).value(QStringLiteral("api_key")).toString().isEmpty());

    service.addFault(QStringLiteral("login"), Fault::httpStatus(500), -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(post(QStringLiteral("login"), bob).error.httpStatus, 500);
    service.clearFaults();
    EXPECT_FALSE(post(QStringLiteral("login"), bob).error.isError());
}

TEST_F(TestServiceTest, EveryRequestIsRecordedAsItArrived)
{
    client.setUserAgent(QStringLiteral("probe 1"));
    service.addFault(QStringLiteral("login"), Fault::httpStatus(500));
    post(QStringLiteral("login"),
         credentials(QStringLiteral("bob@example.test"), QStringLiteral("Bob-pw-2")));
    RestOutcome echo;
    client.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/a%20b?x=1&y=2")), {},
                              recordInto(echo));
    ASSERT_TRUE(waitForOutcome(echo));

    const QList<HttpRequest> all = service.requests();
    ASSERT_EQ(all.size(), 2);
    const HttpRequest& login = all[0];
    EXPECT_EQ(login.method, QByteArray("POST"));
    EXPECT_EQ(login.operation, QStringLiteral("login"));
    EXPECT_TRUE(login.envelopeValid);
    EXPECT_EQ(login.data.value(QStringLiteral("username")).toString(), QStringLiteral("bob@example.test"));
    EXPECT_EQ(login.header("user-agent"), QByteArray("probe 1"));
    EXPECT_GE(login.connection, 1);
    const HttpRequest& get = all[1];
    EXPECT_EQ(get.path, QStringLiteral("/echo/a b"));
    EXPECT_EQ(get.query, QStringLiteral("x=1&y=2"));
    EXPECT_EQ(get.operation, QStringLiteral("/echo/a b"));
    EXPECT_FALSE(get.envelopeValid);
    EXPECT_EQ(service.requestCount(QStringLiteral("login")), 1);
    service.clearRequests();
    EXPECT_EQ(service.requestCount(), 0);
}

TEST_F(TestServiceTest, AnOperationIsOneRegistration)
{
    service.addOperation(QStringLiteral("get_presence"), [](OperationContext& context) {
        OperationReply failure;
        TestUser* user = context.authenticate(&failure);
        if (!user)
            return failure;
        QVariantMap data;
        data.insert(QStringLiteral("presence_status"), user->presenceStatus);
        return OperationReply::success(data);
    });
    service.withState(
        [](ServiceState& state) { state.userById(QStringLiteral("u101"))->presenceStatus = 2; });
    const RestOutcome outcome =
        post(QStringLiteral("get_presence"),
             credentials(QStringLiteral("bob@example.test"), QStringLiteral("Bob-pw-2")));
    EXPECT_EQ(dataOf(outcome.data.toString()).value(QStringLiteral("presence_status")).toInt(), 2);
}

TEST(ServiceStateTest, UsersFilesAreReadOrRefusedWithAReason)
{
    const struct
    {
        const char* name;
        QByteArray json;
        bool ok;
        QString error;
    } cases[] = {
        {"users and groups",
         R"({"groups":[{"kivo_id":"g1","name":"Ward"}],)"
         R"("users":[{"kivo_id":"u1","email":"a@x.test","password":"p","groups":["g1"],"contacts":["u2"]}]})",
         true,
         {}},
        {"not JSON", "users:", false, QStringLiteral("the users file is not a JSON object with \"users\"")},
        {"user without password", R"({"users":[{"kivo_id":"u1","email":"a@x.test"}]})", false,
         QStringLiteral("a user needs \"kivo_id\", \"email\" and \"password\"")},
        {"unknown group", R"({"users":[{"kivo_id":"u1","email":"a@x.test","password":"p","groups":["g9"]}]})",
         false, QStringLiteral("user u1 names the unknown group g9")},
    };
    for (const auto& c : cases) {
        ServiceState state;
        QString error;
        EXPECT_EQ(ServiceState::fromJson(c.json, &state, &error), c.ok) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        if (c.ok) {
            ASSERT_TRUE(state.userByEmail(QStringLiteral("A@x.test")))
                << "e-mail addresses match in any case";
            EXPECT_EQ(state.userById(QStringLiteral("u1"))->contacts, QStringList{QStringLiteral("u2")});
        }
    }
}

TEST(ServiceStateTest, MissingKeyPairsAreMadeForEveryUserAndGroup)
{
    TempHome home;
    ServiceState state;
    TestUser user;
    user.kivoId = QStringLiteral("u1");
    user.email = QStringLiteral("a@x.test");
    user.password = QStringLiteral("p\u00e4ss word");
    user.groups = QStringList{QStringLiteral("g1")};
    state.addGroup({QStringLiteral("g1"), QStringLiteral("Ward"), QStringLiteral("W")});
    state.addUser(user);
    QString error;
    ASSERT_TRUE(state.makeMissingKeyPairs(&error)) << error.toStdString();
    // A group of the service has its pair too, for its members to read.
    const TestGroup* group = state.group(QStringLiteral("g1"));
    EXPECT_TRUE(group->publicKey.startsWith(QStringLiteral("-----BEGIN PUBLIC KEY-----")));
    EXPECT_TRUE(group->privateKeyClear.startsWith(QStringLiteral("-----BEGIN PRIVATE KEY-----")));
    const TestUser* made = state.userById(QStringLiteral("u1"));
    EXPECT_TRUE(made->privateKey.startsWith(QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----")));

    const QString keyPath = home.filePath(QStringLiteral("private.pem"));
    ASSERT_TRUE(writeFile(keyPath, made->privateKey.toUtf8()));
    const QString passwordPath = home.filePath(QStringLiteral("password"));
    ASSERT_TRUE(writeFile(passwordPath, user.password.toUtf8()));
    const CliResult publicKey =
        openssl({QStringLiteral("pkey"), QStringLiteral("-in"), keyPath, QStringLiteral("-passin"),
                 QStringLiteral("file:") + passwordPath, QStringLiteral("-pubout")});
    ASSERT_TRUE(publicKey.succeeded()) << publicKey.err.constData();
    EXPECT_EQ(QString::fromLatin1(publicKey.out), made->publicKey);

    const QString before = made->privateKey;
    ASSERT_TRUE(state.makeMissingKeyPairs(&error));
    EXPECT_EQ(state.userById(QStringLiteral("u1"))->privateKey, before) << "an existing pair is kept";
}

TEST(TestServiceProgramTest, PrintsItsUrlAndCaThenServesUntilTerminated)
{
    TempHome home;
    const QString usersPath = home.filePath(QStringLiteral("users.json"));
    ASSERT_TRUE(writeFile(usersPath,
                          R"({"users":[{"kivo_id":"u7","email":"carol@example.test","password":"pw7",)"
                          R"("public_key":"-----BEGIN PUBLIC KEY-----\nx\n-----END PUBLIC KEY-----\n",)"
                          R"("private_key":"-----BEGIN ENCRYPTED PRIVATE KEY-----\ny\n"}]})"));
    QProcess program;
    program.start(QStringLiteral(KIVO_TEST_SERVICE_PROGRAM), {QStringLiteral("--users"), usersPath});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(processEventsUntil(
        [&] { return program.canReadLine() || program.state() != QProcess::Running; }, 30000));
    const QStringList firstLine =
        QString::fromLocal8Bit(program.readLine()).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(firstLine.size(), 2) << program.readAllStandardError().constData();
    EXPECT_TRUE(firstLine[0].startsWith(QStringLiteral("https://127.0.0.1:")));
    QFile caFile(firstLine[1]);
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    const TrustedCertificateAuthority trust(QSslCertificate(caFile.readAll(), QSsl::Pem));

    RestOutcome outcome;
    {
        BaseRestClient client(BaseRestClient::Kivo);
        client.sendGenericRequest(
            BaseRestClient::Post, QUrl(firstLine[0] + QStringLiteral("/services/login")),
            BaseRestClient::RequestContent(
                envelope(credentials(QStringLiteral("carol@example.test"), QStringLiteral("pw7"))),
                QStringLiteral("application/json")),
            recordInto(outcome));
        ASSERT_TRUE(waitForOutcome(outcome));
    }
    EXPECT_FALSE(outcome.error.isError()) << outcome.error.toString().toStdString();
    EXPECT_EQ(outcome.data.toMap()["Message"].toMap()["Data"].toMap()["kivo_id"].toString(),
              QStringLiteral("u7"));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    // A sanitizer report ends the program with a failure code: show it.
    const QByteArray errorOutput = program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errorOutput.constData();
    EXPECT_EQ(program.exitCode(), 0) << errorOutput.constData();
    EXPECT_FALSE(QFile::exists(firstLine[1])) << "the certificates go with the program";
}

} // namespace
} // namespace kivo::test
