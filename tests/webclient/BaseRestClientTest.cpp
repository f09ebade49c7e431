/*
 * Drives BaseRestClient against a local https test service and checks redirects, credentials,
 * decoding, time-outs, certificates, uploads, downloads and proxy messages. A test usually
 * arranges the service's answer with addFault, sends a request whose callback writes into a
 * RestOutcome, runs the event loop until the outcome has arrived, and then reads back what the
 * service received. The fixture's send and lastRequest wrap the two ends of that path. Two small
 * subclasses override the client's virtual hooks. An outcome has to outlive the client that writes
 * into it, because a client's destructor answers requests still pending. The proxy tests at the
 * end call static functions and need no service.
 */
#include "RequestTimeouts.h"
#include "WebTest.h"

#include "service/BaseRestClient.h"
#include "service/LowDelaySockets.h"

#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace kivo::test {
namespace {

// The body that send uses unless told otherwise. Tests compare what arrived with its data byte for
// byte, so a redirect that drops or re-encodes the body shows up.
const BaseRestClient::RequestContent jsonBody(QStringLiteral(R"({"Message":{"Data":{"n":1}}})"),
                                              QStringLiteral("application/json"));

// Adds to WebTest one client of its own and two helpers, so that a test can send, wait and look at
// the arrived request in a few lines.
class BaseRestClientTest : public WebTest
{
protected:
    // Sends and waits for the outcome.
    RestOutcome send(BaseRestClient::HttpMethod method, const QString& path,
                     const BaseRestClient::RequestContent& content = jsonBody,
                     const OptionalRequestParams& params = {})
    {
        // The callback writes into this local through recordInto, so the wait has to come before
        // the return. A failed wait is only an EXPECT: the test goes on with an outcome whose
        // calls count shows that nothing was heard.
        RestOutcome outcome;
        client.sendGenericRequest(method, service.url(path), content, recordInto(outcome), params);
        EXPECT_TRUE(waitForOutcome(outcome)) << path.toStdString();
        return outcome;
    }

    HttpRequest lastRequest(const QString& path) const
    {
        const QList<HttpRequest> requests = service.requests(path);
        return requests.isEmpty() ? HttpRequest() : requests.last();
    }

