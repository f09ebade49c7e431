// The ticket tracker's services through the desktop web client, against the
// loopback tracker double: what arrives at its two hosts and what the
// callers hear back.
#include "TrackerDouble.h"
#include "WebTest.h"

#include "webclient/WebClient.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaDocumentsWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaGetUsersWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsMyActiveWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsWebService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>
#include <optional>
#include <vector>

namespace kivo::test {
// Named: the tests of a library build as one unit, where an anonymous
// namespace would share these names with the other files.
namespace assembla_tracker {

using kx::AssemblaDocument;
using kx::AssemblaTicket;
using kx::AssemblaUser;
using kx::web::AssemblaDocumentsWebService;
using kx::web::AssemblaGetUsersWebService;
using kx::web::AssemblaTicketsMyActiveWebService;
using kx::web::AssemblaTicketsWebService;
using kx::web::KivoWebError;

// What one callback heard.
template <typename Result> struct Heard
{
    // Zero means no answer yet, which is what waitFor polls; tests that expect exactly 1 also
    // catch a callback that fires twice.
    int calls = 0;
    KivoWebError error;
    Result result{};

    // The lambda holds a pointer to this object, so a Heard must stay in place, neither moved nor
    // destroyed, until its answer has come. Error and result are copied, as the references may end
    // with the call.
    auto callback()
    {
        return [this](const KivoWebError& e, const Result& r) {
            ++calls;
            error = e;
            result = r;
        };
    }
};

// Id and number are separate on purpose: the tests pass different values for them, so a mix-up of
// the two shows.
QJsonObject ticketJson(int id, int number, const QString& summary)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("number"), number},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("priority"), 3}};
}

// Runs a tracker double beside the web server double of the base class, and a client that is
// logged in to the latter. The tests can then tell which host a request reached and which
// credentials it carried.
class AssemblaTrackerTest : public WebTest
{
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        QString error;
        // The order matters: the tracker is started first, then its certificate authority is
        // trusted and its values are written where AssemblaConfig finds them. The client comes
        // last, when all of that is in place.
        ASSERT_TRUE(tracker.start(&error)) << error.toStdString();
        trackerTrust = std::make_unique<TrustedCertificateAuthority>(tracker.caCertificate());
        tracker.writeInstallerValues();
        ASSERT_TRUE(kx::AssemblaConfig::isConfigured());
        client = std::make_unique<WebClient>();
        // Our own server's session: none of it may reach the tracker.
        client->setWebServerAddress(service.url());
        // Recognisable values: the tests search the tracker's requests for them.
        client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
        client->setApiKey(QStringLiteral("our-servers-session-key"));
    }

    void TearDown() override
    {
        // The client goes first, while the tracker it may still be talking to is running and
        // trusted; the base class is torn down last, as it was set up first.
        client.reset();
        trackerTrust.reset();
        tracker.stop();
        WebTest::TearDown();
    }

    // Replies arrive through the event loop, so waiting has to process events. Gives false after
    // 15 seconds without an answer, which is why callers assert on it before they read the result.
    template <typename Result> bool waitFor(const Heard<Result>& heard)
    {
        return processEventsUntil([&] { return heard.calls > 0; }, 15000);
    }

    // With no request yet the index is -1, for which value() returns a default-constructed Request
    // instead of reading out of range.
    TrackerDouble::Request lastRequest() const { return tracker.requests().value(tracker.requestCount() - 1); }

    TrackerDouble tracker;
    std::unique_ptr<TrustedCertificateAuthority> trackerTrust;
    std::unique_ptr<WebClient> client;
};

