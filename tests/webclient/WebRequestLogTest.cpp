/*
 * Checks what a web request and its reply leave behind in two places: the plain-text process log
 * and the stored web log records. The first tests call the masking, shortening and id functions
 * directly. The fixture tests then send real requests through a client to a loopback service that
 * can echo, fail or stay silent, wait for the outcome, and read back captured log lines, queued
 * records or database rows. Most negative checks search for a value planted in a body or header
 * beforehand, so planted text and searched text must be changed together.
 */
#include "LoopbackPeers.h"
#include "RequestTimeouts.h"
#include "WebTest.h"

#include "service/BaseRestClient.h"
#include "service/NetworkIndicator.h"
#include "service/WebRequestLog.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>

#include <set>
#include <thread>

namespace kivo::test {
namespace {

// Two fixture tests send this body and then search for its password value. If the value changes
// here but not in those searches, their "not found" checks pass without proving anything.
const QString loginBody =
    QStringLiteral(R"({"Message":{"Data":{"username":"a@b.test","password":"c2VjcmV0"}}})");

TEST(WebRequestLogTextTest, PasswordValuesAreMaskedWhole)
{
    // A masked value also has its spacing rewritten: blanks around the colon become a single one
    // after it, so `"password" :   "pw"` turns into `"password": "[masked]"`. An empty value keeps
    // its text exactly, without the added blank. In the escaped case the value is `ab\"cd\\`: its
    // first inner quote is escaped, while the last quote follows an escaped backslash and
    // therefore closes the value, leaving `"u":"v"` intact.
    const struct
    {
        const char* name;
        QString json;
        QString masked;
    } cases[] = {
        {"login body", QStringLiteral(R"({"username":"a","password":"x"})"),
         QStringLiteral(R"({"username":"a","password": "[masked]"})")},
        {"blanks normalised", QStringLiteral(R"({"password" :   "pw"})"),
         QStringLiteral(R"({"password": "[masked]"})")},
        {"empty value unchanged", QStringLiteral(R"({"password":""})"), QStringLiteral(R"({"password":""})")},
        {"other letter case unchanged", QStringLiteral(R"({"Password":"x"})"),
         QStringLiteral(R"({"Password":"x"})")},
        {"nested", QStringLiteral(R"({"Message":{"Data":{"password":"x","n":1}}})"),
         QStringLiteral(R"({"Message":{"Data":{"password": "[masked]","n":1}}})")},
        // The value ends at its closing quote, not at an escaped one inside it.
        {"escaped quote inside", QStringLiteral(R"({"password":"ab\"cd\\","u":"v"})"),
         QStringLiteral(R"({"password": "[masked]","u":"v"})")},
        {"not JSON", QStringLiteral(R"(x "password":"y" z)"),
         QStringLiteral(R"(x "password": "[masked]" z)")},
        {"two of them", QStringLiteral(R"(["password":"a","password":"b"])"),
         QStringLiteral(R"(["password": "[masked]","password": "[masked]"])")},
    };
    // The function works on plain text and needs no valid JSON, as the cases with stray words and
    // with a bracketed pair show.
    for (const auto& c : cases)
        EXPECT_EQ(BaseRestClient::removeSensitiveDataFromJson(c.json), c.masked) << c.name;
}

TEST(WebRequestLogTextTest, MultipartBodiesKeepTheJsonAndOnlyTheFileSizes)
{
    // The explicit length 5 counts the trailing zero byte. Without it the array would stop at that
    // byte and the expected text would have to say 4 bytes.
    const QList<BaseRestClient::MultipartFormData> parts{
        BaseRestClient::MultipartFormData::fromKivoJson(QStringLiteral(R"({"a":1})")),
        BaseRestClient::MultipartFormData(QStringLiteral("uploaded_file"), QByteArray("\x89PNG\0", 5),
                                          QStringLiteral("image/png"), QStringLiteral("avatar.png"))};
    const QString text = BaseRestClient::simplifyMultipartContentForLog(parts);
    EXPECT_EQ(text, QStringLiteral(
                        "---multipart-json-part---\n"
                        "Content-Disposition: form-data; name=\"json\"\n"
                        "Content-Type: application/json\n"
                        "\n"
                        "{\"a\":1}\n"
                        "---multipart-json-part---\n"
                        "---data-simplified-for-log---\n"
                        "Content-Disposition: form-data; name=\"uploaded_file\"; filename=\"avatar.png\"\n"
                        "Content-Type: image/png\n"
                        "5 bytes of data omitted for log\n"
                        "---data-simplified-for-log---\n"));
    // The search is case sensitive, so the lower-case "image/png" and "avatar.png" in the part's
    // headers do not match; only the file's own bytes could.
    EXPECT_FALSE(text.contains(QStringLiteral("PNG")));

    // This overload gets no file data, so its note carries no byte count, and neither "h1" nor
    // "h2" shows up in the result.
    EXPECT_EQ(BaseRestClient::simplifyMultipartContentForLog({QStringLiteral("h1"), QStringLiteral("h2")},
                                                             QStringLiteral("{}")),
              QStringLiteral(
                  "---multipart-json-part---\n{}\n---multipart-json-part---\n"
                  "---data-simplified-for-log---\ndata omitted for log\n---data-simplified-for-log---\n"));
    // Empty JSON text drops the whole JSON block instead of leaving an empty one between its
    // markers.
    EXPECT_EQ(BaseRestClient::simplifyMultipartContentForLog({QStringLiteral("h1")}, QString()),
              QStringLiteral(
                  "---data-simplified-for-log---\ndata omitted for log\n---data-simplified-for-log---\n"));
    // An empty list wins over the JSON: the result is empty even though "{}" was passed.
    EXPECT_EQ(BaseRestClient::simplifyMultipartContentForLog(QList<QString>(), QStringLiteral("{}")),
              QString());
}

TEST(WebRequestLogTextTest, MethodTexts)
{
    EXPECT_EQ(BaseRestClient::toString(BaseRestClient::Get), QStringLiteral("GET"));
    EXPECT_EQ(BaseRestClient::toString(BaseRestClient::Put), QStringLiteral("PUT"));
    EXPECT_EQ(BaseRestClient::toString(BaseRestClient::Post), QStringLiteral("POST"));
    EXPECT_EQ(BaseRestClient::toString(BaseRestClient::Delete), QStringLiteral("DELETE"));
    // A value outside the enumerators still gives a readable text with its number in it, rather
    // than an empty string.
    EXPECT_EQ(BaseRestClient::toString(BaseRestClient::HttpMethod(7)),
              QStringLiteral("Unexpected HttpMethod: 7"));
}

TEST(WebRequestLogTextTest, CredentialHeadersAreMaskedForTheLog)
{
    // Header names match in any letter case. The two authorization headers keep the scheme word
    // before the blank, so "Basic eHl6" becomes "Basic [masked]", while a value with no blank is
    // masked whole. Cookie is masked whole although "a=1; b=2" contains a blank, so the scheme
    // rule must not be widened to it.
    const struct
    {
        QByteArray name;
        QByteArray value;
        QString shown;
    } cases[] = {
        {"Authorization", "Basic c2VjcmV0LWtleQ==", QStringLiteral("Basic [masked]")},
        {"authorization", "opaque-token", QStringLiteral("[masked]")},
        {"Proxy-Authorization", "Basic eHl6", QStringLiteral("Basic [masked]")},
        {"Cookie", "a=1; b=2", QStringLiteral("[masked]")},
        {"X-Api-Key", "k", QStringLiteral("[masked]")},
        {"User-Agent", "kivo 2.0.0", QStringLiteral("kivo 2.0.0")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebRequestLog::headerValueForLog(c.name, c.value), c.shown) << c.name.constData();
}

// What the plain-text support log keeps of a request or reply: the head,
// masked, and the body only as its length.
TEST(WebRequestLogTextTest, ThePlainLogKeepsTheHeadAndOnlyTheLengthOfTheBody)
{
    const QString body = QStringLiteral(R"({"patient_name":"Jane Roe","mrn":"4711","password":"pw"})");
    // The length is counted in QString characters, not in encoded bytes.
    const QString omitted =
        QStringLiteral("(a body of %1 characters, kept out of this log)").arg(body.size());
    // The head ends at the first empty line, and what follows counts as body. With
    // "HTTP/1.1\n\n\n" the first break ends the request line, the second is the empty line and the
    // third already belongs to the body, hence size() + 1. Text with no empty line is taken as
    // body entirely, so a text of unknown shape is withheld rather than shown. An empty body gets
    // no note.
    const struct
    {
        const char* name;
        QString text;
        QString kept;
    } cases[] = {
        {"request",
         QStringLiteral("POST https://h/services/search HTTP/1.1\nAuthorization: Basic a2V5\n\n") + body,
         QStringLiteral("POST https://h/services/search HTTP/1.1\nAuthorization: Basic [masked]\n") +
             omitted},
        {"reply with headers", QStringLiteral("Content-Type: application/json\n\n") + body,
         QStringLiteral("Content-Type: application/json\n") + omitted},
        {"reply without headers", QStringLiteral("\n") + body, omitted},
        {"empty lines in the body", QStringLiteral("GET https://h/ HTTP/1.1\n\n\n") + body,
         QStringLiteral("GET https://h/ HTTP/1.1\n") +
             QStringLiteral("(a body of %1 characters, kept out of this log)").arg(body.size() + 1)},
        {"no body", QStringLiteral("GET https://h/ HTTP/1.1\n\n"),
         QStringLiteral("GET https://h/ HTTP/1.1\n")},
        {"no empty line", body, omitted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebRequestLog::withoutBody(c.text), c.kept) << c.name;
}

TEST(WebRequestLogIdTest, IdsAreUniqueAcrossThreads)
{
    // Each thread appends only to its own vector, so no lock is needed. The outer vector gets its
    // final size before the threads start, because growing it later would invalidate the
    // references they hold.
    std::vector<std::vector<unsigned>> drawn(8);
    std::vector<std::thread> threads;
    for (auto& ids : drawn)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 2000; ++i)
                ids.push_back(BaseRestClient::nextRequestId(BaseRestClient::Kivo));
        });
    // Joining comes before any read of the drawn ids; it also has to happen before the thread
    // objects are destroyed, since destroying a joinable std::thread ends the program.
    for (auto& thread : threads)
        thread.join();
    std::set<unsigned> all;
    for (const auto& ids : drawn) {
        all.insert(ids.begin(), ids.end());
        // is_sorted accepts equal neighbours, so this proves order only; duplicates are caught by
        // the size of the set below.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "each thread sees them rise";
    }
    // The set drops duplicates, so 8 threads with 2000 draws each must leave exactly 16000
    // entries.
    EXPECT_EQ(all.size(), 8u * 2000u);
    EXPECT_EQ(all.count(0u), 0u);
}