    // Outcomes of requests still pending when a test ends are answered by the
    // client's destructor, so they live in the fixture, before the client.
    RestOutcome pending;
    // C++ destroys members in reverse order of declaration, so as the last member the client goes
    // first. Moved above the outcome, its destructor would call back into an object that no longer
    // exists.
    BaseRestClient client{BaseRestClient::Kivo};
};

TEST_F(BaseRestClientTest, RedirectsFollowTheMethodTheirStatusAsksFor)
{
    // 302 and 303 turn a POST into a GET without a body, while 301, 307 and 308 repeat the POST
    // with its body. The 301 row is worth noting, since many browsers change that one to GET as
    // well.
    const struct
    {
        int status;
        QByteArray method;
        bool keepsBody;
    } cases[] = {
        {301, "POST", true}, {302, "GET", false}, {303, "GET", false},
        {307, "POST", true}, {308, "POST", true},
    };
    for (const auto& c : cases) {
        // Each status gets its own pair of paths, such as /echo/from-302 and /echo/to-302, so
        // lastRequest cannot pick up a request left by an earlier row.
        const QString from = QStringLiteral("/echo/from-%1").arg(c.status);
        const QString to = QStringLiteral("/echo/to-%1").arg(c.status);
        service.addFault(from, Fault::redirect(c.status, to));
        QNetworkReply* first = nullptr;
        RestOutcome outcome;
        first =
            client.sendGenericRequest(BaseRestClient::Post, service.url(from), jsonBody, recordInto(outcome));
        // The id is read before any event is processed, because following the redirect can finish
        // and delete the first reply. It serves below to show that the outcome belongs to the
        // second request.
        const unsigned firstId = first->property(BaseRestClient::RequestIdProperty).toUInt();
        ASSERT_TRUE(waitForOutcome(outcome)) << c.status;
        EXPECT_FALSE(outcome.error.isError()) << c.status << outcome.error.toString().toStdString();
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_NE(outcome.error.requestId, firstId) << "a followed redirect is a request of its own";

        const HttpRequest arrived = lastRequest(to);
        EXPECT_EQ(arrived.method, c.method) << c.status;
        EXPECT_EQ(arrived.body, c.keepsBody ? jsonBody.data.toUtf8() : QByteArray()) << c.status;
        // Within one origin the Referer is the full address of the redirecting page. Across
        // origins it is cut down, as the credentials test shows.
        EXPECT_EQ(QString::fromUtf8(arrived.header("Referer")), service.url(from).toString()) << c.status;
    }
}

TEST_F(BaseRestClientTest, TenRedirectsAreFollowedAndTheEleventhEndsWithAnError)
{
    // The last argument limits the fault to ten answers. The path redirects to itself ten times
    // and then answers normally, so the service counts the first request plus ten followed ones,
    // 11 in all.
    service.addFault(QStringLiteral("/echo/ten"), Fault::redirect(302, QStringLiteral("/echo/ten")), 10);
    const RestOutcome ten = send(BaseRestClient::Get, QStringLiteral("/echo/ten"));
    EXPECT_FALSE(ten.error.isError()) << ten.error.toString().toStdString();
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/ten")), 11);

    // With -1 the fault does not run out. The first request and ten followed ones still arrive,
    // again 11, but the eleventh answer is a redirect too and ends the chain with
    // TooManyRedirectsError instead of a twelfth request.
    service.addFault(QStringLiteral("/echo/loop"), Fault::redirect(302, QStringLiteral("/echo/loop")), -1);
    const RestOutcome loop = send(BaseRestClient::Get, QStringLiteral("/echo/loop"));
    EXPECT_EQ(loop.calls, 1);
    EXPECT_EQ(loop.error.networkError, int(QNetworkReply::TooManyRedirectsError));
    // The error keeps the status of the last answer, so a caller can see that a redirect caused
    // it.
    EXPECT_EQ(loop.error.httpStatus, 302);
    EXPECT_TRUE(loop.data.isNull());
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/loop")), 11);
    processEventsFor(100);
    EXPECT_EQ(loop.calls, 1);
    EXPECT_EQ(client.pendingRequestCount(), 0);
}

TEST_F(BaseRestClientTest, RelativeRedirectStaysOnTheHostAndTakesItsOwnQuery)
{
    // The Location has neither scheme nor host and is resolved against the address of the request.
    // Its query b=2 replaces a=1 rather than being joined to it.
    service.addFault(QStringLiteral("/echo/start"), Fault::redirect(302, QStringLiteral("/echo/next?b=2")));
    const RestOutcome outcome = send(BaseRestClient::Get, QStringLiteral("/echo/start?a=1"));
    EXPECT_FALSE(outcome.error.isError());
    const HttpRequest arrived = lastRequest(QStringLiteral("/echo/next"));
    EXPECT_EQ(arrived.query, QStringLiteral("b=2"));
    EXPECT_EQ(arrived.host, QStringLiteral("127.0.0.1:%1").arg(service.port()));
}

TEST_F(BaseRestClientTest, CredentialsStayWithTheirOriginAcrossRedirects)
{
    // There are two sources of credentials here: the client's own header and one passed with the
    // request, spelled in lower case. Header names ignore case, so a check for the exact spelling
    // "Authorization" would let the second one through to another host.
    client.setAuthorizationHeader(QStringLiteral("Basic c2Vzc2lvbi1rZXk="));
    OptionalRequestParams params;
    params.headers.insert(QStringLiteral("authorization"), QStringLiteral("Basic b3duLWtleQ=="));
    // An ordinary header for contrast: it has to survive the change of host that the credentials
    // do not.
    params.headers.insert(QStringLiteral("X-Trace"), QStringLiteral("t1"));

    // Same scheme, host and port: the credentials go along.
    service.addFault(QStringLiteral("/echo/same"), Fault::redirect(307, QStringLiteral("/echo/same-target")));
    send(BaseRestClient::Post, QStringLiteral("/echo/same"), jsonBody, params);
    EXPECT_FALSE(lastRequest(QStringLiteral("/echo/same-target")).header("Authorization").isNull());

    // Another host name for the same server: they stay behind, and the new
    // host learns only the origin the request came from.
    const QString otherHost = QStringLiteral("https://localhost:%1/echo/elsewhere").arg(service.port());
    service.addFault(QStringLiteral("/echo/away"), Fault::redirect(307, otherHost));
    const RestOutcome outcome =
        send(BaseRestClient::Post, QStringLiteral("/echo/away?secret=1"), jsonBody, params);
    EXPECT_FALSE(outcome.error.isError()) << outcome.error.toString().toStdString();
    // The header did go to the first address, so its absence at the second comes from the redirect
    // and not from a header that was never sent.
    EXPECT_FALSE(lastRequest(QStringLiteral("/echo/away")).header("Authorization").isNull());
    const HttpRequest arrived = lastRequest(QStringLiteral("/echo/elsewhere"));
    EXPECT_EQ(arrived.host, QStringLiteral("localhost:%1").arg(service.port()));
    EXPECT_TRUE(arrived.header("Authorization").isNull());
    EXPECT_EQ(arrived.header("X-Trace"), QByteArray("t1"));
    // Only scheme, host, port and a slash are left. The path /echo/away and its query secret=1
    // must not reach the other host.
    EXPECT_EQ(QString::fromUtf8(arrived.header("Referer")),
              QStringLiteral("https://127.0.0.1:%1/").arg(service.port()));
    EXPECT_EQ(arrived.body, jsonBody.data.toUtf8());

    // Once left, the origin's credentials do not come back later in the chain.
    service.addFault(QStringLiteral("/echo/bounce"), Fault::redirect(307, otherHost + QStringLiteral("-1")));
    service.addFault(QStringLiteral("/echo/elsewhere-1"),
                     Fault::redirect(307, service.url(QStringLiteral("/echo/home")).toString()));
    send(BaseRestClient::Post, QStringLiteral("/echo/bounce"));
    EXPECT_TRUE(lastRequest(QStringLiteral("/echo/home")).header("Authorization").isNull());
}

TEST_F(BaseRestClientTest, RedirectsThatLeaveHttpsAreRefusedWithAnError)
{
    // With credentials set, a followed step down to http would send them in the clear.
    client.setAuthorizationHeader(QStringLiteral("Basic c2Vzc2lvbi1rZXk="));
    const struct
    {
        const char* name;
        // The service's port speaks https, so the first address differs from the service's own
        // only in its scheme and path. The second one leaves the network altogether.
        QString location;
    } cases[] = {
        {"to http", QStringLiteral("http://127.0.0.1:%1/echo/plain").arg(service.port())},
        {"to a file", QStringLiteral("file:///etc/passwd")},
    };
    for (const auto& c : cases) {
        service.addFault(QStringLiteral("/echo/leave"), Fault::redirect(302, c.location));
        const RestOutcome outcome = send(BaseRestClient::Get, QStringLiteral("/echo/leave"));
        EXPECT_EQ(outcome.calls, 1) << c.name;
        EXPECT_EQ(outcome.error.networkError, int(QNetworkReply::InsecureRedirectError)) << c.name;
    }
    // The error alone would not show that nothing was sent first; the count does.
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/plain")), 0);
}

// A POST's body leaves in a second write after its headers; on a connection
// with Nagle's algorithm it would wait for the server's delayed ACK.
TEST_F(BaseRestClientTest, ItsConnectionsSendWithoutNaglesDelay)
{
    // A POST is needed here, since it is the request whose headers and body go out in separate
    // writes.
    const RestOutcome outcome = send(BaseRestClient::Post, QStringLiteral("/echo/post"));
    EXPECT_EQ(outcome.calls, 1);
    LowDelaySockets::Count count;
    // The option may be set a little after the connection appears, so the count is polled until
    // every connection to the port has it. Requiring at least one connection keeps zero out of
    // zero from passing.
    EXPECT_TRUE(processEventsUntil([&] {
        count = LowDelaySockets::connectionsToPort(service.port());
        return count.connections >= 1 && count.lowDelay == count.connections;
    }));
    // These repeat the polled condition so that a failure prints the two numbers.
    EXPECT_GE(count.connections, 1);
    EXPECT_EQ(count.lowDelay, count.connections);
}

// Refuses each redirect it is asked about, which leaves the decision of the subclass as the only
// reason for the request to end.
class RefusingClient : public BaseRestClient
{
public:
    RefusingClient() : BaseRestClient(Kivo) {}

protected:
    bool onAcceptRedirection(int, const QUrl&, QNetworkReply*) override { return false; }
};

TEST_F(BaseRestClientTest, ARedirectASubclassRefusesEndsWithAnError)
{
    // Declared before the client on purpose: should the wait fail, the client is destroyed first
    // and its destructor can still write the outcome.
    RestOutcome outcome;
    RefusingClient refusing;
    service.addFault(QStringLiteral("/echo/refused"), Fault::redirect(302, QStringLiteral("/echo/target")));
    refusing.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/refused")), {},
                                recordInto(outcome));
    ASSERT_TRUE(waitForOutcome(outcome));
    // A refusal counts as a cancelled request, unlike the InsecureRedirectError of the client's
    // own check.
    EXPECT_EQ(outcome.error.networkError, int(QNetworkReply::OperationCanceledError));
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/target")), 0);
}

