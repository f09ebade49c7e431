// WebClient as kxlib's web client: what kxlib's requests carry on the wire
// and what their reply functions hear, against the test service.
#include "LoopbackPeers.h"
#include "WebTest.h"

#include "webclient/WebClient.h"
#include "duvoz/duvoz/controller/KxDatabaseWebClient.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "duvoz/duvoz/web/KxWebRequestOutbox.h"
#include "util/MachineId.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QFile>

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace kivo::test {
namespace {

using kx::Json;
using KxClient = kx::web::WebClient;
using KxError = kx::web::KivoWebError;

// What reached a kxlib reply function.
struct KxOutcome
{
    // Counted rather than flagged, so a test can tell no answer, one answer and a repeated answer
    // apart.
    int calls = 0;
    KxError error;
    Json data;
};

// The returned function writes through a reference, so the outcome must outlive the request. A
// test's locals are gone before TearDown destroys the client, and that destruction answers
// requests still outstanding. A test therefore has to see its request end before it returns.
KxClient::ReplyFunction recordInto(KxOutcome& outcome)
{
    return [&outcome](const KxError& error, const Json& data) {
        ++outcome.calls;
        outcome.error = error;
        outcome.data = data;
    };
}

QVariantMap envelopeData(const QByteArray& json)
{
    // The leading colons select the global qt-json parser; plain Json means kx::Json here. A level
    // missing from the envelope turns into an empty map, so a malformed body yields no members
    // instead of stopping the test.
    return ::Json::parse(QString::fromUtf8(json))
        .toMap()
        .value(QStringLiteral("Message"))
        .toMap()
        .value(QStringLiteral("Data"))
        .toMap();
}

// Notes each finished request in a vector that belongs to the fixture, so the entries can be read
// while the outbox itself is owned elsewhere. The vector must outlive the outbox.
class RecordingOutbox : public kx::web::WebRequestOutbox
{
public:
    explicit RecordingOutbox(std::vector<std::pair<int, int>>* finished) : m_finished(finished) {}
    void onRequestFinished(int networkError, int httpStatus) override
    {
        m_finished->emplace_back(networkError, httpStatus);
    }

private:
    std::vector<std::pair<int, int>>* m_finished;
};

class KxBridgeTest : public WebTest
{
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // Installed before the client is constructed, so no outbox made for that client can come
        // from the previous factory. The lambda captures the fixture, which is why TearDown has to
        // replace it.
        KxClient::setOutboxFactory(
            [this](KxClient*) { return std::make_unique<RecordingOutbox>(&finished); });
        client = std::make_unique<WebClient>();
        client->setWebServerAddress(service.url());
        client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    }

    void TearDown() override
    {
        // The client goes first, while the fixture's members still exist, because its destruction
        // can still call reply functions for requests left outstanding.
        client.reset();
        // Back to the process's own outbox, which later tests in this process expect.
        KxClient::setOutboxFactory(kx::DatabaseWebClient::outboxFactory());
        WebTest::TearDown();
    }

    // Returns false after 15 seconds without an answer. It stops at the first call, so a test that
    // cares about repeats must compare the count itself.
    bool waitFor(const KxOutcome& outcome)
    {
        return processEventsUntil([&] { return outcome.calls > 0; }, 15000);
    }
    // For requests made without a reply function, or whose silence is the point, where waitFor has
    // nothing to watch.
    bool waitUntilIdle()
    {
        return processEventsUntil([&] { return client->outstandingRequestCount() == 0; }, 15000);
    }

    // Declared before the client on purpose: members are destroyed in reverse order, so the client
    // is gone before the vector its outbox writes to.
    std::vector<std::pair<int, int>> finished;
    std::unique_ptr<WebClient> client;
};

TEST_F(KxBridgeTest, TheFirstClientIsKxlibsDefaultUntilItGoes)
{
    EXPECT_EQ(KxClient::defaultInstance(), client.get());
    EXPECT_NE(KxClient::defaultOutbox(), nullptr);
    {
        // A later client neither takes over the role nor clears it when it is destroyed. Only the
        // end of the first one empties both the default instance and its outbox, and then the next
        // client constructed becomes the default.
        WebClient second;
        EXPECT_EQ(KxClient::defaultInstance(), client.get());
    }
    EXPECT_EQ(KxClient::defaultInstance(), client.get());
    client.reset();
    EXPECT_EQ(KxClient::defaultInstance(), nullptr);
    EXPECT_EQ(KxClient::defaultOutbox(), nullptr);
    WebClient next;
    EXPECT_EQ(KxClient::defaultInstance(), &next);
}

// Login and ami_kivo_user are asked before there are credentials to send.
TEST_F(KxBridgeTest, CredentialsGoWithEveryServicePathButTheTwoBeforeLogin)
{
    // The spoofed members show which ones the client overwrites. The device_uuid is replaced on
    // all three paths, while the username is replaced only where credentials are added, that is
    // for get_contact_pubkey.
    const Json data{{"kivo_id", "u101"}, {"username", "spoofed"}, {"device_uuid", "spoofed"}};
    for (const char* path : {"/services/login", "/services/ami_kivo_user", "/services/get_contact_pubkey"})
        client->postJsonRequest(KxClient::WebServer, path, data, KxClient::ReplyFunction(), "", "", {});
    // None of the three requests has a reply function, so an idle client is the only sign that
    // they have all been sent and answered.
    ASSERT_TRUE(waitUntilIdle());

    for (const char* operation : {"login", "ami_kivo_user"}) {
        SCOPED_TRACE(operation);
        const HttpRequest request = service.requests(QString::fromLatin1(operation)).value(0);
        EXPECT_TRUE(request.envelopeValid);
        EXPECT_EQ(request.data.value(QStringLiteral("device_uuid")).toString(), MachineId::id());
        EXPECT_EQ(request.data.value(QStringLiteral("username")).toString(), QStringLiteral("spoofed"))
            << "the caller's own members, none added";
        EXPECT_FALSE(request.data.contains(QStringLiteral("password")));
    }
    const HttpRequest pubkey = service.requests(QStringLiteral("get_contact_pubkey")).value(0);
    EXPECT_EQ(pubkey.data.value(QStringLiteral("username")).toString(), QStringLiteral("alice@example.test"));
    // The password travels in an encoded form, not as the text given to setCredentials.
    EXPECT_EQ(pubkey.data.value(QStringLiteral("password")).toString(), QStringLiteral("QWrmX0GvnJqrNI=="));
    EXPECT_EQ(pubkey.data.value(QStringLiteral("device_uuid")).toString(), MachineId::id());
    EXPECT_EQ(pubkey.data.value(QStringLiteral("kivo_id")).toString(), QStringLiteral("u101"));
    EXPECT_EQ(pubkey.header("User-Agent"), QByteArray("kivo 2.0.0"));
}

TEST_F(KxBridgeTest, ServiceRepliesReachTheReplyFunction)
{
    KxOutcome ok;
    client->postJsonRequest(KxClient::WebServer, "/services/get_presence_status", Json{{"kivo_id", "u101"}},
                            recordInto(ok), "", "", {});
    ASSERT_TRUE(waitFor(ok));
    EXPECT_TRUE(ok.error.isSuccess());
    // The reply function gets the members of Data directly, with the Message envelope already
    // removed.
    EXPECT_EQ(ok.data["kivo_id"], "u101");
    EXPECT_EQ(ok.data["presence_status"], "offline");

    // The failures come from two layers. An error object arrives with HTTP 200 and shows only in
    // jsonError, while an HTTP error shows in the status and leaves jsonError at 0. A code that is
    // not a number, such as "none", still has to count as an error.
    const struct
    {
        const char* name;
        Fault fault;
        int status;
        int jsonError;
        const char* message;
    } cases[] = {
        {"server error", Fault::jsonError(103, QStringLiteral("No user")), 200, 103, "No user"},
        {"error object without a usable code",
         Fault::raw(200, "application/json",
                    R"({"Message":{"Error":{"error_code":"none","error_msg":"Odd"}}})"),
         200, KxError::UnnumberedServerError, "Odd"},
        {"HTTP error", Fault::httpStatus(503), 503, 0, "Webserver error. Status code: 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.addFault(QStringLiteral("get_presence_status"), c.fault);
        // A fresh outcome for each row, so the count of 1 and the null data belong to this request
        // alone.
        KxOutcome failed;
        client->postJsonRequest(KxClient::WebServer, "/services/get_presence_status",
                                Json{{"kivo_id", "u101"}}, recordInto(failed), "", "", {});
        ASSERT_TRUE(waitFor(failed));
        EXPECT_EQ(failed.calls, 1);
        EXPECT_EQ(failed.error.status(), c.status);
        EXPECT_EQ(failed.error.jsonError(), c.jsonError);
        EXPECT_EQ(failed.error.message(), c.message);
        EXPECT_TRUE(failed.data.is_null());
    }
}

TEST_F(KxBridgeTest, ARefusedConnectionIsANegatedNetworkError)
{
    // Gives a port on which connections are refused, so the failure happens before any HTTP
    // exchange and there is no HTTP status to report.
    const kivo::test::RefusingPort closed;
    ASSERT_NE(closed.port(), 0);
    client->setServerUrl(KxClient::WebServer, "https://127.0.0.1:" + std::to_string(closed.port()));
    KxOutcome outcome;
    client->postJsonRequest(KxClient::WebServer, "/services/get_presence_status", Json{{"kivo_id", "u101"}},
                            recordInto(outcome), "", "", {});
    ASSERT_TRUE(waitFor(outcome));
    // The status carries Qt's error number negated: ConnectionRefusedError is 1, so both this line
    // and the next expect -1.
    EXPECT_EQ(outcome.error.status(), -int(QNetworkReply::ConnectionRefusedError));
    EXPECT_EQ(outcome.error.networkError(), -1);
    EXPECT_TRUE(outcome.data.is_null());
}

TEST_F(KxBridgeTest, ACancelledRequestEndsSilently)
{
    // The request asks for this flag through a reference, so flipping it later cancels a request
    // that is already on its way.
    bool cancelled = false;
    KxOutcome outcome;
    service.addFault(QStringLiteral("get_presence_status"), Fault::hold());
    client->postJsonRequest(KxClient::WebServer, "/services/get_presence_status", Json{{"kivo_id", "u101"}},
                            recordInto(outcome), "", "", [&] { return cancelled; });
    // The flag is flipped only after the service has the request in hand. The reply released
    // afterwards then meets a request cancelled in flight, not one that was never sent.
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(QStringLiteral("get_presence_status")) == 1; }));
    cancelled = true;
    service.releaseHeld(QStringLiteral("get_presence_status"));
    ASSERT_TRUE(waitUntilIdle());
    // Idle means the request is over, but a call queued behind it could still follow. The extra
    // time lets such a call show up before the count is compared with 0.
    processEventsFor(50);
    EXPECT_EQ(outcome.calls, 0);
}