class WebRequestLogTest : public WebTest
{
protected:
    // Looks for the text inside one captured entry at a time, case sensitively; text spread over
    // two entries is not found.
    static bool anyLineContains(const QString& text)
    {
        for (const QString& line : capturedLines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

TEST_F(WebRequestLogTest, WithWebLoggingOffIdsFollowEachOtherAndOnlySummariesAreLogged)
{
    // The request is only handed to logRequest and never sent, so no reply will arrive for the
    // three ids.
    const QNetworkRequest request(service.url(QStringLiteral("/services/login")));
    const unsigned first = BaseRestClient::logRequest(
        BaseRestClient::Kivo, request, loginBody, BaseRestClient::Post, nullptr, QStringLiteral("note-1"));
    const unsigned second = BaseRestClient::logRequest(BaseRestClient::Kivo, request, loginBody,
                                                       BaseRestClient::Post, nullptr, QString());
    const unsigned third = BaseRestClient::logRequest(BaseRestClient::Kivo, request, loginBody,
                                                      BaseRestClient::Post, nullptr, QString());
    // Consecutive ids hold only while nothing else draws one between these calls.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, second + 1);
    EXPECT_TRUE(anyLineContains(QStringLiteral("Web request id: %1 \"POST\"").arg(first)))
        << capturedLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(anyLineContains(QStringLiteral("note-1")));
    EXPECT_FALSE(anyLineContains(QStringLiteral("c2VjcmV0"))) << "bodies stay out of the log";
    // With web logging off no record may be queued, not even one without its body.
    EXPECT_TRUE(kx::WebLogRecordDao::queuedRecords().empty());
    // With no reply coming, the responses are registered by hand, so that these ids do not stay
    // pending in the shared indicator after the test.
    for (unsigned id : {first, second, third})
        NetworkIndicator::instance()->registerWebResponse(int(id));
}

TEST_F(WebRequestLogTest, OpenLogDatabaseKeepsTheRequestAndItsReplyWithCredentialsMasked)
{
    // Opened before the request goes out, so that the record lands in the database and can be read
    // back with webLogRows().
    openLogDatabase();
    BaseRestClient client(BaseRestClient::Kivo);
    client.setUserAgent(QStringLiteral("kivo 2.0.0"));
    client.setAuthorizationHeader(QStringLiteral("Basic c2VjcmV0LWFwaS1rZXk="));
    const QUrl url = service.url(QStringLiteral("/echo/login"));
    // Filling the jar gives the cookie checks below their meaning: with an empty jar no Cookie
    // header could appear anyway.
    client.networkAccessManager()->cookieJar()->setCookiesFromUrl(
        {QNetworkCookie("a", "1"), QNetworkCookie("b", "2")}, url);
    RestOutcome outcome;
    client.sendGenericRequest(BaseRestClient::Post, url,
                              BaseRestClient::RequestContent(loginBody, QStringLiteral("application/json")),
                              recordInto(outcome));
    // Asserted rather than expected, because the checks below would otherwise read an outcome and
    // a row that may not exist yet.
    ASSERT_TRUE(waitForOutcome(outcome));
    ASSERT_FALSE(outcome.error.isError()) << outcome.error.toString().toStdString();

    const std::vector<kx::WebLogRecord> rows = webLogRows();
    ASSERT_EQ(rows.size(), 1u);
    const kx::WebLogRecord& row = rows[0];
    EXPECT_EQ(row.method, kx::WebLogRecord::Post);
    EXPECT_EQ(QString::fromStdString(row.url), url.toString());
    const QString request = QString::fromStdString(row.request);
    EXPECT_TRUE(request.startsWith(QStringLiteral("POST ") + url.toString() + QStringLiteral(" HTTP/1.1\n")))
        << row.request;
    // The line breaks on both sides of the needle pin down a complete header line, so a value with
    // something left over after it would not match.
    EXPECT_TRUE(request.contains(QStringLiteral("\nUser-Agent: kivo 2.0.0\n"))) << row.request;
    EXPECT_TRUE(request.contains(QStringLiteral("\nAuthorization: Basic [masked]\n"))) << row.request;
    // The program reads no cookie: whatever the jar was given, none goes out.
    EXPECT_FALSE(request.contains(QStringLiteral("\nCookie:"))) << row.request;
    EXPECT_TRUE(request.contains(QStringLiteral("\n\n{\"Message\""))) << "an empty line before the body";
    // The planted password is also the beginning of the planted authorization value, so this one
    // search covers both the body and the header.
    EXPECT_FALSE(request.contains(QStringLiteral("c2VjcmV0"))) << row.request;
    EXPECT_FALSE(request.contains(QStringLiteral("a=1"))) << row.request;
    EXPECT_EQ(row.response_code, 200);
    // Zero is allowed, since a loopback reply can arrive within the clock's resolution.
    EXPECT_GE(row.duration, 0);
    const QString response = QString::fromStdString(row.response);
    EXPECT_TRUE(response.contains(QStringLiteral("Content-Type: application/json"))) << row.response;
    EXPECT_TRUE(response.contains(QStringLiteral("\n\n{\"Message\":{\"Data\":"))) << row.response;
    // What the service received: the echo shows the real Authorization header went out.
    EXPECT_FALSE(response.contains(QStringLiteral("c2VjcmV0LWFwaS1rZXk"))) << row.response;

    EXPECT_FALSE(anyLineContains(QStringLiteral("c2VjcmV0"))) << "no secret in the process log";
}

// The queue keeps the whole request for the encrypted log database; the
// plain-text log shows its head while nothing else keeps it, never a body
// (the echo sends the body back, so the reply's is checked too).
TEST_F(WebRequestLogTest, BeforeTheLogDatabaseOpensRequestsWaitInTheQueueAndTheLogShowsThemWithoutBodies)
{
    // Web logging is on but no database is opened, which is the state in which records collect in
    // the queue.
    kx::LogDatabase::setWebEnabled(true);
    BaseRestClient client(BaseRestClient::Kivo);
    client.setAuthorizationHeader(QStringLiteral("Basic c2VjcmV0LWFwaS1rZXk="));
    // The password could be kept out by masking alone, but the name and the number sit in fields
    // the masking cases do not cover. Finding neither in the log shows that the body was left out,
    // not just masked.
    const QString body = QStringLiteral(R"({"Message":{"Data":{"username":"a@b.test","password":"c2VjcmV0",)"
                                        R"("patient_name":"Jane Roe","mrn":"MRN-4711"}}})");
    RestOutcome outcome;
    client.sendGenericRequest(BaseRestClient::Post, service.url(QStringLiteral("/echo/q")),
                              BaseRestClient::RequestContent(body, QStringLiteral("application/json")),
                              recordInto(outcome));
    ASSERT_TRUE(waitForOutcome(outcome));

    const std::vector<kx::WebLogRecord> queued = kx::WebLogRecordDao::queuedRecords();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(unsigned(queued[0].id), outcome.error.requestId) << "queued under the request id";
    EXPECT_EQ(queued[0].response_code, 200) << "the reply completed the queued record";
    EXPECT_TRUE(QString::fromStdString(queued[0].request).contains(QStringLiteral("Jane Roe")))
        << "the log database still gets the body";
    EXPECT_TRUE(anyLineContains(
        QStringLiteral("POST %1 HTTP/1.1").arg(service.url(QStringLiteral("/echo/q")).toString())))
        << "the request text reaches the process log while nothing else keeps it";
    EXPECT_TRUE(anyLineContains(QStringLiteral("Authorization: Basic [masked]")));
    EXPECT_TRUE(anyLineContains(QStringLiteral("kept out of this log")));
    const QString lines = capturedLines().join(QLatin1Char('\n'));
    // All entries are joined first, so a failure prints the complete log next to the value that
    // leaked.
    for (const char* planted : {"c2VjcmV0", "Jane Roe", "MRN-4711"})
        EXPECT_FALSE(lines.contains(QLatin1String(planted))) << planted << "\n" << lines.toStdString();
}

// Stored statuses: an abandoned request, a network error without a status,
// and an HTTP error that also reports a network error.
TEST_F(WebRequestLogTest, ReplyStatusesAsStored)
{
    openLogDatabase();
    BaseRestClient client(BaseRestClient::Kivo);

    // Set up before any request is sent; time then runs out when the test calls expire(), not
    // after a real wait.
    RequestTimeouts timeouts(client);
    service.addFault(QStringLiteral("/echo/silent"), Fault::silence());
    RestOutcome silent;
    client.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/silent")), {},
                              recordInto(silent));

    // Has to stay alive until the refused request has been answered, as it stands for the port
    // being refused.
    const kivo::test::RefusingPort closed;
    ASSERT_NE(closed.port(), 0);
    RestOutcome refused;
    client.sendGenericRequest(BaseRestClient::Get,
                              QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(closed.port())), {},
                              recordInto(refused));

    service.addFault(QStringLiteral("/echo/missing"), Fault::httpStatus(404));
    RestOutcome missing;
    client.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/missing")), {},
                              recordInto(missing));