TEST_F(BaseRestClientTest, ContentTypesAndDecoding)
{
    // The number 1733980000123 is far above 2147483647, the largest 32-bit int, so it comes back
    // whole only if the decoder keeps 64-bit values.
    const QByteArray json = R"({"Message":{"Data":{"big":1733980000123}}})";
    const struct
    {
        const char* name;
        Fault fault;
        QString accept; // empty: the default, application/json
        int applicationError;
        // Invalid means no value at all, as for an empty body. That is still a success when the
        // content type fits, whereas bad JSON gives the same missing value together with an error.
        QVariant::Type dataType;
    } cases[] = {
        {"JSON with a charset in any case",
         Fault::raw(200, "Application/JSON; charset=UTF-8", json),
         {},
         0,
         QVariant::Map},
        {"HTML", Fault::html(), {}, RestError::WrongContentType, QVariant::String},
        {"no content type", Fault::raw(200, QByteArray(), json), {}, 0, QVariant::Map},
        {"empty body", Fault::raw(200, "application/json", QByteArray()), {}, 0, QVariant::Invalid},
        {"bad JSON", Fault::invalidJson(), {}, RestError::InvalidJson, QVariant::Invalid},
        {"text as asked", Fault::raw(200, "text/plain", json), QStringLiteral("text/plain"), 0,
         QVariant::String},
        {"JSON when text was asked for", Fault::raw(200, "application/json", json),
         QStringLiteral("text/plain"), RestError::WrongContentType, QVariant::String},
    };
    for (const auto& c : cases) {
        service.addFault(QStringLiteral("/echo/typed"), c.fault);
        OptionalRequestParams params;
        // An empty accept leaves the header out of the parameters, which brings the client's
        // default into play.
        if (!c.accept.isEmpty())
            params.headers.insert(QStringLiteral("Accept"), c.accept);
        const RestOutcome outcome = send(BaseRestClient::Get, QStringLiteral("/echo/typed"), {}, params);
        EXPECT_EQ(outcome.error.applicationError, c.applicationError) << c.name;
        EXPECT_EQ(outcome.data.type(), c.dataType) << c.name;
        // On a wrong content type the caller still gets the undecoded text, so an HTML error page
        // can be shown or logged.
        if (c.applicationError == RestError::WrongContentType) {
            EXPECT_EQ(outcome.data.toString().toUtf8(), c.fault.answer.body) << c.name << ": the raw text";
        }
        // A row that expects a map carries the large number, so its value is checked as well as
        // its type.
        if (c.dataType == QVariant::Map) {
            EXPECT_EQ(outcome.data.toMap()["Message"].toMap()["Data"].toMap()["big"].toLongLong(),
                      1733980000123LL)
                << c.name;
        }
        EXPECT_EQ(service.requests(QStringLiteral("/echo/typed")).last().header("Accept"),
                  c.accept.isEmpty() ? QByteArray("application/json") : c.accept.toUtf8())
            << c.name;
    }
}

