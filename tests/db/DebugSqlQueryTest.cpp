/*
 * Runs DebugSqlQuery against real SQLite files to check its retries on a lock, its logging and
 * error reports, and its reuse of prepared statements. The fixture installs a recording handler
 * and opens a connection that returns at once when the file is busy. Tests then bring about a
 * condition, such as a lock held by a second connection, a missing table or a damaged encrypted
 * file, and read the outcome from the query, the captured log and the recorded reports. Tests of
 * kept statements compare native handles and counts, and a last test searches the program's
 * sources for plain queries outside a list of allowed files.
 */
#include "DbTest.h"
#include "ProgramSources.h"

#include <SQLiteCpp/Database.h>

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlResult>

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace kivo::test;

namespace {

// A second connection that holds BEGIN EXCLUSIVE from start() until release()
// or the given time, whichever comes first.
class ExclusiveLock
{
public:
    ExclusiveLock(const std::string& path, std::chrono::milliseconds holdFor)
    {
        // Started in the constructor's body, when the mutex, the condition and the flags it uses
        // exist. The connection is opened, used and closed on this one thread.
        m_thread = std::thread([this, path, holdFor] {
            SQLite::Database db(path, SQLite::OPEN_READWRITE);
            db.exec("BEGIN EXCLUSIVE");
            db.exec("INSERT INTO t (payload) VALUES (x'00')");
            std::unique_lock<std::mutex> lock(m_mutex);
            m_locked = true;
            m_changed.notify_all();
            // The condition is checked before waiting as well, so a release that came early is not
            // missed. The lock is given up by the COMMIT in either case, after a release or after
            // holdFor.
            m_changed.wait_for(lock, holdFor, [this] { return m_released; });
            db.exec("COMMIT");
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits until the thread holds the lock, so that the caller's query starts on a locked
        // file; the wait ends after 10 seconds at the latest.
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_locked; });
    }
    ~ExclusiveLock()
    {
        {
            // Set under the mutex, so the change cannot fall between the thread's check and its
            // wait and go unnoticed.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        // Once joined, the thread has committed and closed its connection, and no longer uses the
        // members about to be destroyed.
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_locked = false;
    bool m_released = false;
    std::thread m_thread;
};

class DebugSqlQueryTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // The test keeps its own reference, so the reports can still be read after the handler has
        // been uninstalled.
        handler = std::make_shared<RecordingHandler>();
        DatabaseCorruptionHandler::setInstance(handler);
    }

    // A plain WAL file with table t; the connection does not wait on locks itself,
    // so the retry loop is what gets exercised.
    QSqlDatabase openPlain(const std::string& key = std::string())
    {
        makeCipherFile(stdPath(), key.empty() ? std::string() : rawKeyPragma(key));
        {
            // WAL mode is stored in the file, so it also holds for the connection opened later.
            // This one is closed at the end of the block, before the Qt connection opens.
            SQLite::Database db(stdPath(), SQLite::OPEN_READWRITE);
            if (!key.empty())
                db.exec(rawKeyPragma(key));
            db.exec("PRAGMA journal_mode = WAL");
        }
        return openConnection(key);
    }

    QSqlDatabase openConnection(const std::string& key = std::string())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(DatabaseDriver::name()), QStringLiteral("test"));
        db.setDatabaseName(path());
        // Connect options take effect on opening, so they are set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        EXPECT_TRUE(db.open());
        // The key has to be given before any statement that reads the file, on each new
        // connection.
        if (!key.empty())
            QSqlQuery(db).exec(QString::fromStdString(rawKeyPragma(key)));
        return db;
    }

    std::shared_ptr<RecordingHandler> handler;
};