TEST_F(AssemblaTrackerTest, EachOperationReachesItsPathWithTheApiHeadersOnly)
{
    // Tickets numbered 1 to 30 with ids 101 to 130, so an id is its number plus 100.
    tracker.withState([](TrackerDouble::State& state) {
        for (int i = 1; i <= 30; ++i)
            state.tickets << ticketJson(100 + i, i, QStringLiteral("T%1").arg(i));
    });
    AssemblaTicketsWebService tickets(client.get());
    // The counts follow from 30 tickets: the default page holds 10, page 2 of 25 holds the
    // remaining 5, and a page of 50 holds all 30. Parameters left unset are absent from the query,
    // while a sort order of 0 is sent, so zero does not count as unset.
    const struct
    {
        AssemblaTicketsWebService::Params params;
        QString query;
        int count;
    } pages[] = {{{}, QString(), 10},
                 {{{}, {}, {}, 1}, QStringLiteral("sort_order=1"), 10},
                 {{{}, 2, 25, {}}, QStringLiteral("page=2&per_page=25"), 5},
                 {{7, 1, 50, 0}, QStringLiteral("report=7&page=1&per_page=50&sort_order=0"), 30}};
    // Each page is awaited before the next is asked for, so lastRequest() belongs to this row.
    for (const auto& page : pages) {
        Heard<std::vector<AssemblaTicket>> heard;
        tickets.tickets(page.params, heard.callback());
        ASSERT_TRUE(waitFor(heard));
        EXPECT_TRUE(heard.error.isSuccess()) << heard.error.toString();
        EXPECT_EQ(int(heard.result.size()), page.count) << page.query.toStdString();
        const TrackerDouble::Request request = lastRequest();
        EXPECT_EQ(request.operation, QStringLiteral("tickets"));
        EXPECT_EQ(request.http.path, QStringLiteral("/v1/spaces/kivo-support/tickets.json"));
        EXPECT_EQ(request.http.query, page.query);
    }

    // Number 7 and id 107 are the same ticket, so both answers must show number 7 although the
    // paths differ. Both requests are under way together; the checks therefore pick them by
    // operation instead of by position.
    Heard<AssemblaTicket> byNumber;
    tickets.ticketByNumber(7, byNumber.callback());
    Heard<AssemblaTicket> byId;
    tickets.ticketById(107, byId.callback());
    ASSERT_TRUE(waitFor(byNumber) && waitFor(byId));
    EXPECT_EQ(byNumber.result.number, 7);
    EXPECT_EQ(byId.result.number, 7);
    EXPECT_EQ(tracker.requests(QStringLiteral("ticket")).value(0).http.path,
              QStringLiteral("/v1/spaces/kivo-support/tickets/7.json"));
    EXPECT_EQ(tracker.requests(QStringLiteral("ticket_by_id")).value(0).http.path,
              QStringLiteral("/v1/spaces/kivo-support/tickets/id/107.json"));

    Heard<std::vector<AssemblaUser>> users;
    // The service is a temporary that ends with this statement, long before the reply: the pending
    // request must not depend on it. The same holds for the other services made in place.
    AssemblaGetUsersWebService(client.get()).call(users.callback());
    Heard<std::vector<AssemblaTicket>> active;
    AssemblaTicketsMyActiveWebService(client.get()).call(active.callback());
    ASSERT_TRUE(waitFor(users) && waitFor(active));
    // Unlike the plain ticket list, which stops at 10 by default, this one returns all 30.
    EXPECT_EQ(active.result.size(), 30u);

    AssemblaTicket twelve;
    // Id and number differ so that the path below, tickets/12.json, proves that deletion goes by
    // number.
    twelve.id = 112;
    twelve.number = 12;
    // The deletion callback carries an error and no result, so callback() does not fit and the
    // lambda fills the two fields itself; the int is a placeholder.
    Heard<int> deleted;
    tickets.delete_(twelve, [&](const KivoWebError& error) {
        ++deleted.calls;
        deleted.error = error;
    });
    ASSERT_TRUE(waitFor(deleted));
    EXPECT_TRUE(deleted.error.isSuccess()) << "a 204 without a body: " << deleted.error.toString();
    EXPECT_EQ(deleted.calls, 1);
    const TrackerDouble::Request deletion = tracker.requests(QStringLiteral("delete")).value(0);
    EXPECT_EQ(deletion.http.method, QByteArray("DELETE"));
    EXPECT_EQ(deletion.http.path, QStringLiteral("/v1/spaces/kivo-support/tickets/12.json"));
    EXPECT_TRUE(deletion.http.body.isEmpty());
    // One of the 30 is gone from the double's own state, so the deletion took effect there as well
    // as being reported.
    EXPECT_EQ(tracker.withState([](TrackerDouble::State& state) { return state.tickets.size(); }), 29);

    // Looks back over everything sent above, so an operation added to this test before this point
    // is covered too.
    for (const TrackerDouble::Request& request : tracker.requests()) {
        SCOPED_TRACE(request.http.path.toStdString());
        EXPECT_EQ(request.host, TrackerDouble::Host::Rest);
        EXPECT_EQ(request.http.header("X-Api-Key"), tracker.options().apiKey.toUtf8());
        EXPECT_EQ(request.http.header("X-Api-Secret"), tracker.options().apiSecret.toUtf8());
        EXPECT_FALSE(request.http.hasHeader("Authorization")) << "our server's session key stays home";
        EXPECT_FALSE(request.http.body.contains("alice@example.test"));
        EXPECT_FALSE(request.http.query.contains(QStringLiteral("alice")));
    }
    // The log keeps neither of the tracker's credentials.
    for (const QString& line : capturedLines()) {
        EXPECT_FALSE(line.contains(tracker.options().apiKey)) << line.toStdString();
        EXPECT_FALSE(line.contains(tracker.options().apiSecret)) << line.toStdString();
    }
}