TEST_F(BaseRestClientTest, ASilentServerTimesOut)
{
    RequestTimeouts timeouts(client);
    // The watch timer is looked up as a direct child, so timers deeper in the object tree are not
    // taken for it.
    auto* watch = client.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(watch);
    int ticks = 0;
    // Counting the ticks shows that the check for overdue requests really ran; without it, no
    // time-out at the limit could simply mean that nobody looked.
    QObject::connect(watch, &QTimer::timeout, &client, [&ticks] { ++ticks; });
    service.addFault(QStringLiteral("/echo/silent"), Fault::silence());
    RestOutcome outcome;
    bool markedTimedOut = false;
    // The reply pointer is captured by reference, so the callback sees the value assigned when the
    // send returns. QPointer turns null when the reply is deleted, which the callback tests before
    // it reads the property.
    QPointer<QNetworkReply> reply;
    reply = client.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/silent")), {},
                                      [&](const RestError& error, const QVariant& data) {
                                          markedTimedOut = reply && reply->property("_rc_timed_out").toBool();
                                          recordInto(outcome)(error, data);
                                      });

    // Exactly at the limit the request is not yet overdue, however many checks pass.
    timeouts.advance(RequestTimeouts::LimitMs);
    // Three ticks with the time standing exactly at the limit must leave the request alone:
    // overdue means more than the limit, not equal to it.
    ASSERT_TRUE(processEventsUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(timeouts.timedOut(), 0);

    // One more millisecond takes the request over the limit, and the next tick ends it.
    timeouts.advance(1);
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_EQ(outcome.error.networkError, int(QNetworkReply::TimeoutError));
    EXPECT_TRUE(markedTimedOut);
    EXPECT_EQ(timeouts.timedOut(), 1);
    EXPECT_EQ(client.pendingRequestCount(), 0);
    // Ending the reply could make it report a second time. The extra 100 ms give such a late
    // callback the chance to be counted.
    processEventsFor(100);
    EXPECT_EQ(outcome.calls, 1);
}