TEST_F(DebugSqlQueryTest, LockReleasedSoonRetriesToSuccess)
{
    QSqlDatabase db = openPlain();
    // The lock lasts 200 ms, less than both the 1000 ms between warnings and the 5000 ms limit, so
    // the insert succeeds without a warning.
    DebugSqlQuery::setRetryTimings({10, 1000, 5000});
    bool inserted = false;
    {
        ExclusiveLock lock(stdPath(), std::chrono::milliseconds(200));
        DebugSqlQuery query(db);
        // In WAL mode an exclusive transaction still lets others read, so preparing works and only
        // the write in exec() meets the lock.
        ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO t (payload) VALUES (:payload)")));
        query.bindValue(QStringLiteral(":payload"), QByteArray("x"));
        inserted = query.exec();
    }
    EXPECT_TRUE(inserted);
    EXPECT_EQ(countLines(QsLogging::SupportLevel, QStringLiteral("DB retry succeeded after attempt")), 1);
    EXPECT_EQ(countLines(QsLogging::WarnLevel, QStringLiteral("Table is locked or db busy")), 0);
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("DB failed")), 0);
    // Three rows from the start, one from the lock's own transaction and one from the retried
    // insert.
    EXPECT_EQ(single(db, QStringLiteral("SELECT count(*) FROM t")).toInt(), 5);
}

TEST_F(DebugSqlQueryTest, LockHeldTooLongWarnsThenGivesUp)
{
    QSqlDatabase db = openPlain();
    DebugSqlQuery::setRetryTimings({10, 100, 450});
    bool inserted = true;
    QElapsedTimer elapsed;
    {
        // Held far longer than the 450 ms limit, so the query has to give up. The destructor
        // releases the lock early, which spares the test the full 10 seconds.
        ExclusiveLock lock(stdPath(), std::chrono::seconds(10));
        DebugSqlQuery query(db);
        elapsed.start();
        inserted = query.exec(QStringLiteral("INSERT INTO t (payload) VALUES (x'01')"));
        // SQLite's result code for a busy database, still available after the last attempt.
        EXPECT_EQ(query.lastError().nativeErrorCode(), QStringLiteral("5"));
    }
    EXPECT_FALSE(inserted);
    EXPECT_GE(elapsed.elapsed(), 450);
    // At most one warning per warning interval, however the scheduler stretches the sleeps.
    const int warnings = countLines(QsLogging::WarnLevel, QStringLiteral("Table is locked or db busy, doing retry #"));
    EXPECT_GE(warnings, 1);
    // elapsed keeps running after the query has ended, so the bound can only grow. At 450 ms it
    // allows 4 warnings.
    EXPECT_LE(warnings, elapsed.elapsed() / 100);
    // Giving up has its own fatal line in place of "DB failed", and the handler is not told, since
    // a lock is no damage.
    EXPECT_EQ(countLines(QsLogging::FatalLevel, QStringLiteral("giving up")), 1);
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("DB failed")), 0);
    EXPECT_TRUE(handler->taken().empty());
}

TEST_F(DebugSqlQueryTest, MissingTableIsLoggedOnceAndReportedAsSchemaError)
{
    QSqlDatabase db = openPlain();
    DebugSqlQuery query(db);
    EXPECT_FALSE(query.exec(QStringLiteral("SELECT * FROM missing_table")));
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("DB failed after attempt 1 for query: \"SELECT * FROM missing_table\"")), 1);
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("no such table: missing_table")));
    const auto reports = handler->taken();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, DatabaseCorruptionHandler::SchemaError);
    EXPECT_EQ(reports[0].second, stdPath());

    // A syntax error is logged but is neither corruption nor schema.
    EXPECT_FALSE(query.exec(QStringLiteral("SELEC 1")));
    // taken() keeps earlier reports, so a count still at 1 means that the syntax error added none.
    EXPECT_EQ(handler->taken().size(), 1u);
}

// One way to damage a file. The function is a plain pointer, so the lambdas given for it cannot
// capture anything, and PrintTo lets gtest show the name of the case.
struct DamageCase
{
    const char* name;
    void (*damage)(const std::string& path);
    friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }
};