// Nobody is left waiting when the client goes first.
TEST_F(KxBridgeTest, ARequestOutstandingWhenTheClientGoesEndsWithAnError)
{
    service.addFault(QStringLiteral("get_presence_status"), Fault::hold());
    KxOutcome outcome;
    client->postJsonRequest(KxClient::WebServer, "/services/get_presence_status", Json{{"kivo_id", "u101"}},
                            recordInto(outcome), "", "", {});
    ASSERT_TRUE(
        processEventsUntil([&] { return service.requestCount(QStringLiteral("get_presence_status")) == 1; }));
    // No events are processed between this and the check, so the reply function must be called
    // during the destruction itself. A caller therefore has to expect its function to run while
    // the client is going away. OperationCanceledError is 5 in Qt, which makes the status -5.
    client.reset();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.status(), -int(QNetworkReply::OperationCanceledError));
    EXPECT_EQ(KxClient::defaultInstance(), nullptr);
}

TEST_F(KxBridgeTest, EveryFinishedRequestButLoginAndLogoutReachesTheOutbox)
{
    KxOutcome outcome;
    client->postJsonRequest(KxClient::WebServer, "/services/get_presence_status", Json{{"kivo_id", "u101"}},
                            recordInto(outcome), "", "", {});
    ASSERT_TRUE(waitFor(outcome));
    // Sent through the desktop's own overload, because the request type Login is what it passes
    // along. The request finishes like the others but must leave no entry in the list.
    client->postJsonRequest(WebClient::WebServer, QStringLiteral("/services/login"),
                            JsonUtil::formatMessage(QVariant(client->defaultRequestData()), false),
                            WebClient::Login);
    // The login has to be over before the next request starts; otherwise its missing entry could
    // merely mean that it had not finished yet.
    ASSERT_TRUE(waitUntilIdle());
    service.addFault(QStringLiteral("get_presence_status"), Fault::httpStatus(500));
    KxOutcome failed;
    client->postJsonRequest(KxClient::WebServer, "/services/get_presence_status", Json{{"kivo_id", "u101"}},
                            recordInto(failed), "", "", {});
    ASSERT_TRUE(waitFor(failed));
    // The outbox gets the network error as Qt's positive number, unlike the negated status seen by
    // reply functions. For the 500 both values are set, since Qt reports a network error of its
    // own for that status.
    EXPECT_EQ(finished,
              (std::vector<std::pair<int, int>>{{0, 200}, {int(QNetworkReply::InternalServerError), 500}}));
}

