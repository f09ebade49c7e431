#include "duvoz/duvoz/controller/KxApplication.h"

#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "duvoz/duvoz/model/KxSession.h"

#include "../log/LogDbTest.h"

#include <map>

using namespace kivo::test;

namespace {

const char* const logTables[] = {"sip_log", "web_log", "cn_log", "push_notification_log"};

class KxApplicationTest : public LogDbTest
{
protected:
    void SetUp() override
    {
        LogDbTest::SetUp();
        ASSERT_TRUE(applySchema());
    }
    void TearDown() override
    {
        kx::Session::instance()->setIsTesterMode(false);
        LogDbTest::TearDown();
    }

    // Sessions 1 (oldest) to n with the given row counts, newest last in `rows`.
    void fill(const char* table, const std::vector<int>& rowsOldestFirst)
    {
        KxStatement insert(db(), std::string("INSERT INTO ") + table + "(session) VALUES (?)");
        for (size_t i = 0; i < rowsOldestFirst.size(); ++i) {
            for (int n = 0; n < rowsOldestFirst[i]; ++n) {
                insert.reset();
                insert.bind(1, static_cast<int>(i + 1));
                insert.exec();
            }
        }
    }

    // Rows per session of the table.
    std::map<int, int> sessions(const char* table)
    {
        std::map<int, int> result;
        KxStatement query(db(), std::string("SELECT session, count(*) FROM ") + table + " GROUP BY session");
        while (query.executeStep())
            result[query.getColumn(0).getInt()] = query.getColumn(1).getInt();
        return result;
    }
};

TEST_F(KxApplicationTest, SetsUpTheNotifierForItsLifetime)
{
    {
        kx::Application application;
        EXPECT_NE(application.eventNotifier(), nullptr);
        EXPECT_EQ(kx::EventNotifier::instance(), application.eventNotifier());
    }
    EXPECT_EQ(kx::EventNotifier::instance(), nullptr);
}

TEST_F(KxApplicationTest, WithoutALogDatabaseNothingIsQueried)
{
    logDb->close();
    kx::Application application;
    application.onDatabaseOpened();
    EXPECT_EQ(countLines(QStringLiteral("logdb is not open, skipping db log rotation")), 1);
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::SupportLevel, QStringLiteral("skipping db log rotation")));
    // The stand-by connection that a query would have used reports itself.
    EXPECT_FALSE(LogCapture::instance().contains(QsLogging::FatalLevel, QString()));
    EXPECT_EQ(countLines(QStringLiteral("Rotating db logs")), 0);
}

// Newest first the sessions hold 100, 2, 50, 60 and 70 rows: the 2-row
// session is kept but does not count, so with three to keep only the oldest
// goes; a tester keeps five and loses none.
TEST_F(KxApplicationTest, KeepsTheNewestSessionsThatAreNotShort)
{
    struct Case
    {
        bool testerMode;
        std::map<int, int> left;
    };
    const std::vector<int> oldestFirst = {70, 60, 50, 2, 100};
    for (const Case& c : {Case{false, {{2, 60}, {3, 50}, {4, 2}, {5, 100}}},
                          Case{true, {{1, 70}, {2, 60}, {3, 50}, {4, 2}, {5, 100}}}}) {
        SCOPED_TRACE(c.testerMode ? "tester mode" : "normal");
        for (const char* table : logTables) {
            KxStatement::execute(db(), std::string("DELETE FROM ") + table);
            fill(table, oldestFirst);
        }
        LogCapture::instance().clear();
        kx::Session::instance()->setIsTesterMode(c.testerMode);

        kx::Application application;
        application.onDatabaseOpened();

        for (const char* table : logTables)
            EXPECT_EQ(sessions(table), c.left) << table;
        EXPECT_EQ(countLines(c.testerMode ? QStringLiteral("keeping last 5 sessions")
                                          : QStringLiteral("keeping last 3 sessions")),
                  1);
        EXPECT_EQ(countLines(QStringLiteral("Deleting cn_log session: 1 with row count: 70")),
                  c.testerMode ? 0 : 1);
        EXPECT_EQ(countLines(QStringLiteral("Keeping web_log session: 4 with row count: 2")), 1);
    }
}

// The first table's third delete fails: its earlier deletes are undone, and
// the tables after it are trimmed all the same.
TEST_F(KxApplicationTest, AFailingTableIsLeftWholeAndTheNextAreTrimmed)
{
    const std::vector<int> oldestFirst = {5, 5, 5, 5, 5, 5};
    for (const char* table : logTables)
        fill(table, oldestFirst);
    KxStatement::execute(db(), "CREATE TRIGGER keep_first BEFORE DELETE ON sip_log WHEN OLD.session = 1 "
                               "BEGIN SELECT RAISE(ABORT, 'kept by the test'); END");

    kx::Application::trimLogDatabase(3);

    EXPECT_EQ(sessions("sip_log").size(), 6u);
    for (const char* table : {"web_log", "cn_log", "push_notification_log"})
        EXPECT_EQ(sessions(table), (std::map<int, int>{{4, 5}, {5, 5}, {6, 5}})) << table;
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("DB exception for query: 'DELETE FROM sip_log WHERE session = ?' "
                       "error: kept by the test")));

    // A table that cannot even be read is reported the same way.
    KxStatement::execute(db(), "DROP TABLE web_log");
    kx::Application::trimLogDatabase(1);
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("no such table: web_log")));
    EXPECT_EQ(sessions("cn_log"), (std::map<int, int>{{6, 5}}));
}

} // namespace
