// kxlib's persistent outbox of web requests through the desktop web client
// against the test service.
#include "KxSignedInWebTest.h"

#include "LoopbackPeers.h"
#include "duvoz/duvoz/controller/KxDatabaseWebClient.h"
#include "duvoz/duvoz/controller/KxNetworkMonitor.h"
#include "duvoz/duvoz/dao/web/KxWebRequestDao.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/web/KxGetContactPubKeyWebService.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

using kx::DatabaseWebClient;
using kx::Json;
using kx::WebRequest;

const QString note = QStringLiteral("/services/outbox_note");

class KxOutboxTest : public KxSignedInWebTest
{
protected:
    void SetUp() override
    {
        KxSignedInWebTest::SetUp();
        monitor = std::make_unique<kx::NetworkMonitor>();
        acceptNotes();
    }
    void TearDown() override
    {
        KxSignedInWebTest::TearDown();
        monitor.reset();
    }

    // The service takes every note.
    void acceptNotes()
    {
        service.addOperation(QStringLiteral("outbox_note"),
                             [](OperationContext&) { return OperationReply::success(); });
    }
    static DatabaseWebClient* outbox() { return DatabaseWebClient::defaultInstance(); }
    static void startSession() { kx::Session::instance()->notifySessionStarted(); }

    static std::vector<WebRequest> storedRows()
    {
        std::vector<WebRequest> rows;
        for (WebRequest row = kx::WebRequestDao::oldest({}, 0, *KxDatabase::database()); !row.isEmpty();
             row = kx::WebRequestDao::oldest({}, row.id, *KxDatabase::database()))
            rows.push_back(row);
        return rows;
    }
    // The notes the service received, by their "n".
    QList<int> notesReceived() const
    {
        QList<int> numbers;
        for (const HttpRequest& request : service.requests(QStringLiteral("outbox_note")))
            numbers << request.data.value(QStringLiteral("n")).toInt();
        return numbers;
    }
    void post(int n, const std::string& uuid = std::string())
    {
        outbox()->postJsonRequest(note.toStdString().c_str(), Json{{"n", n}}, uuid);
    }
    // Until nothing is in flight, and then a little longer for any send that
    // should not happen.
    bool waitUntilIdle()
    {
        const bool idle = waitFor([] { return outbox()->inFlightIds().empty(); });
        processEventsUntil([] { return false; }, 200);
        return idle && outbox()->inFlightIds().empty();
    }

    std::unique_ptr<kx::NetworkMonitor> monitor;
};