TEST_F(KxBridgeTest, ServerUrlsAndTheApiKeyAsKxlibSetsThem)
{
    // The same service under another host name, so the request shows which URL it took.
    const std::string otherHost = "https://localhost:" + std::to_string(service.port());
    // Changes the file server alone; the web server's URL must stay as SetUp left it.
    client->setServerUrl(KxClient::FileServer, otherHost);
    client->setApiKey(std::string("a2V5"));
    EXPECT_EQ(client->fileServerUrl(), QString::fromStdString(otherHost));
    EXPECT_EQ(client->webServerUrl(), service.url());
    EXPECT_EQ(client->apiKey(), QStringLiteral("a2V5"));

    // The key is placed after "Basic " exactly as it was given to setApiKey, with no further
    // encoding, so the caller has to supply it ready for the header.
    client->postJsonRequest(KxClient::FileServer, "/echo/file", Json::object(), KxClient::ReplyFunction(), "",
                            "", {});
    // The desktop's own file-server requests follow it too.
    client->postJsonRequest(WebClient::FileServer, QStringLiteral("/echo/own"), QStringLiteral("{}"),
                            WebClient::DeleteQuickMessages);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(
        service.requests(QStringLiteral("/echo/file")).value(0).host.startsWith(QLatin1String("localhost")));
    EXPECT_TRUE(
        service.requests(QStringLiteral("/echo/own")).value(0).host.startsWith(QLatin1String("localhost")));
    EXPECT_EQ(service.requests(QStringLiteral("/echo/file")).value(0).header("Authorization"),
              QByteArray("Basic a2V5"));

    client->setServerUrl(KxClient::WebServer, otherHost);
    EXPECT_EQ(client->webServerUrl(), QString::fromStdString(otherHost));
    // SetUp has already set the flag through setWebServerAddress. What counts here is that
    // setServerUrl does not clear it.
    EXPECT_TRUE(client->isWebServerAddressSet()) << "kxlib's choice leaves the flag alone";
}

