/*
 * Sends get_user_config requests to a test service and runs each reply through both forms of
 * isNetworkOrJsonError, the one that fills a KivoWebError and the one that fills a text and a
 * code. A test first arranges a fault, a refusing port or a proxy, then calls checkOne, which
 * registers a handler, posts one request and runs the event loop until the handler has appended a
 * Checked to results. The test then compares what the two forms made of that same reply. The last
 * test needs no service and pins the schema number expected for each request type it lists.
 */
#include "WebClientFixture.h"

#include "LoopbackPeers.h"
#include "json/JsonSchemaValidator.h"

#include <QNetworkProxy>
#include <QPointer>

#include <functional>

namespace kivo::test {
namespace {

// What both forms of the check made of one reply.
struct Checked
{
    // The defaults describe a passed check, so a Checked that no handler filled in looks like
    // success. The wait in checkOne is what reports that case.
    bool valueFormFailed = false;
    KivoWebError error;
    QVariantMap parsed;
    bool textFormFailed = false;
    QString text;
    int code = 0;
    QVariantMap textFormParsed;
};

// The handler and checkOne share results: the handler appends while events are processed, and
// checkOne clears it before and reads it after.
class ReplyCheckTest : public WebClientTest
{
protected:
    // Checks every reply of the type with both forms against `schema`.
    void checkReplies(WebClient::RequestType type, int schema)
    {
        // The schema is captured by value because the handler runs after checkReplies has
        // returned.
        client->registerReplyHandler(type, [this, schema](QNetworkReply* reply, const QString& body) {
            Checked checked;
            // Both forms get the same reply and body, so a difference between their results comes
            // from the forms and not from the traffic.
            checked.valueFormFailed =
                WebClient::isNetworkOrJsonError(reply, body, &checked.error, &checked.parsed, schema);
            checked.textFormFailed = client->isNetworkOrJsonError(reply, body, &checked.textFormParsed,
                                                                  schema, &checked.text, &checked.code);
            results << checked;
            return true;
        });
    }

    // Sends one get_user_config request and waits for its check.
    Checked checkOne(int schema, const std::function<void(QNetworkReply*)>& whileWaiting = {})
    {
        // A result left from an earlier call would end the wait below at once and be returned for
        // the new request; the table test calls this once per case.
        results.clear();
        checkReplies(WebClient::GetUserConfig, schema);
        // The refused-port and proxy tests do not log in first, so the credentials are set here
        // for each request.
        client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
        QNetworkReply* reply = post(QStringLiteral("get_user_config"), client->defaultRequestData(),
                                    WebClient::GetUserConfig, nullptr);
        // Runs once the request is posted and before the wait for its result, so a test can act on
        // the open reply. The default argument is an empty function, which tests as false.
        if (whileWaiting)
            whileWaiting(reply);
        // An ASSERT macro cannot be used in a function that returns a value. After a time-out the
        // test therefore goes on, and value(0) yields a default Checked instead of reading past
        // the end.
        EXPECT_TRUE(processEventsUntil([&] { return !results.isEmpty(); }, 15000));
        return results.value(0);
    }

    QList<Checked> results;
};

TEST_F(ReplyCheckTest, AGoodReplyPassesBothForms)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    const Checked checked = checkOne(WebClient::schemaForRequestType(WebClient::GetUserConfig));
    EXPECT_FALSE(checked.valueFormFailed);
    EXPECT_EQ(checked.error, KivoWebError()) << "nothing written";
    EXPECT_FALSE(checked.textFormFailed);
    EXPECT_EQ(checked.code, 0);
    EXPECT_TRUE(checked.text.isEmpty());
    // A missing level turns into an empty map, so a wrong structure fails the comparison with u100
    // instead of crashing.
    EXPECT_EQ(checked.parsed.value(QStringLiteral("Message"))
                  .toMap()
                  .value(QStringLiteral("Data"))
                  .toMap()
                  .value(QStringLiteral("user"))
                  .toMap()
                  .value(QStringLiteral("kivo_id")),
              QStringLiteral("u100"));
    EXPECT_EQ(checked.textFormParsed, checked.parsed);
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("WebClient error for request id")));
}