class DebugSqlQueryDamageTest : public DebugSqlQueryTest, public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P(DebugSqlQueryDamageTest, DamagedEncryptedFileIsReportedAsCorruption)
{
    makeCipherFile(stdPath(), rawKeyPragma(hexKey), 4, 200, 1000);
    // Done after the file is written and before the connection opens, so that no intact page is
    // left in that connection's cache.
    GetParam().damage(stdPath());
    QSqlDatabase db = openConnection(hexKey);
    DebugSqlQuery query(db);
    // The damage may show in exec() or only in next(), so both count as the read. The sum has to
    // visit every row, which takes it beyond the first page.
    const bool read = query.exec(QStringLiteral("SELECT sum(length(payload)) FROM t")) && query.next();
    EXPECT_FALSE(read);
    const auto reports = handler->taken();
    ASSERT_EQ(reports.size(), 1u) << query.lastError().text().toStdString();
    EXPECT_EQ(reports[0].first, DatabaseCorruptionHandler::CorruptionError);
    EXPECT_EQ(reports[0].second, stdPath());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DebugSqlQueryDamageTest,
    ::testing::Values(DamageCase{"ByteFlippedPage",
                                 [](const std::string& path) {
                                     std::string bytes = fileBytes(path);
                                     // Byte 82420, in the 21st block of 4096 bytes. One bit
                                     // changes and the length stays the same.
                                     bytes[4096 * 20 + 500] ^= 0x01;
                                     writeFileBytes(path, bytes);
                                 }},
                      DamageCase{"ByteFlippedFirstPage",
                                 [](const std::string& path) {
                                     std::string bytes = fileBytes(path);
                                     // Byte 1000 lies in the first block of 4096 bytes, so the
                                     // damage is met as soon as the database is read.
                                     bytes[1000] ^= 0x01;
                                     writeFileBytes(path, bytes);
                                 }},
                      DamageCase{"Truncated",
                                 [](const std::string& path) {
                                     // Keeps 82920 bytes: 20 whole blocks of 4096 and 1000 bytes
                                     // of the next.
                                     writeFileBytes(path, fileBytes(path).substr(0, 4096 * 20 + 1000));
                                 }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(DebugSqlQueryTest, EndOfRowsIsNotAnError)
{
    QSqlDatabase db = openPlain();
    DebugSqlQuery query(db);
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT id FROM t ORDER BY id")));
    int rows = 0;
    while (query.next())
        ++rows;
    EXPECT_EQ(rows, 3);
    // next() returns false at the end just as it does on an error, so a further call past the end
    // must stay silent too.
    EXPECT_FALSE(query.next());
    EXPECT_FALSE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("DB failed")));
    EXPECT_TRUE(handler->taken().empty());
    EXPECT_TRUE(query.optionalValue(-1).isNull());
}

TEST_F(DebugSqlQueryTest, QueryCopiedFromAPlainQueryReportsWithoutDatabaseName)
{
    QSqlDatabase db = openPlain();
    // The braces matter: with parentheses the line would declare a function. QSqlQuery offers no
    // way to ask for its connection, so the copy has no database name, yet its errors are still
    // reported.
    DebugSqlQuery copy{QSqlQuery(db)};
    EXPECT_TRUE(copy.databaseName().isEmpty());
    EXPECT_FALSE(copy.exec(QStringLiteral("SELECT * FROM missing_table")));
    const auto reports = handler->taken();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, "");
}