TEST_F(BaseRestClientTest, TheTimeOutTickShrinksWithTheTimeOutButNeverGrows)
{
    auto* timer = client.findChild<QTimer*>();
    ASSERT_TRUE(timer);
    // The tick starts at 60000 ms. A time-out of 30 s pulls it down to 30000, since a slower tick
    // would notice an overdue request much too late; 90 s leaves it at 30000, because a faster
    // tick than needed does no harm to the limit.
    EXPECT_EQ(timer->interval(), 60000);
    client.setRequestTimeoutSeconds(30);
    EXPECT_EQ(timer->interval(), 30000);
    client.setRequestTimeoutSeconds(90);
    EXPECT_EQ(timer->interval(), 30000);
    EXPECT_TRUE(timer->isActive());
}

TEST_F(BaseRestClientTest, CertificatesAreVerifiedUnlessErrorsAreIgnored)
{
    const struct
    {
        const char* name;
        TestCertificates::Kind certificate;
        bool ignoreErrors;
        // Zero stands for no network error, that is, the handshake and the request both succeeded.
        int networkError;
    } cases[] = {
        {"trusted", TestCertificates::Trusted, false, 0},
        {"self-signed", TestCertificates::SelfSigned, false, int(QNetworkReply::SslHandshakeFailedError)},
        {"another host's", TestCertificates::WrongHost, false, int(QNetworkReply::SslHandshakeFailedError)},
        {"self-signed, errors ignored", TestCertificates::SelfSigned, true, 0},
    };
    for (const auto& c : cases) {
        service.setCertificate(c.certificate);
        // Declared before the client so that it is still there if the client's destructor has to
        // answer the request.
        RestOutcome outcome;
        BaseRestClient fresh(BaseRestClient::Kivo); // no connection to reuse from before
        fresh.setIgnoreSslErrors(c.ignoreErrors);
        fresh.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/tls")), {},
                                 recordInto(outcome));
        ASSERT_TRUE(waitForOutcome(outcome)) << c.name;
        EXPECT_EQ(outcome.error.networkError, c.networkError) << c.name;
    }
}