TEST_F(AssemblaTrackerTest, CreatingATicketPostsItAndReadsTheCreatedOne)
{
    AssemblaTicket ticket;
    ticket.summary = "Crash on login";
    ticket.description = "Twice today";
    ticket.reporterId = "reporter0000000000000A";
    ticket.assignedToId = "assignee0000000000000B";
    ticket.priority = 1;
    Heard<AssemblaTicket> created;
    AssemblaTicketsWebService(client.get()).create(ticket, created.callback());
    ASSERT_TRUE(waitFor(created));
    EXPECT_TRUE(created.error.isSuccess()) << created.error.toString();
    // The number and id were not in the ticket sent, so they must come from the reply. The address
    // below is built on the number 57, not on the id 9001.
    EXPECT_EQ(created.result.number, 57);
    EXPECT_EQ(created.result.id, 9001);
    EXPECT_EQ(created.result.summary, "Crash on login");
    EXPECT_EQ(created.result.url(), "https://tracker.invalid/spaces/kivo-support/tickets/57");

    const TrackerDouble::Request request = tracker.requests(QStringLiteral("create")).value(0);
    EXPECT_EQ(request.http.header("Content-Type"), QByteArray("application/json"));
    // Comparing whole objects also rejects extra fields, such as an id or number for a ticket that
    // has none yet. Key order does not matter; the outer parentheses keep the commas from
    // splitting the macro's arguments.
    EXPECT_EQ(QJsonDocument::fromJson(request.http.body).object(),
              (QJsonObject{{QStringLiteral("ticket"),
                            QJsonObject{{QStringLiteral("assigned_to_id"), QStringLiteral("assignee0000000000000B")},
                                        {QStringLiteral("description"), QStringLiteral("Twice today")},
                                        {QStringLiteral("priority"), 1},
                                        {QStringLiteral("reporter_id"), QStringLiteral("reporter0000000000000A")},
                                        {QStringLiteral("summary"), QStringLiteral("Crash on login")}}}}));
}