// The error-code table, through real replies of the test service.
TEST_F(ReplyCheckTest, EveryKindOfFailureHasItsOwnTextAndCode)
{
    // Neither the code nor the text tells of a failure here; the presence of the Error object has
    // to be enough.
    const QByteArray refusedCodeZero = R"({"Message":{"Error":{"error_code":"0","error_msg":""}}})";
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        // With -1 the body is not validated against a schema.
        int schema;
        // Expected error.status: the HTTP status, a negated Qt network error, or a KivoWebError
        // constant for an invalid reply.
        int status;
        int jsonError;
        QString message;
        // The text form uses the opposite signs. HTTP 404 is status 404 but code -404, while a
        // closed connection, Qt error 2, is status -2 but code 2. A server error code such as 103
        // stays positive.
        int code;
        // Left empty where the text is not compared.
        QString text;
    } cases[] = {
        {"HTTP 404", [&] { service.addFault(QStringLiteral("get_user_config"), Fault::httpStatus(404)); }, 7,
         404, 0, QStringLiteral("Webserver error. Status code: 404"), -404,
         QStringLiteral("Webserver error. Status code: 404")},
        {"HTTP 503", [&] { service.addFault(QStringLiteral("get_user_config"), Fault::httpStatus(503)); }, -1,
         503, 0, QStringLiteral("Webserver error. Status code: 503"), -503,
         QStringLiteral("Webserver error. Status code: 503")},
        {"server error object",
         [&] {
             // The HTTP exchange itself succeeded, so the status stays 200 and jsonError carries
             // the server's code.
             service.addFault(QStringLiteral("get_user_config"), Fault::jsonError(103, QStringLiteral("M")));
         },
         7, 200, 103, QStringLiteral("M"), 103, QStringLiteral("M")},
        {"error object, no schema",
         [&] {
             service.addFault(QStringLiteral("get_user_config"), Fault::jsonError(104, QStringLiteral("N")));
         },
         -1, 200, 104, QStringLiteral("N"), 104, QStringLiteral("N")},
        // An error object with code 0 and no text is a failure in both forms alike.
        {"error object without code or text",
         [&] {
             // Code 0 is what a passed check reports, so UnnumberedServerError takes its place.
             // With no message to show, the text form builds its text from that code.
             service.addFault(QStringLiteral("get_user_config"),
                              Fault::raw(200, "application/json", refusedCodeZero));
         },
         -1, 200, KivoWebError::UnnumberedServerError, QString(), KivoWebError::UnnumberedServerError,
         QStringLiteral("JSON error (code -1)")},
        {"body without Message",
         [&] {
             service.addFault(QStringLiteral("get_user_config"), Fault::raw(200, "application/json", "{}"));
         },
         7, KivoWebError::InvalidReplyStatus, 0,
         QStringLiteral("Webserver error. Invalid message (validation failed)"),
         KivoWebError::InvalidReplyStatus,
         QStringLiteral("Webserver error. Invalid message (validation failed)")},
        {"reply missing what its schema requires",
         [&] {
             // The envelope is present but Data is empty. The outcome equals that of a body
             // without Message, so the error does not tell which part failed validation.
             service.addFault(QStringLiteral("get_user_config"),
                              Fault::raw(200, "application/json", R"({"Message":{"Data":{}}})"));
         },
         7, KivoWebError::InvalidReplyStatus, 0,
         QStringLiteral("Webserver error. Invalid message (validation failed)"),
         KivoWebError::InvalidReplyStatus,
         QStringLiteral("Webserver error. Invalid message (validation failed)")},
        {"unknown schema number", [&] {}, 99, KivoWebError::InvalidReplyStatus, 0,
         QStringLiteral("Webserver error. Invalid message (validation failed)"),
         KivoWebError::InvalidReplyStatus,
         QStringLiteral("Webserver error. Invalid message (validation failed)")},
        // A transfer cut after a good status line is a network failure, never a 200.
        {"cut after the status line",
         [&] { service.addFault(QStringLiteral("get_user_config"), Fault::truncateAfter(10)); }, 7,
         -int(QNetworkReply::RemoteHostClosedError), 0,
         QStringLiteral("Network error (%1)").arg(int(QNetworkReply::RemoteHostClosedError)),
         int(QNetworkReply::RemoteHostClosedError), QString()},
    };
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    for (const auto& c : cases) {
        // The log line looked for at the end of the loop body must come from this case and not
        // from the one before.
        LogCapture::instance().clear();
        c.arrange();
        const Checked checked = checkOne(c.schema);
        EXPECT_TRUE(checked.valueFormFailed) << c.name;
        EXPECT_EQ(checked.error.status, c.status) << c.name;
        EXPECT_EQ(checked.error.jsonError, c.jsonError) << c.name;
        EXPECT_EQ(checked.error.message, c.message) << c.name;
        EXPECT_TRUE(checked.error.isError()) << c.name;
        EXPECT_NE(checked.error.toString(), QStringLiteral("Success")) << c.name;
        EXPECT_TRUE(checked.textFormFailed) << c.name;
        EXPECT_EQ(checked.code, c.code) << c.name;
        if (!c.text.isEmpty()) {
            EXPECT_EQ(checked.text, c.text) << c.name;
        }
        EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                    QStringLiteral("WebClient error for request id")))
            << c.name;
        // A leftover fault would spoil the next case. The unknown schema case arranges no fault,
        // and its good reply has to fail because of the number 99 alone.
        service.clearFaults();
    }
}