TEST_F(KxBridgeTest, RequestsToAnyUrlCarryPlainJsonAndGetTheWholeBody)
{
    // These calls take complete URLs and bypass the configured servers. The three requests are
    // outstanding together, each with an outcome of its own, and are waited for one after the
    // other.
    const std::string base = service.url().toStdString();
    KxOutcome put;
    client->jsonRequestToUrl(KxClient::Put, base + "/echo/put", Json{{"b", 2}, {"a", 1}},
                             {{"X-Trace", "t-1"}}, recordInto(put), {});
    KxOutcome deleted;
    client->jsonRequestToUrl(KxClient::Delete, base + "/echo/delete", Json{{"a", 1}}, {}, recordInto(deleted),
                             {});
    KxOutcome posted;
    client->postJsonRequestToUrl(base + "/echo/post", Json{{"a", 1}}, {}, recordInto(posted), {});
    ASSERT_TRUE(waitFor(put) && waitFor(deleted) && waitFor(posted));

    const HttpRequest putRequest = service.requests(QStringLiteral("/echo/put")).value(0);
    EXPECT_EQ(putRequest.method, QByteArray("PUT"));
    // The members were given as b, a and arrive as a, b, because the JSON object writes its keys
    // in sorted order.
    EXPECT_EQ(putRequest.body, QByteArray(R"({"a":1,"b":2})")) << "no envelope, no credentials";
    EXPECT_EQ(putRequest.header("X-Trace"), QByteArray("t-1"));
    EXPECT_TRUE(putRequest.header("Authorization").isNull());
    // The client's own user agent is kept for its services and must not be sent to an arbitrary
    // URL.
    EXPECT_NE(putRequest.header("User-Agent"), QByteArray("kivo 2.0.0"));
    const HttpRequest deleteRequest = service.requests(QStringLiteral("/echo/delete")).value(0);
    EXPECT_EQ(deleteRequest.method, QByteArray("DELETE"));
    // The JSON handed to a DELETE is dropped: the request was made with {"a":1} but arrives
    // without a body.
    EXPECT_TRUE(deleteRequest.body.isEmpty());
    EXPECT_EQ(service.requests(QStringLiteral("/echo/post")).value(0).method, QByteArray("POST"));

    // The whole parsed body, envelope included.
    EXPECT_TRUE(put.error.isSuccess());
    // Unlike postJsonRequest, nothing is unwrapped here, so a caller has to step through Message
    // and Data itself.
    EXPECT_EQ(put.data["Message"]["Data"]["method"], "PUT");

    // A top-level array behind leading white space: the body need be neither an object nor an
    // envelope.
    service.addFault(QStringLiteral("/echo/list"), Fault::raw(200, "application/json", R"( [1,{"a":"b"}])"));
    KxOutcome list;
    client->getJsonUrl(base + "/echo/list", {}, recordInto(list), {});
    ASSERT_TRUE(waitFor(list));
    EXPECT_EQ(list.data, Json::parse(R"([1,{"a":"b"}])"));

    service.addFault(QStringLiteral("/echo/text"), Fault::raw(200, "text/plain", "not json"));
    KxOutcome text;
    client->getJsonUrl(base + "/echo/text", {}, recordInto(text), {});
    ASSERT_TRUE(waitFor(text));
    // A body that is not JSON does not turn a 200 into a failure. It arrives as an empty object,
    // so a caller that needs certain members must check for them.
    EXPECT_TRUE(text.error.isSuccess());
    EXPECT_EQ(text.data, Json::object());
}