// Requests stored while the service cannot be reached survive a restart of
// the program and reach the service exactly once each when it is back.
TEST_F(KxOutboxTest, RowsSurviveARestartAndDrainOnceEach)
{
    RefusingPort down;
    makeClient(QStringLiteral("https://127.0.0.1:%1").arg(down.port()));
    startSession();
    for (int n = 1; n <= 3; ++n)
        post(n);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(storedRows().size(), 3u);
    EXPECT_TRUE(notesReceived().isEmpty());

    // The program ends and starts again: a new database connection, a new
    // client with a new outbox, a new session.
    kx::Session::instance()->notifySessionFinished();
    client.reset();
    closeDatabase();
    openDatabase();
    makeClient(service.url());
    ASSERT_EQ(storedRows().size(), 3u);
    startSession();
    ASSERT_TRUE(waitFor([] { return storedRows().empty(); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(notesReceived(), (QList<int>{1, 2, 3}));
    EXPECT_TRUE(storedRows().empty());
}

// A network change reported on the monitor's thread is acted on in the
// outbox's, and only in a session.
TEST_F(KxOutboxTest, TheNetworksReturnSendsFromTheOutboxsThread)
{
    service.addFault(QStringLiteral("outbox_note"), Fault::httpStatus(503), 2);
    startSession();
    post(1);
    post(2);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(storedRows().size(), 2u);

    kx::Session::instance()->notifySessionFinished();
    std::thread([this] { monitor->notifyNetworkChanged(true); }).join();
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(service.requestCount(QStringLiteral("outbox_note")), 2); // no session: nothing sent

    startSession(); // sends one of them; its finish sends the other
    ASSERT_TRUE(waitFor([] { return storedRows().empty(); }));
    post(3);
    service.addFault(QStringLiteral("outbox_note"), Fault::httpStatus(503), 1);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(storedRows().size(), 1u);
    std::thread([this] { monitor->notifyNetworkChanged(false); }).join();
    std::thread([this] { monitor->notifyNetworkChanged(true); }).join();
    ASSERT_TRUE(waitFor([] { return storedRows().empty(); }));
    // The first two went out together, in either order.
    QList<int> received = notesReceived();
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (QList<int>{1, 1, 2, 2, 3, 3}));
}

// A row goes only when the server took its request; a rejected one stays for
// the next round and is not sent again meanwhile.
TEST_F(KxOutboxTest, OnlyATakenRequestLeavesTheTable)
{
    const struct
    {
        const char* name;
        Fault fault;
        bool rowStays;
    } cases[] = {
        {"200", Fault::raw(200, "application/json", R"({"Message":{"Data":{}}})"), false},
        {"201", Fault::raw(201, "application/json", R"({"Message":{"Data":{}}})"), false},
        {"204", Fault::raw(204, "application/json", ""), false},
        {"200 with an error object", Fault::jsonError(7, QStringLiteral("rejected")), true},
        {"404", Fault::httpStatus(404), true},
        {"500", Fault::httpStatus(500), true},
    };
    startSession();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.addFault(QStringLiteral("outbox_note"), c.fault);
        post(++n);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(service.requestCount(QStringLiteral("outbox_note")), 1);
        EXPECT_EQ(storedRows().size(), c.rowStays ? 1u : 0u);
        for (const WebRequest& row : storedRows())
            kx::WebRequestDao::remove(row.id, *KxDatabase::database());
    }
}

// A rejected row is not repeated by its own reply, but tried again when
// another request of the client has finished.
TEST_F(KxOutboxTest, ARejectedRowIsTriedAgainAfterAnotherRequest)
{
    startSession();
    service.addFault(QStringLiteral("outbox_note"), Fault::jsonError(7, QStringLiteral("rejected")));
    post(1);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(storedRows().size(), 1u);
    EXPECT_EQ(notesReceived(), (QList<int>{1}));

    int calls = 0;
    kx::web::GetContactPubKeyWebService().call(
        "u101", [&calls](const kx::web::KivoWebError&, const std::string&) { ++calls; });
    ASSERT_TRUE(waitFor([&] { return calls == 1 && storedRows().empty(); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(notesReceived(), (QList<int>{1, 1}));
}

// A newer body for a request in flight is sent after it, not lost with its row.
TEST_F(KxOutboxTest, ABodyReplacedInFlightIsSentAfterwards)
{
    startSession();
    service.addFault(QStringLiteral("outbox_note"), Fault::hold());
    post(1, "u-1");
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("outbox_note")) == 1; }));
    post(2, "u-1");
    ASSERT_EQ(storedRows().size(), 1u);
    EXPECT_EQ(storedRows()[0].json, R"({"n": 2})");
    EXPECT_EQ(storedRows()[0].path, note.toStdString());
    EXPECT_EQ(service.releaseHeld(QStringLiteral("outbox_note")), 1);
    ASSERT_TRUE(waitFor([] { return storedRows().empty(); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(notesReceived(), (QList<int>{1, 2}));
}

// A stored row names a server type the program never writes (the file is
// outside data): it is dropped with a line in the log, never sent, and the
// rows after it still go.
TEST_F(KxOutboxTest, ARowOfAnUnknownServerTypeIsDroppedAndTheRestGo)
{
    RefusingPort down;
    makeClient(QStringLiteral("https://127.0.0.1:%1").arg(down.port()));
    startSession();
    for (int n = 1; n <= 3; ++n)
        post(n);
    ASSERT_TRUE(waitUntilIdle());
    const std::vector<WebRequest> rows = storedRows();
    ASSERT_EQ(rows.size(), 3u);
    {
        KxStatement damage(*KxDatabase::database(),
                           "UPDATE kx_web_request SET server_type = 900174 WHERE id = ?");
        damage.bind(1, rows[1].id);
        ASSERT_EQ(damage.exec(), 1);
    }

    kx::Session::instance()->notifySessionFinished();
    client.reset();
    makeClient(service.url());
    startSession();
    ASSERT_TRUE(waitFor([] { return storedRows().empty(); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(notesReceived(), (QList<int>{1, 3}));
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("unknown server type 900174")));
}

TEST_F(KxOutboxTest, AnEmptyTableOnlyLogs)
{
    startSession();
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::DebugLevel,
                                                QStringLiteral("No pending db web requests matching: ")));
    EXPECT_EQ(service.requestCount(), 0);
}

// A post that cannot be stored is not sent: its reply would have no row to end.
TEST_F(KxOutboxTest, APostThatCannotBeStoredIsNotSent)
{
    startSession();
    closeDatabase(); // kxlib is left with its read-only stand-by
    post(1);
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(service.requestCount(QStringLiteral("outbox_note")), 0);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Cannot store db web request to /services/outbox_note")));
}

} // namespace
} // namespace kivo::test
