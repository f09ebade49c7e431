// kxlib's SIP traffic log on hand-written messages: which bodies get a
// readable copy, the filter, the listeners and the names of message files.

#include "duvoz/duvoz/log/sip/KxSipLogModule.h"
#include "duvoz/duvoz/db/KxTableWrites.h"

#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"

#include "../LogDbTest.h"

#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kivo::test;

namespace {

using kx::SipLogModule;

std::string message(const std::string& callId, const std::string& to, const std::string& contentType,
                    const std::string& body)
{
    std::string text = "MESSAGE sip:" + to +
                       "@kivo.example SIP/2.0\r\n"
                       "From: <sip:5678@kivo.example>;tag=1\r\n"
                       "To: <sip:" +
                       to +
                       "@kivo.example>\r\n"
                       "Call-ID: " +
                       callId +
                       "\r\n"
                       "CSeq: 20 MESSAGE\r\n";
    if (!contentType.empty())
        text += "Content-Type: " + contentType + "\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class KxSipLogModuleTest : public LogDbTest
{
protected:
    void SetUp() override
    {
        LogDbTest::SetUp();
        ASSERT_TRUE(applySchema());
        kx::LogDatabase::setSipEnabled(true);
        SipLogModule::setStorePlainText(true);
        // The user is "1234"; group "g1" has a key; "g2" has none.
        SipLogModule::setDecryptor(
            [](const std::string& to, const std::string& body, std::string* plain, bool* haveKey) {
                *haveKey = to == "1234" || to == "g1";
                if (!*haveKey || body != "c2VjcmV0")
                    return false;
                *plain = "secret for " + to;
                return true;
            });
    }

    void TearDown() override
    {
        SipLogModule::setDecryptor({});
        SipLogModule::setStorePlainText(false);
        SipLogModule::setFilter(nullptr);
        LogDbTest::TearDown();
    }

    // "<status> <readable copy>" of the message's row.
    std::string plainOf(const std::string& callId)
    {
        return single("SELECT decryption_status || ' ' || coalesce(plaintext_request_body, '') FROM sip_log "
                      "WHERE call_id = '" +
                      callId + "'");
    }
};

struct PlainCase
{
    const char* callId;
    const char* to;
    const char* contentType;
    const char* body;
    const char* row;     // decryption status and readable copy
    const char* warning; // a log line that must appear, or ""
};

TEST_F(KxSipLogModuleTest, ReceivedBodiesGetTheirReadableCopyByContentType)
{
    // Plain bodies are readable in the row as they are (status 1); encrypted
    // ones get a copy (2) or wait for a key (3).
    const PlainCase cases[] = {
        {"p-text", "1234", "text/plain", "hello", "1 ", ""},
        {"p-html", "1234", "text/html; charset=utf-8", "<b>hi</b>", "1 ", ""},
        {"p-json", "1234", "application/json", "{}", "1 ", "Unsupported Content-Type: 'application/json'"},
        {"p-user", "1234", "application/octet-stream", "c2VjcmV0", "2 secret for 1234", ""},
        {"p-group", "g1", "application/octet-stream", "c2VjcmV0", "2 secret for g1", ""},
        {"p-nokey", "g2", "application/octet-stream", "c2VjcmV0", "3 ",
         "Could not find private key for kivo id: g2"},
        {"p-wrong", "1234", "application/octet-stream", "d3Jvbmc=", "3 ",
         "Could not decrypt message content for logdb for Call-ID: p-wrong"},
    };
    for (const PlainCase& c : cases) {
        LogCapture::instance().clear();
        SipLogModule::onReceived(message(c.callId, c.to, c.contentType, c.body), true);
        EXPECT_EQ(plainOf(c.callId), c.row) << c.callId;
        if (*c.warning)
            EXPECT_EQ(countLines(QString::fromUtf8(c.warning)), 1) << c.callId;
        else
            EXPECT_EQ(countLines(QStringLiteral("Unsupported Content-Type")), 0) << c.callId;
    }

    // Off by default: the body stays as received, without a readable copy.
    SipLogModule::setStorePlainText(false);
    SipLogModule::onReceived(message("p-off", "1234", "application/octet-stream", "c2VjcmV0"), true);
    EXPECT_EQ(plainOf("p-off"), "3 ");
    EXPECT_NE(single("SELECT request FROM sip_log WHERE call_id = 'p-off'").find("c2VjcmV0"),
              std::string::npos);
}

class Counting : public SipLogModule::SipActivityListener, public SipLogModule::Filter
{
public:
    void onSipActivity() override { ++heard; }
    bool filterReceived(const std::string& text, bool) override
    {
        return text.find("hide") != std::string::npos;
    }
    bool filterSent(const std::string&, bool) override { return false; }
    int heard = 0;
};

TEST_F(KxSipLogModuleTest, TheFilterHidesMessagesAndEachListenerHearsTheRestOnce)
{
    Counting listener;
    SipLogModule::addActivityListener(&listener);
    SipLogModule::addActivityListener(&listener);
    SipLogModule::setFilter(&listener);
    SipLogModule::onReceived(message("shown", "1234", "text/plain", "a"), true);
    SipLogModule::onReceived(message("hide", "1234", "text/plain", "a"), true);
    SipLogModule::onSent(message("sent", "5678", "text/plain", "b"), true);
    SipLogModule::removeActivityListener(&listener);
    SipLogModule::removeActivityListener(&listener);
    SipLogModule::onReceived(message("later", "1234", "text/plain", "a"), true);
    EXPECT_EQ(listener.heard, 2);
    EXPECT_EQ(count("sip_log"), 3);
    EXPECT_EQ(single("SELECT count(*) FROM sip_log WHERE call_id = 'hide'"), "0");
}

TEST(KxSipLogModuleFileName, NamesHoldNoPathAndAreCut)
{
    const std::string response = "SIP/2.0 200 OK\r\nCall-ID: a/b\\c\r\nCSeq: 21 MESSAGE\r\n\r\n";
    EXPECT_EQ(SipLogModule::messageFileName(message("../../x", "1234", "", ""), true),
              "MESSAGE req cseq 20 (.._.._x)");
    EXPECT_EQ(SipLogModule::messageFileName(response, false), "MESSAGE res 200 cseq 21 (a_b_c)");
    const std::string name =
        SipLogModule::messageFileName(message(std::string(300, 'x'), "1234", "", ""), true);
    EXPECT_EQ(name.size(), 127u);
    EXPECT_EQ(name.find('/'), std::string::npos);
    // A name never starts hidden or as "..".
    EXPECT_EQ(SipLogModule::messageFileName(".. req\r\nCall-ID: x\r\n\r\n", true)[0], '_');
}


// A listener held inside its call on one thread until the test lets it go.
class Held : public SipLogModule::SipActivityListener
{
public:
    void onSipActivity() override
    {
        entered.set_value();
        release.get_future().wait();
    }
    std::promise<void> entered;
    std::promise<void> release;
};

TEST_F(KxSipLogModuleTest, RemovingAListenerWaitsForItsCallOnTheSipThread)
{
    auto listener = std::make_unique<Held>();
    SipLogModule::addActivityListener(listener.get());
    std::future<void> entered = listener->entered.get_future();
    std::thread sipThread([] { SipLogModule::onSent(message("held", "5678", "text/plain", "b"), true); });
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // The viewer closes while the call is in progress: it may be destroyed
    // only once the call has returned.
    std::future<void> removed =
        std::async(std::launch::async, [&] { SipLogModule::removeActivityListener(listener.get()); });
    EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    listener->release.set_value();
    ASSERT_EQ(removed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    listener.reset();
    sipThread.join();
}

class RemovingItself : public SipLogModule::SipActivityListener
{
public:
    void onSipActivity() override
    {
        ++heard;
        SipLogModule::removeActivityListener(this);
    }
    int heard = 0;
};

TEST_F(KxSipLogModuleTest, AListenerMayRemoveItselfDuringItsCall)
{
    RemovingItself listener;
    SipLogModule::addActivityListener(&listener);
    SipLogModule::onSent(message("self-1", "5678", "text/plain", "b"), true);
    SipLogModule::onSent(message("self-2", "5678", "text/plain", "b"), true);
    EXPECT_EQ(listener.heard, 1);
}

// Every statement run on sip_log, and every COMMIT, by any connection of the
// process: on which thread, and whether it was a transaction of its own.
class SipLogStatements
{
public:
    struct Run
    {
        std::thread::id thread;
        bool commits; // a COMMIT, or a write outside any transaction
        bool writesSipLog;
    };

    static SipLogStatements& instance()
    {
        static SipLogStatements recorder;
        return recorder;
    }

    // Connections opened from now on are watched.
    static void watchConnections()
    {
        static const int registered =
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SipLogStatements::watch));
        (void)registered;
    }

    void start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runs.clear();
        m_on = true;
    }