// The client follows no redirect, and Qt reports none as an error: a request
// answered with one went nowhere (an EMR upload, say) and must not read as done.
TEST_F(KxBridgeTest, ARedirectIsAFailureForRequestsToAnyUrlAndToTheServers)
{
    const std::string base = service.url().toStdString();
    // The fault is given for three uses because the post, the get and the multipart upload all go
    // to this path. The fourth request goes to a service path and gets its own redirect, with 307.
    service.addFault(QStringLiteral("/echo/moved"), Fault::redirect(302, QStringLiteral("/echo/elsewhere")), 3);
    KxOutcome posted;
    client->postJsonRequestToUrl(base + "/echo/moved", Json{{"a", 1}}, {}, recordInto(posted), {});
    KxOutcome got;
    client->getJsonUrl(base + "/echo/moved", {}, recordInto(got), {});
    KxOutcome uploaded;
    client->postMultipartRequestToUrl(base + "/echo/moved", {KxClient::MultipartFormData("json", "{}", "")}, {},
                                      recordInto(uploaded), {});
    service.addFault(QStringLiteral("get_contact_pubkey"), Fault::redirect(307, QStringLiteral("/echo/elsewhere")));
    KxOutcome server;
    client->postJsonRequest(KxClient::WebServer, "/services/get_contact_pubkey", Json{{"kivo_id", "u101"}},
                            recordInto(server), "", "", {});
    ASSERT_TRUE(waitFor(posted) && waitFor(got) && waitFor(uploaded) && waitFor(server));
    // The tuples hold pointers, so the loop reads the recorded outcomes themselves instead of
    // copies.
    for (const auto& [name, outcome, status] : {std::make_tuple("post", &posted, 302), std::make_tuple("get", &got, 302),
                                                std::make_tuple("multipart", &uploaded, 302),
                                                std::make_tuple("server", &server, 307)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(outcome->error.isSuccess());
        EXPECT_EQ(outcome->error.httpStatus(), status);
        // Either form of no data is accepted, since the four calls do not share one way of passing
        // on a body.
        EXPECT_TRUE(outcome->data.is_null() || outcome->data.empty());
    }
    // Confirms that the target was never asked, so the failure is not merely a followed redirect
    // that went wrong.
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/elsewhere")), 0);
}

// A GET through jsonRequestToUrl is sent, or fails at once: never a caller
// left waiting for a request that never went.
TEST_F(KxBridgeTest, AGetThroughJsonRequestToUrlIsSentOrFails)
{
    const std::string base = service.url().toStdString();
    KxOutcome plain;
    // A null Json means no body, and that is what makes this GET acceptable. The headers given by
    // the caller still go with it.
    client->jsonRequestToUrl(KxClient::Get, base + "/echo/get", Json(), {{"X-Trace", "g"}}, recordInto(plain),
                             {});
    ASSERT_TRUE(waitFor(plain));
    EXPECT_TRUE(plain.error.isSuccess());
    EXPECT_EQ(plain.data["Message"]["Data"]["method"], "GET");
    EXPECT_EQ(service.requests(QStringLiteral("/echo/get")).value(0).header("X-Trace"), QByteArray("g"));

    KxOutcome withBody;
    // With a body the GET is refused on the spot. The reply function runs before the call returns,
    // so callers must not rely on being answered later.
    client->jsonRequestToUrl(KxClient::Get, base + "/echo/get-body", Json{{"a", 1}}, {}, recordInto(withBody),
                             {});
    EXPECT_EQ(withBody.calls, 1) << "answered before returning";
    EXPECT_EQ(withBody.error.status(), KxError::ApplicationErrorStatus);

    KxOutcome unknown;
    // A method value without a meaning of its own takes the same way out: one immediate call with
    // an application error.
    client->jsonRequestToUrl(KxClient::HttpMethod(7), base + "/echo/x", Json(), {}, recordInto(unknown), {});
    EXPECT_EQ(unknown.calls, 1);
    EXPECT_EQ(unknown.error.status(), KxError::ApplicationErrorStatus);
    // Both were already answered, but a request might still be on its way. Processing events first
    // makes the zero counts below meaningful.
    processEventsFor(50);
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/get-body")), 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/x")), 0);
}