TEST_F(AssemblaTrackerTest, AFailedReplyGivesAnEmptyResultAndTheErrorUnchanged)
{
    tracker.withState([](TrackerDouble::State& state) {
        state.users << QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")}, {QStringLiteral("name"), QStringLiteral("Ann")}}
                    << QJsonObject{{QStringLiteral("name"), QStringLiteral("No id")}}
                    << QJsonObject{{QStringLiteral("id"), QStringLiteral("u3")}, {QStringLiteral("name"), QStringLiteral("Cy")}};
        state.tickets << ticketJson(101, 1, QStringLiteral("One"));
    });
    AssemblaGetUsersWebService users(client.get());
    Heard<std::vector<AssemblaUser>> good;
    users.call(good.callback());
    ASSERT_TRUE(waitFor(good));
    // Three users were sent; the one without an id is left out and the order of the others is
    // kept.
    ASSERT_EQ(good.result.size(), 2u) << "the user without an id is dropped";
    EXPECT_EQ(good.result[0].id, "u1");
    EXPECT_EQ(good.result[1].id, "u3");

    // A JSON error under status 200.
    tracker.addFault(QStringLiteral("users"), Fault::jsonError(17, QStringLiteral("Limit reached")));
    Heard<std::vector<AssemblaUser>> refused;
    users.call(refused.callback());
    ASSERT_TRUE(waitFor(refused));
    // The status alone would pass for success here, so the error has to come from the body, with
    // its code and message passed on as they are.
    EXPECT_EQ(refused.error.status(), 200);
    EXPECT_EQ(refused.error.jsonError(), 17);
    EXPECT_EQ(refused.error.message(), "Limit reached");
    EXPECT_TRUE(refused.result.empty());
    EXPECT_EQ(refused.calls, 1);

    Heard<AssemblaTicket> missing;
    // No ticket has the number 404; that it equals the expected status is a coincidence of the
    // chosen number.
    AssemblaTicketsWebService(client.get()).ticketByNumber(404, missing.callback());
    ASSERT_TRUE(waitFor(missing));
    EXPECT_EQ(missing.error.status(), 404);
    EXPECT_TRUE(missing.result.isEmpty());
    // The result is a default ticket, whose priority is 3, so isEmpty() holds in spite of a
    // priority being set.
    EXPECT_EQ(missing.result.priority, 3);

    // Credentials the tracker does not know.
    TempHome::setInstallerValue(QStringLiteral("Assembla/ApiSecret"), QStringLiteral("ffff"));
    Heard<std::vector<AssemblaTicket>> unauthorized;
    // The client existed before the secret was changed, so a 401 shows that the value is not fixed
    // when the client is built.
    AssemblaTicketsWebService(client.get()).tickets({}, unauthorized.callback());
    ASSERT_TRUE(waitFor(unauthorized));
    EXPECT_EQ(unauthorized.error.status(), 401);
    EXPECT_TRUE(unauthorized.result.empty());
}

TEST_F(AssemblaTrackerTest, DocumentsAreListedInPages)
{
    tracker.withState([](TrackerDouble::State& state) {
        for (int i = 1; i <= 60; ++i)
            state.documents << QJsonObject{{QStringLiteral("id"), QStringLiteral("d%1").arg(i)},
                                           {QStringLiteral("file_name"), QStringLiteral("f%1.txt").arg(i)}};
    });
    AssemblaDocumentsWebService documents(client.get());
    Heard<std::vector<AssemblaDocument>> second;
    // Page 2 of 50 out of 60 documents is d51 to d60. The plain call also yields 10, as the
    // default page size, so the count cannot tell the two apart and the first id is checked as
    // well.
    documents.list({2, 50}, second.callback());
    Heard<std::vector<AssemblaDocument>> plain;
    documents.list({}, plain.callback());
    ASSERT_TRUE(waitFor(second) && waitFor(plain));
    ASSERT_EQ(second.result.size(), 10u);
    EXPECT_EQ(second.result[0].id, "d51");
    EXPECT_EQ(second.result[0].fileName, "f51.txt");
    EXPECT_EQ(plain.result.size(), 10u);
    const QList<TrackerDouble::Request> requests = tracker.requests(QStringLiteral("documents"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].http.query, QStringLiteral("page=2&per_page=50"));
    EXPECT_EQ(requests[1].http.query, QString());
    EXPECT_EQ(requests[1].http.path, QStringLiteral("/v1/spaces/kivo-support/documents.json"));
}