    std::vector<Run> stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_on = false;
        return std::move(m_runs);
    }

private:
    static int watch(sqlite3* db, const char**, const sqlite3_api_routines*)
    {
        KxTableWrites::setTrace(db, SQLITE_TRACE_STMT, &SipLogStatements::onStatement, nullptr);
        return SQLITE_OK;
    }

    static int onStatement(unsigned, void*, void* statement, void*)
    {
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        const std::string sql = sqlite3_sql(stmt) ? sqlite3_sql(stmt) : "";
        const bool commit = sql.rfind("COMMIT", 0) == 0;
        const bool writes = sql.find("sip_log") != std::string::npos && !sqlite3_stmt_readonly(stmt);
        if (!commit && !writes)
            return 0;
        const bool ownTransaction = writes && sqlite3_get_autocommit(sqlite3_db_handle(stmt)) != 0;
        SipLogStatements& self = instance();
        std::lock_guard<std::mutex> lock(self.m_mutex);
        if (self.m_on)
            self.m_runs.push_back({std::this_thread::get_id(), commit || ownTransaction, writes});
        return 0;
    }

    std::mutex m_mutex;
    bool m_on = false;
    std::vector<Run> m_runs;
};

class KxSipLogWritingTest : public KxSipLogModuleTest
{
protected:
    void SetUp() override
    {
        SipLogStatements::watchConnections();
        KxSipLogModuleTest::SetUp();
    }