    // Both must be finished before expire(), or they could be timed out as well and the count of
    // one below would fail.
    ASSERT_TRUE(waitForOutcome(refused));
    ASSERT_TRUE(waitForOutcome(missing));
    // Only the silent request is still open when its time runs out.
    timeouts.expire();
    ASSERT_TRUE(waitForOutcome(silent));
    EXPECT_EQ(timeouts.timedOut(), 1);
    EXPECT_EQ(silent.error.networkError, int(QNetworkReply::TimeoutError));
    EXPECT_EQ(refused.error.networkError, int(QNetworkReply::ConnectionRefusedError));
    EXPECT_EQ(missing.error.httpStatus, 404);

    std::vector<int> statuses;
    for (const kx::WebLogRecord& row : webLogRows())
        statuses.push_back(row.response_code);
    // Sorting makes the comparison independent of the order in which the rows were stored.
    std::sort(statuses.begin(), statuses.end());
    // A network error without an HTTP status is stored as its negated code: ConnectionRefusedError
    // is 1, so the row holds -1 and sorts first. The 404 is stored as it is, although Qt reports a
    // network error for it too. The timed-out request accounts for 10408.
    EXPECT_EQ(statuses, (std::vector<int>{-int(QNetworkReply::ConnectionRefusedError), 404, 10408}));
}