TEST_F(AssemblaTrackerTest, AnUploadArrivesAtTheUploadHostWithItsParts)
{
    const QString path = home.filePath(QStringLiteral("logs.zip"));
    // The explicit length keeps the array at the four leading bytes, 70004 in all with the filler.
    // Control bytes among them must arrive unaltered.
    const QByteArray bytes = QByteArray("PK\x03\x04", 4) + QByteArray(70000, 'z');
    {
        // The inner scope closes the file, which flushes it to disk before the upload reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    AssemblaDocument logs;
    logs.attachableType = AssemblaDocument::Ticket;
    logs.attachableId = 77;
    logs.filePath = path.toStdString();
    // Differs from logs.zip on disk, so the name that arrives must be this one; its spaces,
    // brackets, # and @ have to survive the form header.
    logs.fileName = "#57 desktop logs (alice@example.test).zip";
    logs.name = "#57 desktop logs";
    Heard<AssemblaDocument> uploaded;
    AssemblaDocumentsWebService(client.get()).create(logs, uploaded.callback());
    ASSERT_TRUE(waitFor(uploaded));
    EXPECT_TRUE(uploaded.error.isSuccess()) << uploaded.error.toString();
    EXPECT_EQ(uploaded.result.id, "doc1");
    EXPECT_EQ(uploaded.result.fileName, logs.fileName);
    EXPECT_EQ(uploaded.result.filesize, uint32_t(bytes.size()));
    EXPECT_EQ(uploaded.result.attachableType, AssemblaDocument::Ticket);

    const QList<TrackerDouble::Request> requests = tracker.requests(QStringLiteral("upload"));
    ASSERT_EQ(requests.size(), 1);
    const TrackerDouble::Request& request = requests[0];
    EXPECT_EQ(request.host, TrackerDouble::Host::Upload);
    EXPECT_EQ(request.http.path, QStringLiteral("/v1/spaces/kivo-support/documents.json"));
    EXPECT_EQ(request.http.header("X-Api-Key"), tracker.options().apiKey.toUtf8());
    EXPECT_EQ(request.http.header("X-Api-Secret"), tracker.options().apiSecret.toUtf8());
    EXPECT_FALSE(request.http.hasHeader("Authorization"));
    QStringList names;
    for (const FormPart& part : request.http.parts)
        names << QString::fromUtf8(part.name);
    // The order is checked along with the names, and the indexes below rely on it.
    EXPECT_EQ(names, (QStringList{QStringLiteral("document[attachable_type]"), QStringLiteral("document[attachable_id]"),
                                  QStringLiteral("document[file]"), QStringLiteral("document[filename]"),
                                  QStringLiteral("document[name]")}));
    ASSERT_EQ(request.http.parts.size(), 5);
    EXPECT_EQ(request.http.parts[0].body, QByteArray("Ticket"));
    EXPECT_EQ(request.http.parts[1].body, QByteArray("77"));
    EXPECT_EQ(request.http.parts[2].fileName, QByteArray("#57 desktop logs (alice@example.test).zip"));
    EXPECT_TRUE(request.http.parts[2].header("Content-Type").isNull());
    EXPECT_EQ(request.http.parts[2].body, bytes) << "streamed from the file";
    // The check above covers the part as it arrived; this one covers what the double stored under
    // the id it answered with.
    EXPECT_EQ(tracker.withState([](TrackerDouble::State& state) { return state.files.value(QStringLiteral("doc1")); }),
              bytes);
    EXPECT_EQ(tracker.requestCount(QStringLiteral("unknown")), 0) << "nothing went to the REST host";
}

TEST_F(AssemblaTrackerTest, AnUnreadableFileFailsTheUploadAndSendsNothing)
{
    AssemblaDocument logs;
    logs.attachableType = AssemblaDocument::Ticket;
    logs.attachableId = 77;
    // Nothing creates this file in the temporary home.
    logs.filePath = home.filePath(QStringLiteral("gone.zip")).toStdString();
    logs.fileName = "gone.zip";
    Heard<AssemblaDocument> uploaded;
    AssemblaDocumentsWebService(client.get()).create(logs, uploaded.callback());
    // A failure found locally still reaches the caller through the callback, once and with an
    // empty document, just as a failed reply would.
    ASSERT_TRUE(waitFor(uploaded));
    EXPECT_FALSE(uploaded.error.isSuccess());
    EXPECT_TRUE(uploaded.result.isEmpty());
    EXPECT_EQ(uploaded.calls, 1);
    // The web client refuses the file before it makes a request.
    EXPECT_EQ(tracker.requestCount(), 0) << "no empty document uploaded";
}

} // namespace assembla_tracker
} // namespace kivo::test