    std::string response(const std::string& callId)
    {
        return "SIP/2.0 200 OK\r\nCall-ID: " + callId + "\r\nCSeq: 20 MESSAGE\r\n\r\n";
    }
};

// A burst of traffic on the SIP thread: each message's row is whole, in the
// order the messages passed, written off that thread in a few transactions.
TEST_F(KxSipLogWritingTest, ABurstIsWrittenWholeInOrderInAFewTransactionsOffTheSipThread)
{
    constexpr int messages = 30;
    SipLogStatements::instance().start();
    std::thread::id sipThreadId;
    std::thread sipThread([&] {
        sipThreadId = std::this_thread::get_id();
        for (int n = 0; n < messages; ++n) {
            const std::string callId = "burst-" + std::to_string(n);
            SipLogModule::onSent(message(callId, "5678", "text/plain", "text " + std::to_string(n)), true);
            SipLogModule::onReceived(response(callId), false);
        }
    });
    sipThread.join();
    kx::SipLogWriter::flush();
    const std::vector<SipLogStatements::Run> runs = SipLogStatements::instance().stop();

    std::string expected;
    for (int n = 0; n < messages; ++n)
        expected += "burst-" + std::to_string(n) + " 200 text " + std::to_string(n) + ";";
    EXPECT_EQ(single("SELECT group_concat(call_id || ' ' || status_code || ' ' || "
                     "substr(request, instr(request, char(13, 10, 13, 10)) + 4), ';') || ';' FROM "
                     "(SELECT * FROM sip_log ORDER BY sequence_id)"),
              expected);
    EXPECT_EQ(single("SELECT count(*) FROM sip_log WHERE response = '' OR response IS NULL"), "0");

    int writes = 0;
    int transactions = 0;
    for (const SipLogStatements::Run& run : runs) {
        writes += run.writesSipLog ? 1 : 0;
        transactions += run.commits ? 1 : 0;
        EXPECT_NE(run.thread, sipThreadId) << "a sip_log row was written on the SIP thread";
    }
    EXPECT_EQ(writes, 2 * messages);
    EXPECT_GE(transactions, 1);
    EXPECT_LE(transactions, 2 * messages / 10) << "rows are written in batches";
}

// The user clears the log: what passed before is gone, not written after.
TEST_F(KxSipLogWritingTest, ClearingTheLogAlsoClearsWhatIsQueued)
{
    for (int n = 0; n < 10; ++n)
        SipLogModule::onSent(message("cleared-" + std::to_string(n), "5678", "text/plain", "x"), true);
    EXPECT_TRUE(logDb->deleteAllRows());
    EXPECT_EQ(count("sip_log"), 0);
}