TEST_F(ReplyCheckTest, ARefusedConnectionIsNotASchemaFailure)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    client->setWebServerAddress(QStringLiteral("https://127.0.0.1:%1").arg(refusing.port()));
    const Checked checked = checkOne(7);
    EXPECT_TRUE(checked.valueFormFailed);
    // ConnectionRefusedError is 1 in Qt, so the status is -1 while the message shows the positive
    // 1.
    EXPECT_EQ(checked.error.status, -int(QNetworkReply::ConnectionRefusedError));
    EXPECT_EQ(checked.error.message, QStringLiteral("Network error (1)"));
    // A schema was given but no body arrived. Validating before looking at the network error would
    // report this as an invalid message.
    EXPECT_NE(checked.error.status, KivoWebError::InvalidReplyStatus);
    EXPECT_EQ(checked.error.networkError(), -1);
    EXPECT_TRUE(checked.textFormFailed);
    EXPECT_EQ(checked.code, 1);
    EXPECT_EQ(checked.text, QStringLiteral("Network error: Connection refused (1)"));
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("ConnectionRefusedError")));
}

// Through a proxy that refuses, the text names the proxy, not only the failure.
TEST_F(ReplyCheckTest, AFailureThroughAProxyNamesTheProxy)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    client->setNetworkProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), refusing.port()));
    const Checked checked = checkOne(7);
    EXPECT_TRUE(checked.textFormFailed);
    // The wording between the prefix and the proxy part is left open; just the two ends that
    // matter are compared.
    EXPECT_TRUE(checked.text.startsWith(QStringLiteral("Network error: ")));
    EXPECT_TRUE(checked.text.contains(
        QStringLiteral("(through the proxy server 127.0.0.1 port %1)").arg(refusing.port())))
        << checked.text.toStdString();
}

TEST_F(ReplyCheckTest, ARequestTheWatchAbortedIsReportedAsTimedOut)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    service.addFault(QStringLiteral("get_user_config"), Fault::silence());
    const Checked checked = checkOne(7, [&](QNetworkReply* reply) {
        // Waits until the service has received the request, so the abort hits one that is waiting
        // for its answer.
        ASSERT_TRUE(
            processEventsUntil([&] { return service.requestCount(QStringLiteral("get_user_config")) == 1; }));
        // What the time-out watch does to a stalled request.
        reply->setProperty(BaseRestClient::TimedOutProperty, true);
        // Aborting finishes the reply, so the property has to be set before this call for the
        // check to see a time-out and not a plain cancellation.
        reply->abort();
    });
    EXPECT_TRUE(checked.valueFormFailed);
    EXPECT_EQ(checked.error.status, KivoWebError::TimedOutStatus);
    EXPECT_EQ(checked.error.message,
              QStringLiteral("Network or webserver error. The request has timed out."));
    EXPECT_TRUE(checked.error.hasTimedOut());
    EXPECT_TRUE(checked.textFormFailed);
    // 4 is Qt's TimeoutError; a reply that was merely aborted carries OperationCanceledError, 5.
    EXPECT_EQ(checked.code, 4);
    EXPECT_EQ(checked.text, QStringLiteral("Network or webserver error. The request has timed out."));
}

TEST_F(ReplyCheckTest, WithoutASchemaABodyThatIsNotJsonPassesWithNothingParsed)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    service.addFault(QStringLiteral("get_user_config"), Fault::html());
    // Without a schema an unreadable body is no error, so a caller that passes -1 must expect an
    // empty map even after success.
    const Checked checked = checkOne(-1);
    EXPECT_FALSE(checked.valueFormFailed);
    EXPECT_TRUE(checked.parsed.isEmpty());
    EXPECT_FALSE(checked.textFormFailed);
    EXPECT_EQ(checked.code, 0);

    // The same body again, now with a schema number, is refused.
    service.addFault(QStringLiteral("get_user_config"), Fault::html());
    const Checked withSchema = checkOne(JsonSchemaValidator::EmptyMessageSchema);
    EXPECT_TRUE(withSchema.valueFormFailed);
    EXPECT_EQ(withSchema.error.status, KivoWebError::InvalidReplyStatus);
}