// A JPEG counts only with both its start bytes ff d8 and its end bytes ff d9, so the same data cut
// after four bytes falls back to application/octet-stream. A known type also gives the file name
// its extension; an unknown one leaves plain "avatar".
TEST_F(BaseRestClientTest, FileTypesAreSniffedFromTheirBytes)
{
    const struct
    {
        const char* name;
        // The binary rows pass an explicit length. The PNG sample ends in zero bytes, and without
        // the 10 QByteArray would stop at the first of them.
        QByteArray bytes;
        QString contentType;
        QString fileName;
    } cases[] = {
        {"JPEG", QByteArray("\xff\xd8\x01\x02\xff\xd9", 6), QStringLiteral("image/jpeg"),
         QStringLiteral("avatar.jpg")},
        {"cut JPEG", QByteArray("\xff\xd8\x01\x02", 4), QStringLiteral("application/octet-stream"),
         QStringLiteral("avatar")},
        {"PNG", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), QStringLiteral("image/png"),
         QStringLiteral("avatar.png")},
        {"GIF", QByteArray("GIF89a..."), QStringLiteral("image/gif"), QStringLiteral("avatar.gif")},
        {"other", QByteArray("%PDF-1.4"), QStringLiteral("application/octet-stream"),
         QStringLiteral("avatar")},
    };
    for (const auto& c : cases) {
        QString contentType;
        QString fileName;
        BaseRestClient::sniffFileType(c.bytes, &contentType, &fileName);
        EXPECT_EQ(contentType, c.contentType) << c.name;
        EXPECT_EQ(fileName, c.fileName) << c.name;
    }

    RestOutcome outcome;
    // Passing file bytes turns the request into a multipart form: the JSON goes into a part named
    // json and the bytes into uploaded_file, with the name and type that sniffing finds for them.
    client.sendRequest(BaseRestClient::Post, service.url(QStringLiteral("/echo/avatar")),
                       QStringLiteral("{\"a\":1}"), recordInto(outcome), QByteArray("GIF89a-bytes"));
    ASSERT_TRUE(waitForOutcome(outcome));
    const HttpRequest arrived = lastRequest(QStringLiteral("/echo/avatar"));
    // Only the start is compared, since the boundary after it is chosen by the sender.
    EXPECT_TRUE(arrived.header("Content-Type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(arrived.body.contains("Content-Disposition: form-data; name=\"json\"\r\nContent-Type: "
                                      "application/json\r\n\r\n{\"a\":1}"))
        << arrived.body.constData();
    EXPECT_TRUE(
        arrived.body.contains("name=\"uploaded_file\"; filename=\"avatar.gif\"\r\nContent-Type: image/gif"))
        << arrived.body.constData();
    EXPECT_TRUE(arrived.body.contains("GIF89a-bytes"));
}