// What is queued when the log database closes (logout, the program's end)
// is written before the file goes.
TEST_F(KxSipLogWritingTest, ClosingTheLogDatabaseWritesWhatIsQueued)
{
    constexpr int messages = 20;
    std::thread sipThread([&] {
        for (int n = 0; n < messages; ++n) {
            const std::string callId = "closing-" + std::to_string(n);
            SipLogModule::onSent(message(callId, "5678", "text/plain", "x"), true);
            SipLogModule::onReceived(response(callId), false);
        }
    });
    sipThread.join();
    logDb.reset();

    // Read as the desktop's viewer reads the file: no log database is open.
    KxDatabase file;
    ASSERT_TRUE(file.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, true));
    KxStatement query(*file.database2(),
                      "SELECT count(*) FROM sip_log WHERE call_id LIKE 'closing-%' AND status_code = 200");
    ASSERT_TRUE(query.executeStep());
    EXPECT_EQ(query.getColumn(0).getInt(), messages);
}

// Another connection (a second copy of the program, a viewer of the file)
// holds log.db's write lock.
class LockHolder
{
public:
    explicit LockHolder(const std::string& path)
    {
        if (m_file.open(path.c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false)) {
            KxStatement::execute(*m_file.database2(), "BEGIN IMMEDIATE");
            m_held = true;
        }
    }
    ~LockHolder() { release(); }
    bool isHeld() const { return m_held; }
    void release()
    {
        if (m_held)
            KxStatement::execute(*m_file.database2(), "COMMIT");
        m_held = false;
    }

private:
    KxDatabase m_file;
    bool m_held = false;
};

class KxSipLogLockTest : public KxSipLogWritingTest
{
protected:
    // Rows pass while the lock is held, on a writer thread that starts under
    // it; then until the writer found the lock held past its busy time-out
    // and said it waits (half a minute at most).
    void passUnderTheLock(const std::string& prefix, int messages)
    {
        // The next row starts the writer's thread: its connection is made
        // under the lock.
        kx::SipLogWriter::stop();
        std::thread sipThread([&] {
            for (int n = 0; n < messages; ++n)
                SipLogModule::onSent(message(prefix + std::to_string(n), "5678", "text/plain", "x"), true);
        });
        sipThread.join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (countLines(QStringLiteral("wait for log.db")) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GT(countLines(QStringLiteral("wait for log.db")), 0) << "the writer never waited for the lock";
    }

    // The rows the log says were not written.
    static int droppedInTheLog()
    {
        int rows = 0;
        for (const CapturedLine& line : LogCapture::instance().lines()) {
            const int at = line.text.indexOf(QLatin1String(" SIP log row(s) not written"));
            if (at > 0)
                rows += line.text.left(at).section(QLatin1Char(' '), -1).toInt();
        }
        return rows;
    }
};

// The lock is held past the busy time-out, then let go: every row is there
// and none was dropped.
TEST_F(KxSipLogLockTest, RowsWaitForALockHeldPastTheBusyTimeOut)
{
    constexpr int messages = 40;
    LockHolder holder(path());
    ASSERT_TRUE(holder.isHeld());
    ASSERT_NO_FATAL_FAILURE(passUnderTheLock("locked-", messages));
    holder.release();
    EXPECT_EQ(single("SELECT count(*) FROM sip_log WHERE call_id LIKE 'locked-%'"), std::to_string(messages));
    EXPECT_EQ(droppedInTheLog(), 0);
}

// The lock is still held when log.db closes (the user signs out): the close
// does not wait for ever, and the rows that could not go are counted in the
// log.
TEST_F(KxSipLogLockTest, RowsStillLockedOutWhenTheLogClosesAreCountedInTheLog)
{
    constexpr int messages = 10;
    LockHolder holder(path());
    ASSERT_TRUE(holder.isHeld());
    ASSERT_NO_FATAL_FAILURE(passUnderTheLock("closing-locked-", messages));
    logDb.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (droppedInTheLog() < messages && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(droppedInTheLog(), messages);
    EXPECT_GT(countLines(QStringLiteral("stayed locked by another connection until it closed")), 0);
}

} // namespace