TEST_F(ReplyCheckTest, TheServerErrorWinsOverASchemaFailure)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    // An integer code breaks the envelope schema, which types it as a string;
    // the server still said what went wrong.
    service.addFault(
        QStringLiteral("get_user_config"),
        Fault::raw(200, "application/json", R"({"Message":{"Error":{"error_code":103,"error_msg":"M"}}})"));
    const Checked checked = checkOne(7);
    // The schema failure would have put InvalidReplyStatus here; 200 shows that the Error object
    // was read first, and its integer 103 was accepted like the string "103".
    EXPECT_EQ(checked.error.status, 200);
    EXPECT_EQ(checked.error.jsonError, 103);
    // toString() appends the code to the message, while the text form returns the message alone
    // and the code separately.
    EXPECT_EQ(checked.error.toString(), QStringLiteral("M (code 103)"));
    EXPECT_EQ(checked.code, 103);
    EXPECT_EQ(checked.text, QStringLiteral("M"));
}

TEST_F(ReplyCheckTest, OnlyAnHttpsRedirectUrlBecomesTheApplicationDownloadUrl)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    const QString before = client->applicationDownloadUrl();
    // The address is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    const auto errorWith = [](const char* url) {
        return Fault::raw(
            200, "application/json",
            QByteArray(R"({"Message":{"Error":{"error_code":"110","error_msg":"Update","redirect_url":")") +
                url + R"("}}})");
    };
    // One address with the wrong web scheme, one local file and one text without any scheme.
    for (const char* refused :
         {"http://downloads.example.test/kivo.msi", "file:///etc/passwd", "not a url"}) {
        service.addFault(QStringLiteral("get_user_config"), errorWith(refused));
        // The error is still reported with its code; only the address is dropped.
        EXPECT_EQ(checkOne(7).code, 110);
        EXPECT_EQ(client->applicationDownloadUrl(), before) << refused;
    }
    // Comes after the refused addresses, which are compared with the value from before; an
    // accepted one replaces that value.
    service.addFault(QStringLiteral("get_user_config"), errorWith("https://downloads.example.test/kivo.msi"));
    EXPECT_EQ(checkOne(7).code, 110);
    EXPECT_EQ(client->applicationDownloadUrl(), QStringLiteral("https://downloads.example.test/kivo.msi"));
}

// Needs no fixture, since the lookup is static and sends nothing.
TEST(ReplySchemaTableTest, EveryRequestTypeChecksAgainstItsSchema)
{
    // The numbers are written out so that a change in the lookup shows up here. A new request type
    // is covered once it has a row, with -1 for a type whose replies are not validated.
    const struct
    {
        WebClient::RequestType type;
        int schema;
    } cases[] = {
        {WebClient::Login, 6},
        {WebClient::GetUserConfig, 7},
        {WebClient::GetContactPubKey, 18},
        {WebClient::CreateInvitation, 10},
        {WebClient::InvitationAction, 0},
        {WebClient::FindKivoUser, 12},
        {WebClient::PutFile, 34},
        {WebClient::GetContactInfo, 13},
        {WebClient::GetContactEntityInfo, -1},
        {WebClient::GetGroupInfo, 14},
        {WebClient::GetKivoStorConfig, 16},
        {WebClient::GetKeyPair, 17},
        {WebClient::ResetPassword, 19},
        {WebClient::GetGroupKeyPair, 20},
        {WebClient::CreateMultiparty, 21},
        {WebClient::ModifyMultiparty, 22},
        {WebClient::GetMultiparty, 23},
        {WebClient::SetPresenceStatus, 24},
        // Service replies, not chat messages: the envelope with its Data.
        {WebClient::SendFeedback, 0},
        {WebClient::ServiceReport, 0},
        {WebClient::ReportIncident, 0},
        {WebClient::GetSecuritySettings, 26},
        {WebClient::SetAvatar, 29},
        {WebClient::UpdateGroupMembership, 30},
        {WebClient::GetGroupPagedContacts, 31},
        {WebClient::GetQuickMessages, 32},
        {WebClient::AddQuickMessages, -1},
        {WebClient::GetPagedContacts, 8},
        {WebClient::SearchContacts, 8},
        {WebClient::GetAllOnCallGroups, 0},
        {WebClient::GetOnCallGroup, 0},
        {WebClient::GetOnCallUpdates, 0},
        {WebClient::CreateEncounter, -1},
        {WebClient::UpdateEncounter, -1},
        {WebClient::KxKivoServer, -1},
        {WebClient::KxAnyServer, -1},
    };
    // EXPECT lets the loop go on after a mismatch, and the printed number of the type identifies
    // the row.
    for (const auto& c : cases)
        EXPECT_EQ(WebClient::schemaForRequestType(c.type), c.schema) << int(c.type);
}

} // namespace
} // namespace kivo::test