TEST_F(BaseRestClientTest, FormsAreEncodedWithOnlyUnreservedCharactersLeft)
{
    // The lambda sends and waits inside, so the result can be const for the checks that follow.
    const RestOutcome outcome = [&] {
        RestOutcome result;
        client.postForm(service.url(QStringLiteral("/echo/form")),
                        {{QStringLiteral("user name"), QStringLiteral("a&b=c~d.e_f-g")},
                         {QStringLiteral("x"), QStringLiteral("\u00e9/?")}},
                        recordInto(result));
        EXPECT_TRUE(waitForOutcome(result));
        return result;
    }();
    EXPECT_FALSE(outcome.error.isError());
    const HttpRequest arrived = lastRequest(QStringLiteral("/echo/form"));
    // Everything but letters, digits and - . _ ~ is percent-encoded, over UTF-8 bytes. The space
    // becomes %20 and not a plus sign, & and = become %26 and %3D so they cannot split the pair,
    // and the accented e becomes its two bytes %C3%A9.
    EXPECT_EQ(arrived.body, QByteArray("user%20name=a%26b%3Dc~d.e_f-g&x=%C3%A9%2F%3F"));
    EXPECT_EQ(arrived.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

TEST_F(BaseRestClientTest, PutSendsItsBodyAndDeleteSendsNone)
{
    send(BaseRestClient::Put, QStringLiteral("/echo/put"));
    // The default jsonBody is passed here too, so the empty body seen by the service shows that
    // the client drops it for DELETE.
    send(BaseRestClient::Delete, QStringLiteral("/echo/delete"));
    EXPECT_EQ(lastRequest(QStringLiteral("/echo/put")).method, QByteArray("PUT"));
    EXPECT_EQ(lastRequest(QStringLiteral("/echo/put")).body, jsonBody.data.toUtf8());
    EXPECT_EQ(lastRequest(QStringLiteral("/echo/delete")).method, QByteArray("DELETE"));
    EXPECT_TRUE(lastRequest(QStringLiteral("/echo/delete")).body.isEmpty());
}

TEST_F(BaseRestClientTest, DownloadsGoToTheirFile)
{
    const QString path = home.filePath(QStringLiteral("download.bin"));
    OptionalRequestParams params;
    // With a destination path set, the body goes to that file, and the JSON check that would
    // otherwise reject these bytes is skipped.
    params.destinationFilePath = path;
    const RestOutcome outcome = send(BaseRestClient::Get, QStringLiteral("/bytes/300000"), {}, params);
    EXPECT_FALSE(outcome.error.isError()) << outcome.error.toString().toStdString();
    EXPECT_EQ(outcome.error.applicationError, 0) << "a download's content type is not checked";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An ASSERT, because the lines below index up to byte 299999 and must not run on a shorter
    // array.
    ASSERT_EQ(bytes.size(), 300000);
    EXPECT_EQ(bytes[0], char(0));
    // The byte at position i is i modulo 251, so the last one is 54 (251 * 1195 = 299945, and
    // 299999 - 299945 = 54). A lost or repeated block would shift it.
    EXPECT_EQ(bytes[299999], char(299999 % 251));
}

// Keeps what the hook was given, so the test can compare it after the event loop has run.
class FinishingClient : public BaseRestClient
{
public:
    FinishingClient() : BaseRestClient(Kivo) {}

    int finished = 0;
    RestError error;
    QString body;
    unsigned tag = 0;
    QVariant userData;

protected:
    void onRequestFinished(const RestError& e, const QString& b, unsigned t, const QVariant& u) override
    {
        ++finished;
        error = e;
        body = b;
        tag = t;
        userData = u;
    }
};

TEST_F(BaseRestClientTest, ARequestWithoutACallbackReachesOnRequestFinished)
{
    FinishingClient finishing;
    OptionalRequestParams params;
    // The tag and the user data are not for the server; the client hands them back unchanged so
    // that one hook can tell its requests apart.
    params.requestTag = 42;
    params.userData = QStringLiteral("mine");
    finishing.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/untold")), {},
                                 nullptr, params);
    // There is no callback to wait for, so the hook's counter is polled, for up to 15 seconds.
    ASSERT_TRUE(processEventsUntil([&] { return finishing.finished > 0; }, 15000));
    EXPECT_EQ(finishing.tag, 42u);
    EXPECT_EQ(finishing.userData.toString(), QStringLiteral("mine"));
    EXPECT_TRUE(finishing.body.contains(QStringLiteral("untold")));
    EXPECT_FALSE(finishing.error.isError());
}

TEST_F(BaseRestClientTest, PendingRequestsAreAnsweredWhenTheClientGoes)
{
    RestOutcome outcome;
    // Held by pointer so that the test can destroy the client at a chosen moment, while the
    // outcome declared before it lives on.
    auto doomed = std::make_unique<BaseRestClient>(BaseRestClient::Kivo);
    service.addFault(QStringLiteral("/echo/never"), Fault::silence());
    QNetworkReply* reply = doomed->sendGenericRequest(
        BaseRestClient::Get, service.url(QStringLiteral("/echo/never")), {}, recordInto(outcome));
    const unsigned id = reply->property(BaseRestClient::RequestIdProperty).toUInt();
    // Waiting until the service has the request makes sure that it is truly under way, and not
    // merely queued, when the client goes.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("/echo/never")) == 1; }));
    EXPECT_EQ(doomed->networkReply(id), reply);
    ASSERT_TRUE(doomed->requestContext(id));
    EXPECT_EQ(doomed->requestContext(id)->method, BaseRestClient::Get);
    doomed.reset();
    // No event is processed between the reset and this check, so the destructor itself must have
    // made the call.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.networkError, int(QNetworkReply::OperationCanceledError));
    EXPECT_EQ(outcome.error.requestId, id);
}

TEST_F(BaseRestClientTest, AnUnsupportedMethodSendsNothing)
{
    RestOutcome outcome;
    // The value 9 is cast into the enum to get past the type check. A null reply tells the caller
    // that nothing was started, and the pending count confirms that no entry was left behind.
    EXPECT_EQ(client.sendGenericRequest(BaseRestClient::HttpMethod(9), service.url(QStringLiteral("/echo/x")),
                                        {}, recordInto(outcome)),
              nullptr);
    EXPECT_EQ(client.pendingRequestCount(), 0);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Internal error: no supported HTTP method: 9")));
}

// A failure through a proxy names the proxy; Qt's own text names the
// request's host even when it was the proxy's name that was not found.
TEST(NetworkErrorText, NamesTheProxyWhereOneWasInUse)
{
    const QNetworkProxy http(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128);
    const QNetworkProxy socks(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.example.test"), 1080);
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    // A name that was not found is reported as the proxy's name when one is in use, replacing Qt's
    // text. Another failure keeps Qt's text and gets the proxy appended in brackets. A proxy of
    // type DefaultProxy has no name yet, so the text stays as Qt gave it.
    const struct
    {
        const char* name;
        int code;
        QString qtText;
        QNetworkProxy proxy;
        QString text;
    } cases[] = {
        {"host not found, direct", QNetworkReply::HostNotFoundError, QStringLiteral("Host 127.0.0.1 not found"),
         none, QStringLiteral("Host 127.0.0.1 not found")},
        {"host not found through an HTTP proxy", QNetworkReply::HostNotFoundError,
         QStringLiteral("Host 127.0.0.1 not found"), http,
         QStringLiteral("The proxy server proxy.example.test port 3128 was not found")},
        {"host not found through a SOCKS proxy", QNetworkReply::HostNotFoundError,
         QStringLiteral("Host 127.0.0.1 not found"), socks,
         QStringLiteral("The proxy server socks.example.test port 1080 was not found")},
        {"proxy not found", QNetworkReply::ProxyNotFoundError, QStringLiteral("Proxy not found"), http,
         QStringLiteral("The proxy server proxy.example.test port 3128 was not found")},
        {"refused, direct", QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"), none,
         QStringLiteral("Connection refused")},
        {"refused through a proxy", QNetworkReply::UnknownNetworkError, QStringLiteral("Proxy connection refused"),
         http, QStringLiteral("Proxy connection refused (through the proxy server proxy.example.test port 3128)")},
        {"the default proxy, not resolved", QNetworkReply::HostNotFoundError,
         QStringLiteral("Host 127.0.0.1 not found"), QNetworkProxy(QNetworkProxy::DefaultProxy),
         QStringLiteral("Host 127.0.0.1 not found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BaseRestClient::networkErrorText(c.code, c.qtText, c.proxy), c.text);
    }
}

// The proxy a request goes through: the manager's own, or for the default
// proxy the one the application names.
TEST(NetworkErrorText, TheProxyInUseIsTheOneTheRequestTakes)
{
    const QUrl url(QStringLiteral("https://web.example.test/api"));
    const QNetworkProxy http(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128);
    EXPECT_EQ(BaseRestClient::proxyInUse(http, url), http);
    EXPECT_EQ(BaseRestClient::proxyInUse(QNetworkProxy(QNetworkProxy::NoProxy), url).type(),
              QNetworkProxy::NoProxy);
    // The application proxy is shared by the whole process, so it is saved here and put back
    // before the checks, leaving later tests unaffected.
    const QNetworkProxy saved = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(http);
    // DefaultProxy only says "use the application's", so the result has to be the proxy set one
    // line earlier; after the change to NoProxy, the same argument must give a direct connection.
    const QNetworkProxy taken = BaseRestClient::proxyInUse(QNetworkProxy(QNetworkProxy::DefaultProxy), url);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    const QNetworkProxy direct = BaseRestClient::proxyInUse(QNetworkProxy(QNetworkProxy::DefaultProxy), url);
    QNetworkProxy::setApplicationProxy(saved);
    EXPECT_EQ(taken.hostName(), http.hostName());
    EXPECT_EQ(taken.port(), http.port());
    EXPECT_EQ(direct.type(), QNetworkProxy::NoProxy);
}

} // namespace
} // namespace kivo::test