TEST_F(DebugSqlQueryTest, UninstalledHandlerIsNotCalledButStaysAliveForACallInProgress)
{
    QSqlDatabase db = openPlain();
    std::weak_ptr<RecordingHandler> weak = handler;
    DatabaseCorruptionHandler::setInstance(nullptr);
    EXPECT_EQ(DatabaseCorruptionHandler::instance(), nullptr);
    EXPECT_FALSE(DebugSqlQuery(db).exec(QStringLiteral("SELECT * FROM missing_table")));
    EXPECT_TRUE(handler->taken().empty());

    // Replaced on another thread while a report runs: the running one finishes on the old handler.
    static std::atomic<bool> finished{false};
    // Tells when the call has begun and then stays in it for 50 ms, time enough to be replaced.
    // finished lies outside the object, since it is read after the handler is gone, and is static
    // because a local class cannot use the function's automatic variables.
    struct SlowHandler : DatabaseCorruptionHandler
    {
        std::atomic<bool> entered{false};
        void handleDatabaseError(ErrorType, const std::string&) override
        {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }
    };
    auto slow = std::make_shared<SlowHandler>();
    std::weak_ptr<SlowHandler> slowWeak = slow;
    DatabaseCorruptionHandler::setInstance(slow);
    std::thread reporter([] { DatabaseCorruptionHandler::report(DatabaseCorruptionHandler::CorruptionError, "x"); });
    // Only when the report is inside the handler are the other two references taken away, the
    // test's own and the installed one. From then on the running call alone keeps the handler
    // alive.
    while (!slow->entered)
        std::this_thread::yield();
    slow.reset();
    DatabaseCorruptionHandler::setInstance(handler);
    reporter.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(slowWeak.expired());
}

} // namespace

namespace {

// The variant holds the native statement pointer as its value, so constData() is the address of
// that pointer and is dereferenced once. The result is only compared, and nullptr means there is
// no statement.
const void* statementHandle(const QSqlQuery& query)
{
    const QVariant handle = query.result()->handle();
    return handle.isValid() ? *static_cast<void* const*>(handle.constData()) : nullptr;
}


// The same text prepared again on the connection runs the statement compiled
// the first time, and a value the caller leaves unbound is NULL as on a fresh
// one; after the connection closed and reopened it is compiled afresh.
TEST_F(DebugSqlQueryTest, PreparedStatementIsKeptPerConnectionAndReused)
{
    QSqlDatabase db = openPlain();
    const QString insert = QStringLiteral("INSERT INTO t (payload) VALUES (?)");
    const QString read = QStringLiteral("SELECT payload FROM t WHERE id = ?");
    // The query ends with the lambda, so its statement is free again when the same text is
    // prepared next.
    auto insertRow = [&](const QVariant& payload, const void** handle) {
        DebugSqlQuery query(db);
        EXPECT_TRUE(query.prepare(insert));
        *handle = statementHandle(query);
        if (payload.isValid())
            query.addBindValue(payload);
        EXPECT_TRUE(query.exec());
        return query.lastInsertId().toLongLong();
    };
    auto payloadOf = [&](qint64 id) {
        DebugSqlQuery query(db);
        EXPECT_TRUE(query.prepare(read));
        query.addBindValue(id);
        EXPECT_TRUE(query.exec());
        EXPECT_TRUE(query.next());
        return query.value(0);
    };

    // Only the difference is checked below, so statements kept earlier do not matter.
    const int keptBefore = DebugSqlQuery::keptStatementCount();
    const void* first = nullptr;
    const void* second = nullptr;
    const qint64 filled = insertRow(QByteArray("a"), &first);
    EXPECT_EQ(DebugSqlQuery::keptStatementCount(), keptBefore + 1);
    // An invalid variant makes insertRow() bind nothing. If the value of the previous run stayed
    // on the reused statement, this row would hold "a" and not NULL.
    const qint64 empty = insertRow(QVariant(), &second);
    EXPECT_EQ(second, first);
    EXPECT_EQ(payloadOf(filled).toByteArray(), QByteArray("a"));
    EXPECT_TRUE(payloadOf(empty).isNull());

    {
        // Two at once: the second compiles its own, both are kept.
        DebugSqlQuery outer(db);
        ASSERT_TRUE(outer.prepare(insert));
        DebugSqlQuery inner(db);
        ASSERT_TRUE(inner.prepare(insert));
        EXPECT_NE(statementHandle(outer), statementHandle(inner));
    }

    db.close();
    ASSERT_TRUE(db.open());
    const void* reopened = nullptr;
    // The handle is not compared with the first one, as a new statement may be given the address
    // of a freed one.
    const qint64 afterReopen = insertRow(QByteArray("b"), &reopened);
    EXPECT_GT(afterReopen, empty);
    EXPECT_EQ(payloadOf(afterReopen).toByteArray(), QByteArray("b"));
    EXPECT_FALSE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("DB failed")));
}