TEST_F(WebRequestLogTest, ErrorBodiesReachTheLogMasked)
{
    BaseRestClient client(BaseRestClient::Kivo);
    // The body is valid JSON whose secret sits under "api_key" instead of "password". The "boom"
    // beside it must survive, which shows that the body is logged and masked, not dropped.
    service.addFault(
        QStringLiteral("/echo/failing"),
        Fault::raw(500, "application/json", R"({"api_key":"c2VjcmV0LWFwaS1rZXk=","error":"boom"})"));
    // The object is never closed, so parsing fails and the raw text is logged; masking therefore
    // cannot depend on a parsed document.
    service.addFault(QStringLiteral("/echo/garbled"), Fault::invalidJson(R"({"password":"c2VjcmV0LXB3", )"));
    RestOutcome failing;
    client.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/failing")), {},
                              recordInto(failing));
    RestOutcome garbled;
    client.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/garbled")), {},
                              recordInto(garbled));
    ASSERT_TRUE(waitForOutcome(failing));
    ASSERT_TRUE(waitForOutcome(garbled));
    EXPECT_TRUE(anyLineContains(QStringLiteral("Server error, response is:")));
    EXPECT_TRUE(anyLineContains(QStringLiteral("boom")));
    EXPECT_TRUE(anyLineContains(QStringLiteral("Cannot parse server's response as JSON:")));
    // Both planted values start with this text, so one search covers the failing and the garbled
    // reply.
    EXPECT_FALSE(anyLineContains(QStringLiteral("c2VjcmV0")))
        << capturedLines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(WebRequestLogTest, EachReplyClearsOnlyItsOwnActivityEntry)
{
    RestOutcome slow; // answered when the client goes, so it must outlive it
    BaseRestClient client(BaseRestClient::Kivo);
    service.addFault(QStringLiteral("/echo/slow"), Fault::silence());
    QNetworkReply* slowReply = client.sendGenericRequest(
        BaseRestClient::Get, service.url(QStringLiteral("/echo/slow")), {}, recordInto(slow));
    // Read from the reply itself, because the outcome carries a request id only once the request
    // has been answered.
    const int slowId = slowReply->property(BaseRestClient::RequestIdProperty).toInt();
    RestOutcome quick;
    client.sendGenericRequest(BaseRestClient::Get, service.url(QStringLiteral("/echo/quick")), {},
                              recordInto(quick));
    ASSERT_TRUE(waitForOutcome(quick));
    // The request id is filled in on success too, even though it is a member of the error.
    EXPECT_FALSE(NetworkIndicator::instance()->isWebRequestPending(int(quick.error.requestId)));
    // The silent request was sent first and is still open, so a reply that cleared the oldest
    // entry, or all of them, would fail here.
    EXPECT_TRUE(NetworkIndicator::instance()->isWebRequestPending(slowId));
}

} // namespace
} // namespace kivo::test
