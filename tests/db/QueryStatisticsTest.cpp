/*
 * Checks how timed queries are collected into statistics: the form a query text is normalised to,
 * which runs are registered or dropped, when a slow run is warned about, and how the report is
 * laid out. Runs enter through DatabaseBenchmark and are read back through DebugSqlQuery, both
 * through static calls on shared state. The fixture therefore clears the collected entries before
 * each of its tests, and a test sets the collecting switch itself before it registers anything.
 */
#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxStatement.h"

#include "DbTest.h"

using namespace kivo::test;
using kx::DatabaseBenchmark;

namespace {

class QueryStatisticsTest : public DbTest
{
protected:
    // The collected entries are static and outlive a test, so what an earlier test left behind
    // would upset the checks for an exact count or an empty registry.
    void SetUp() override
    {
        DbTest::SetUp();
        DebugSqlQuery::clearPerformanceStats();
    }

    // Returns the first entry whose text equals the query exactly, or nullptr. The pointer points
    // into the list passed in, so that list must be a named one that outlives it; a temporary
    // would leave it dangling.
    static const DebugSqlQuery::Stats* find(const QList<DebugSqlQuery::Stats>& stats, const QString& query)
    {
        for (const DebugSqlQuery::Stats& entry : stats) {
            if (entry.query == query)
                return &entry;
        }
        return nullptr;
    }
};

struct NormaliseCase
{
    const char* text;
    const char* normalised;
};

// Normalising needs neither a database nor the registry, so this runs without the fixture.
TEST(QueryStatisticsNormalise, LiteralsOffsetsAndLimits)
{
    // The first two texts differ in id and offset and end up the same, so they would count as one
    // query. LIMIT 0 and LIMIT 1 keep their number while 50 becomes N, an empty literal stays, and
    // the lower-case limit and offset are left alone. A doubled quote reads as two literals side
    // by side, 'O' and 'Brien', hence :removed twice.
    const NormaliseCase cases[] = {
        {"SELECT * FROM t WHERE id = 'a1' LIMIT 20 OFFSET 40", "SELECT * FROM t WHERE id = :removed LIMIT N"},
        {"SELECT * FROM t WHERE id = 'b7' LIMIT 20 OFFSET 60", "SELECT * FROM t WHERE id = :removed LIMIT N"},
        {"SELECT * FROM t LIMIT 1", "SELECT * FROM t LIMIT 1"},
        {"SELECT * FROM t LIMIT 0", "SELECT * FROM t LIMIT 0"},
        {"SELECT * FROM t LIMIT 50", "SELECT * FROM t LIMIT N"},
        {"SELECT * FROM t WHERE a = ''", "SELECT * FROM t WHERE a = ''"},
        {"SELECT * FROM t WHERE a = 'O''Brien'", "SELECT * FROM t WHERE a = :removed:removed"},
        {"SELECT * FROM t WHERE a = :a limit 5 offset 2", "SELECT * FROM t WHERE a = :a limit 5 offset 2"},
    };
    for (const NormaliseCase& c : cases)
        EXPECT_EQ(DatabaseBenchmark::normalise(QString::fromLatin1(c.text)), QString::fromLatin1(c.normalised)) << c.text;
}

TEST_F(QueryStatisticsTest, NothingIsCollectedWhileOff)
{
    // While off, the clock itself reads 0.0, and both the QString and the std::string form ignore
    // the run. At 2.5 the runs are longer than the 1.5 that is warned about in the next test, so
    // the silent log shows that the warning depends on the switch too.
    DatabaseBenchmark::setEnabled(false);
    EXPECT_EQ(DatabaseBenchmark::time(), 0.0);
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 1"), 2.5);
    DatabaseBenchmark::registerInvocation(std::string("SELECT 2"), 2.5);
    EXPECT_FALSE(DebugSqlQuery::hasPerformanceStats());
    EXPECT_FALSE(LogCapture::instance().contains(QsLogging::WarnLevel, QStringLiteral("took")));
}

TEST_F(QueryStatisticsTest, SlowExecutionIsWarnedAndCounted)
{
    DatabaseBenchmark::setEnabled(true);
    // Two runs of one text share an entry: 1.5 + 0.5 = 2.0 in total and 2.0 / 2 = 1.0 on average.
    // Only the run of 1.5 leaves a line with "took".
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT slow"), 1.5);
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT slow"), 0.5);
    EXPECT_EQ(countLines(QsLogging::WarnLevel, QStringLiteral("took")), 1);
    const QList<DebugSqlQuery::Stats> stats = DebugSqlQuery::performanceStats();
    ASSERT_EQ(stats.size(), 1);
    EXPECT_EQ(stats[0].invocationCount, 2u);
    EXPECT_DOUBLE_EQ(stats[0].totalTime, 2.0);
    EXPECT_DOUBLE_EQ(stats[0].averageTime(), 1.0);

    // The sequence goes on counting across a clearing.
    const int sequence = stats[0].sequenceNumber;
    DebugSqlQuery::clearPerformanceStats();
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT next"), 0.1);
    EXPECT_EQ(DebugSqlQuery::performanceStats().at(0).sequenceNumber, sequence + 1);
}

TEST_F(QueryStatisticsTest, RunsTimedAcrossTheSwitchOrCarryingKeysAreNotRegistered)
{
    DatabaseBenchmark::setEnabled(true);
    // Switched on during the run: its start reads 0, and uptime is no duration.
    DatabaseBenchmark::registerTimedInvocation(QStringLiteral("SELECT 1"), 0.0, DatabaseBenchmark::time());
    // The mirror case: switched off during the run, so the end reads 0.
    DatabaseBenchmark::registerTimedInvocation(std::string("SELECT 1"), DatabaseBenchmark::time(), 0.0);
    for (const char* text : {"PRAGMA KEY = \"x'00'\"", "pragma rekey = 'secret'", "PRAGMA main.key = 'a'",
                             "PRAGMA hexkey = 'ab'", "ATTACH DATABASE 'p.db' AS plaintext KEY ''"})
        DatabaseBenchmark::registerInvocation(QString::fromLatin1(text), 0.1);
    EXPECT_FALSE(DebugSqlQuery::hasPerformanceStats());
    // A column name that merely begins with "key" is no key text, so such a query is still
    // counted.
    EXPECT_FALSE(DatabaseBenchmark::carriesKey(QStringLiteral("SELECT keyword FROM t")));
}

TEST_F(QueryStatisticsTest, ReportListsLargestTotalFirst)
{
    const QString header = QStringLiteral("Total Time;Average Time;Invocation Count;Query\n");
    EXPECT_EQ(DebugSqlQuery::performanceStatsToString(QStringLiteral(";")), header);

    DatabaseBenchmark::setEnabled(true);
    // The total decides the order, not the average: b averages 2.5 against 3 for a, but its 2 runs
    // add up to 5, so it comes first.
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT a"), 3.0);
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT b"), 2.5);
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT b"), 2.5);
    EXPECT_EQ(DebugSqlQuery::performanceStatsToString(QStringLiteral(";")),
              header + QStringLiteral("5;2.5;2;SELECT b\n3;3;1;SELECT a\n"));
    EXPECT_EQ(DebugSqlQuery::performanceStatsToString(QStringLiteral("\t")).section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Total Time\tAverage Time\tInvocation Count\tQuery"));
}

// Both database sides feed the one registry, and an opening leaves no key text in it.
TEST_F(QueryStatisticsTest, BothSidesAreTimedWithoutKeys)
{
    // Switched on before the opening, so that the statements which open the encrypted file run
    // while runs are being collected.
    DatabaseBenchmark::setEnabled(true);
    QSqlDatabase db;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path(), QString::fromStdString(hexKey), QStringLiteral("main"),
                                             false, true, &error));
    DebugSqlQuery create(db);
    ASSERT_TRUE(create.exec(QStringLiteral("CREATE TABLE t (x)")));
    DebugSqlQuery insert(db);
    ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO t VALUES (:x)")));
    for (int i = 0; i < 3; ++i) {
        insert.bindValue(QStringLiteral(":x"), i);
        ASSERT_TRUE(insert.exec());
    }
    {
        // Read through the other database class, in a scope that ends the statement before the
        // statistics are looked at.
        KxStatement select(*KxDatabase::database(), "SELECT x FROM t");
        while (select.executeStep()) {
        }
    }

    const QList<DebugSqlQuery::Stats> stats = DebugSqlQuery::performanceStats();
    const DebugSqlQuery::Stats* inserts = find(stats, QStringLiteral("INSERT INTO t VALUES (:x)"));
    ASSERT_NE(inserts, nullptr);
    // One prepared text executed three times gives one entry, as the placeholder stays in the text
    // whatever value is bound.
    EXPECT_EQ(inserts->invocationCount, 3u);
    const DebugSqlQuery::Stats* selects = find(stats, QStringLiteral("SELECT x FROM t"));
    ASSERT_NE(selects, nullptr);
    EXPECT_EQ(selects->invocationCount, 4u); // three rows and the final step
    // Compared without regard to case, because hex digits may be written either way.
    for (const DebugSqlQuery::Stats& entry : stats)
        EXPECT_FALSE(entry.queryWithArguments.contains(QString::fromStdString(hexKey), Qt::CaseInsensitive))
            << entry.queryWithArguments.toStdString();
}

} // namespace