TEST_F(KxBridgeTest, AMultipartUploadCarriesTheEnvelopeWithCredentialsAndTheFile)
{
    const QString path = home.filePath(QStringLiteral("scan.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is explicit because the data contains a zero byte, where a plain C string would
    // end. The 18 bytes are the 17 written in the literal and its terminating zero, and the same
    // 18 are expected back below.
    file.write(QByteArray("%PDF-1.4 \x00\x01 bytes", 18));
    file.close();

    KxOutcome outcome;
    // Even on the login path an upload carries the credentials.
    client->postMultipartRequest(KxClient::WebServer, "/services/login", Json{{"note", "x"}},
                                 "application/pdf", "scan \"1\".pdf", path.toStdString(), recordInto(outcome),
                                 {});
    ASSERT_TRUE(waitFor(outcome));
    const HttpRequest request = service.requests(QStringLiteral("login")).value(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    const QList<FormPart> parts = request.parts;
    // The order is part of the check: the envelope comes first as "json", then the file as
    // "uploaded_file".
    ASSERT_EQ(parts.size(), 2);
    const QVariantMap data = envelopeData(parts[0].body);
    EXPECT_EQ(request.data, data) << "the service read the envelope from the part";
    EXPECT_EQ(data.value(QStringLiteral("username")).toString(), QStringLiteral("alice@example.test"));
    EXPECT_EQ(data.value(QStringLiteral("password")).toString(), QStringLiteral("QWrmX0GvnJqrNI=="));
    EXPECT_EQ(data.value(QStringLiteral("device_uuid")).toString(), MachineId::id());
    EXPECT_EQ(data.value(QStringLiteral("note")).toString(), QStringLiteral("x"));
    EXPECT_EQ(parts[0].name, QByteArray("json"));
    EXPECT_EQ(parts[1].name, QByteArray("uploaded_file"));
    EXPECT_EQ(parts[1].fileName, QByteArray(R"(scan "1".pdf)")) << "escaped on the wire, read back whole";
    EXPECT_EQ(parts[1].header("Content-Type"), QByteArray("application/pdf"));
    EXPECT_EQ(parts[1].body, QByteArray("%PDF-1.4 \x00\x01 bytes", 18));
    // The service's own answer to that login: the reply's data reached kxlib.
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    EXPECT_EQ(outcome.data["kivo_id"], "u100");
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("QWrmX0GvnJqrNI==")))
        << "the web password is masked in the log";
}

TEST_F(KxBridgeTest, AnUploadWhoseFileCannotBeReadFailsBeforeSending)
{
    KxOutcome outcome;
    client->postMultipartRequest(KxClient::FileServer, "/services/put_file", Json::object(), "", "x.bin",
                                 home.filePath(QStringLiteral("missing.bin")).toStdString(),
                                 recordInto(outcome), {});
    // No events have been processed yet, so the answer must have come from within the call. The
    // missing file is noticed before a request is started.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.status(), KxError::ApplicationErrorStatus);

    KxOutcome toUrl;
    std::vector<KxClient::MultipartFormData> parts{{"meta", "{}", ""}, {"file", "", "x.bin"}};
    // The path makes this a part whose content is read from disk. One unreadable part fails the
    // whole upload, although the "meta" part could have been sent.
    parts[1].filePath = home.filePath(QStringLiteral("missing.bin")).toStdString();
    client->postMultipartRequestToUrl(service.url().toStdString() + "/echo/upload", parts, {},
                                      recordInto(toUrl), {});
    EXPECT_EQ(toUrl.calls, 1);
    EXPECT_EQ(toUrl.error.status(), KxError::ApplicationErrorStatus);
    // Leaves time for a stray request to reach the service. The idle client afterwards shows that
    // neither failed upload is still counted as outstanding.
    processEventsFor(50);
    EXPECT_EQ(service.requestCount(), 0);
    EXPECT_EQ(client->outstandingRequestCount(), 0);
}

TEST_F(KxBridgeTest, AMultipartUploadToAnyUrlSendsThePartsAsGiven)
{
    const QString path = home.filePath(QStringLiteral("photo.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("jpeg bytes");
    file.close();

    // The first part has text and no file name, the second a file name and a path. Nothing is
    // added to them: unlike postMultipartRequest, there is no envelope and there are no
    // credentials.
    std::vector<KxClient::MultipartFormData> parts{{"meta", R"({"k":1})", ""}, {"file", "", "photo.jpg"}};
    parts[0].contentType = "application/json";
    parts[1].filePath = path.toStdString();
    parts[1].contentType = "image/jpeg";
    KxOutcome outcome;
    client->postMultipartRequestToUrl(service.url().toStdString() + "/echo/upload", parts, {{"X-Up", "1"}},
                                      recordInto(outcome), {});
    ASSERT_TRUE(waitFor(outcome));
    const HttpRequest request = service.requests(QStringLiteral("/echo/upload")).value(0);
    EXPECT_EQ(request.header("X-Up"), QByteArray("1"));
    EXPECT_TRUE(request.header("Authorization").isNull());
    const QList<FormPart> sent = request.parts;
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].name, QByteArray("meta"));
    // A part given an empty file name must be sent without one, so that the receiver sees an
    // ordinary form field and not a file.
    EXPECT_TRUE(sent[0].fileName.isNull());
    EXPECT_EQ(sent[0].header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(sent[0].body, QByteArray(R"({"k":1})"));
    EXPECT_EQ(sent[1].name, QByteArray("file"));
    EXPECT_EQ(sent[1].fileName, QByteArray("photo.jpg"));
    EXPECT_EQ(sent[1].header("Content-Type"), QByteArray("image/jpeg"));
    EXPECT_EQ(sent[1].body, QByteArray("jpeg bytes"));
    EXPECT_TRUE(outcome.error.isSuccess());
    EXPECT_EQ(outcome.data["Message"]["Data"]["method"], "POST");
}

// The bytes /bytes/<n> of the test service sends.
QByteArray servedBytes(int size)
{
    QByteArray bytes(size, '\0');
    // The pattern runs from 0 to 250 and starts again, so byte 251 is 0. As 251 does not divide
    // the usual buffer sizes, a lost or repeated block shows up: skipping 4096 bytes shifts the
    // values by 80.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

TEST_F(KxBridgeTest, ADownloadGoesIntoItsFileWithOrWithoutSomeoneToTell)
{
    const QString told = home.filePath(QStringLiteral("told.bin"));
    const QString silent = home.filePath(QStringLiteral("silent.bin"));
    QStringList progressUuids;
    qlonglong lastTotal = 0;
    // The lambda writes to locals of this test, and the connection lasts as long as the client.
    // Both downloads must therefore be over before the test returns, which waitUntilIdle()
    // ensures.
    QObject::connect(client.get(), &WebClient::fileDownloadProgress,
                     [&](const QString& uuid, qlonglong, qlonglong total) {
                         progressUuids << uuid;
                         lastTotal = total;
                     });
    KxOutcome outcome;
    // The last strings are the target file and the uuid under which progress is reported. This
    // download has both, the next one has no uuid and no reply function.
    client->postJsonRequest(KxClient::FileServer, "/bytes/300000", Json{{"file", "a"}}, recordInto(outcome),
                            told.toStdString(), "uuid-1", {});
    client->postJsonRequest(KxClient::FileServer, "/bytes/1000", Json::object(), KxClient::ReplyFunction(),
                            silent.toStdString(), "", {});
    ASSERT_TRUE(waitFor(outcome));
    // The outcome covers the first download only; the second has nobody to tell, so its end shows
    // only in the idle client.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    EXPECT_TRUE(outcome.data.is_null()) << "the caller reads the file";
    QFile toldFile(told);
    ASSERT_TRUE(toldFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(toldFile.readAll(), servedBytes(300000));
    QFile silentFile(silent);
    ASSERT_TRUE(silentFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(silentFile.readAll(), servedBytes(1000));
    EXPECT_EQ(service.requests(QStringLiteral("/bytes/300000")).value(0).method, QByteArray("POST"));
    // Progress can be reported many times for one download. Reduced to distinct values, the list
    // must hold just uuid-1; an empty uuid from the silent download would remain as a second
    // entry.
    progressUuids.removeDuplicates();
    EXPECT_EQ(progressUuids, QStringList{QStringLiteral("uuid-1")})
        << "a download without a uuid reports none";
    EXPECT_EQ(lastTotal, 300000);
}

TEST_F(KxBridgeTest, ADownloadThatCannotBeWrittenFails)
{
    KxOutcome unopenable;
    // The folder does not exist, so the target cannot be opened and the call answers at once,
    // without asking the service for the 10 bytes.
    client->postJsonRequest(KxClient::FileServer, "/bytes/10", Json::object(), recordInto(unopenable),
                            home.filePath(QStringLiteral("no/such/folder/x.bin")).toStdString(), "", {});
    EXPECT_EQ(unopenable.calls, 1) << "answered before anything is sent";
    EXPECT_EQ(unopenable.error.status(), KxError::ApplicationErrorStatus);

    // A download that did not arrive whole leaves the file that was there.
    const QString path = home.filePath(QStringLiteral("kept.bin"));
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("old");
    kept.close();
    // All rows download to the same existing file. The second is the least obvious: HTTP reports
    // 200, but the body is an error object that must not be saved as the file's content.
    const struct
    {
        const char* name;
        Fault fault;
        int status;
        int jsonError;
    } cases[] = {
        {"HTTP error", Fault::httpStatus(500), 500, 0},
        {"server error instead of the file", Fault::jsonError(104, QStringLiteral("No such file")), 200, 104},
        {"cut short", Fault::truncateAfter(1000), 200, KxError::UnusableReplyCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.addFault(QStringLiteral("/bytes/300000"), c.fault);
        KxOutcome failed;
        client->postJsonRequest(KxClient::FileServer, "/bytes/300000", Json::object(), recordInto(failed),
                                path.toStdString(), "", {});
        ASSERT_TRUE(waitFor(failed));
        EXPECT_FALSE(failed.error.isSuccess());
        // The download that was cut short only has to fail; its exact status and code are not
        // compared. The other two rows must match both values.
        if (c.status != 200 || c.jsonError != KxError::UnusableReplyCode) {
            EXPECT_EQ(failed.error.status(), c.status);
            EXPECT_EQ(failed.error.jsonError(), c.jsonError);
        }
        // Opened anew for every row, so the content is read from disk after that download. It has
        // to be closed again before the next row downloads to the same path.
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("old"));
        kept.close();
    }
    // Looks back at the first request of the test: by now it would have reached the service if it
    // had been sent after all.
    processEventsFor(50);
    EXPECT_EQ(service.requestCount(QStringLiteral("/bytes/10")), 0);
}

} // namespace
} // namespace kivo::test