// A worker's kept statements go when it removes its connection, not when the
// worker ends: a worker that ends late at process exit would otherwise destroy
// them after Qt's SQL module, which then no longer frees their results.
TEST_F(DebugSqlQueryTest, AConnectionsKeptStatementsGoWhenItIsRemoved)
{
    // Creates the file and its table, then leaves the worker's connection as the only open one.
    openPlain().close();
    // A failed ASSERT in the worker leaves only the lambda, so the values stay at -1 and the
    // checks at the end fail too.
    int keptWhileOpen = -1;
    int keptAfterRemoval = -1;
    std::thread worker([&] {
        const QString name = QStringLiteral("worker");
        {
            // Qt ties a connection to the thread that made it, so the worker both adds and removes
            // it. The nested blocks end the query before close(), and db before removeDatabase(),
            // which expects no object to use the connection any more.
            QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(DatabaseDriver::name()), name);
            db.setDatabaseName(path());
            ASSERT_TRUE(db.open());
            {
                DebugSqlQuery query(db);
                ASSERT_TRUE(query.prepare(QStringLiteral("SELECT payload FROM t WHERE id = :id AND payload = :p")));
                query.bindValue(QStringLiteral(":id"), 1);
                query.bindValue(QStringLiteral(":p"), QByteArray("a"));
                EXPECT_TRUE(query.exec());
            }
            // The query object is gone by now, so the one statement counted is the kept one.
            keptWhileOpen = DebugSqlQuery::keptStatementCount();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        keptAfterRemoval = DebugSqlQuery::keptStatementCount();
    });
    worker.join();
    EXPECT_EQ(keptWhileOpen, 1);
    EXPECT_EQ(keptAfterRemoval, 0);
}

} // namespace

// Every statement on the user's data goes through DebugSqlQuery. The plain
// queries left are the database layer's own housekeeping (keying, pragmas,
// migrations, the scrubbed and plain copies), the support tools' console and
// log views, and a list model that keeps its query while it shows the rows;
// a new one elsewhere fails here.
TEST(DebugSqlQueryUse, PlainQueriesStayInTheDatabaseLayerAndTheSupportTools)
{
    const QStringList allowed = {
        "db/Database.cpp", "db/DatabaseHelper.cpp", "db/DatabaseScrub.cpp", "db/DecryptDatabase.cpp",
        "debug/dbview/SqlConsole.cpp", "debug/logview/BaseLogTableModel.cpp", "ui/fhir/PatientListModel.cpp",
    };
    // Finds declarations of a variable, such as "QSqlQuery query(db);". A temporary like
    // "QSqlQuery(db).exec(sql)" or a parameter like "const QSqlQuery& query" does not match, as a
    // space and a name must follow the type.
    const QRegularExpression plain(QStringLiteral("(^|[^A-Za-z_])QSqlQuery\\s+[A-Za-z_]\\w*\\s*[({;]"));
    QStringList found;
    for (const kivo::test::ProgramLine& line : kivo::test::programCodeMatching(plain)) {
        // Paths are compared as a whole, so an entry needs its directory as well as the file name.
        if (!allowed.contains(line.path))
            found << line.path + QLatin1Char(':') + QString::number(line.line) + QStringLiteral(": ") + line.code;
    }
    // On failure the message lists each find on its own line, with path, line number and code.
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
