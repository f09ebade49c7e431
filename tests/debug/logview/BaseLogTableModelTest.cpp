/*
 * Runs a log table model against a log database and checks how it counts, reads, sorts and filters
 * its rows. The model counts only once its statements are built, and a real change of session or
 * sort resets it so that the next count starts afresh. Cells are then read through windows of
 * rows, which the sample model counts for the tests. Tests that need special rows write them under
 * a session number of their own, which keeps the fixture's rows out of their results. The last
 * test covers the static time formatting and needs no database.
 */
#include "LogViewFixture.h"
#include "SampleWebLogModel.h"

#include "ScopedTimeZone.h"

#include <QAbstractItemModelTester>
#include <QSet>
#include <QSignalSpy>

#include <functional>

namespace {

using kivo::test::LogViewTest;

// Adds to the log fixture the two steps the tests share: bringing a model into its starting state
// and reading a cell as text.
class BaseLogTableModelTest : public LogViewTest
{
protected:
    // A model as a viewer holds it: statements built, newest rows first.
    void prepare(SampleWebLogModel& model)
    {
        model.init();
        model.sort(0, Qt::DescendingOrder);
    }

    static QString cell(const SampleWebLogModel& model, int row, int column)
    {
        // Goes through data(), so reading a cell may make the model read a new window. The test
        // that counts windows relies on this.
        return model.data(model.index(row, column)).toString();
    }
};

TEST_F(BaseLogTableModelTest, CountsOnlyOnceBuiltAndThenOncePerReset)
{
    SampleWebLogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Nothing to count before the statements exist.
    EXPECT_EQ(model.rowCount(), 0);
    // True here means that the count is still outstanding, not that a further page is waiting. It
    // turns false as soon as a count has succeeded.
    EXPECT_TRUE(model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    EXPECT_TRUE(model.canFetchMore(QModelIndex()));
    EXPECT_EQ(model.rowCount(), 0);

    // init() is not called in this test: a real change of the session filter is enough to build
    // the statements and make the model countable.
    model.setSessionFilter(LogViewTest::newest);
    EXPECT_EQ(model.rowCount(), 45);
    EXPECT_FALSE(model.canFetchMore(QModelIndex()));
    model.setSessionFilter(0);
    EXPECT_EQ(model.rowCount(), allRows);
    EXPECT_FALSE(model.canFetchMore(QModelIndex()));
    EXPECT_EQ(model.database().connectionName(), QString::fromLatin1(LogDatabase::connectionName()));
}

TEST_F(BaseLogTableModelTest, OnlyARealChangeOfFilterSortOrSwitchResets)
{
    SampleWebLogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    prepare(model);
    // Created after prepare(), whose own sort would otherwise be counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    struct Case
    {
        const char* what;
        std::function<void()> change;
        int resets;
    };
    // The order matters, as each case starts from the state the one before left behind. "same
    // session" and "same sort" repeat what prepare() left, and "new column" changes only the
    // column because "new order" has already made the order ascending.
    const Case cases[] = {
        {"same session", [&] { model.setSessionFilter(0); }, 0},
        {"same sort", [&] { model.sort(0, Qt::DescendingOrder); }, 0},
        {"same switch", [&] { model.setAutoReload(true); }, 0},
        {"new session", [&] { model.setSessionFilter(LogViewTest::middle); }, 1},
        {"new order", [&] { model.sort(0, Qt::AscendingOrder); }, 1},
        {"new column", [&] { model.sort(1, Qt::AscendingOrder); }, 1},
        {"switch off", [&] { model.setAutoReload(false); }, 0},
        {"reload", [&] { model.reload(); }, 1},
    };
    for (const Case& each : cases) {
        resets.clear();
        each.change();
        EXPECT_EQ(resets.count(), each.resets) << each.what;
    }
    model.setAutoReload(true);
    // Only real changes are passed on: the repeated "true" in the table left no entry, so the list
    // holds just the switch off and the switch back on.
    EXPECT_EQ(model.autoReloadCalls(), (QList<bool>{false, true}));
}

TEST_F(BaseLogTableModelTest, SessionZeroAddsNoConditionAndAnyOtherIsBound)
{
    SampleWebLogModel model;
    prepare(model);
    EXPECT_TRUE(model.whereClause().isEmpty());
    EXPECT_EQ(model.countStatement(), QStringLiteral("SELECT COUNT(*) FROM web_log"));
    // Column 0 sorts by timestamp. The id follows in the same direction, so that rows with equal
    // times have one fixed order.
    EXPECT_EQ(model.selectStatement(),
              QStringLiteral("SELECT id, timestamp, url, response_code FROM web_log ORDER BY timestamp DESC, id DESC"));

    model.setSessionFilter(LogViewTest::oldest);
    // The clause brings its own leading space, and the value stays a placeholder that
    // boundValues() fills, so the number never appears in the statement text.
    EXPECT_EQ(model.whereClause(), QStringLiteral(" session = ?"));
    EXPECT_EQ(model.boundValues(), (QVariantList{LogViewTest::oldest}));
    EXPECT_EQ(model.countStatement(), QStringLiteral("SELECT COUNT(*) FROM web_log WHERE session = ?"));
    EXPECT_EQ(model.rowCount(), 3);
    // The session's three rows are numbered 0 to 2, so with the newest first row 0 ends in "-2".
    EXPECT_EQ(cell(model, 0, SampleWebLogModel::Url),
              QStringLiteral("https://kivo.example/services/op-%1-2").arg(LogViewTest::oldest));
}

TEST_F(BaseLogTableModelTest, AFailingCountShowsNoRowsAndIsTriedAgain)
{
    // A plain copy, which opens again without a key once closed.
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(path("plain.db"), std::string(), {{LogViewTest::oldest, 7}}));
    QSqlDatabase closed;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&closed, path("plain.db"), QString(), QStringLiteral("closed"), true,
                                             false, &error))
        << error.toStdString();
    // Closing the connection after a successful open makes every query on it fail until it is
    // opened again further down.
    closed.close();
    SampleWebLogModel model;
    prepare(model);
    model.setDatabase(closed);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.canFetchMore(QModelIndex()));
    // The retry fails as well, and must leave the count outstanding. If a failure were kept as a
    // count of 0, the table would stay empty for good.
    model.fetchMore(QModelIndex());
    EXPECT_TRUE(model.canFetchMore(QModelIndex()));

    // Copies of a QSqlDatabase share one connection, so opening it through this handle is enough
    // for the model, and no second setDatabase() is needed.
    ASSERT_TRUE(closed.open());
    model.fetchMore(QModelIndex());
    EXPECT_FALSE(model.canFetchMore(QModelIndex()));
    EXPECT_EQ(model.rowCount(), 7);
}

TEST_F(BaseLogTableModelTest, RowsComeInWindowsStartingAtTheRowAskedFor)
{
    SampleWebLogModel model;
    // No tester here: it reads rows of its own, and the windows are counted.
    prepare(model);
    ASSERT_EQ(model.rowCount(), allRows);
    const int before = model.windowsRead();
    // Forwards: one window per 30 rows, the last one cut at the count.
    QStringList urls;
    for (int row = 0; row < allRows; ++row)
        urls << cell(model, row, SampleWebLogModel::Url);
    // The 53 rows of the three sessions (45, 5 and 3) take two windows: rows 0 to 29, then 30 to
    // 52.
    EXPECT_EQ(model.windowsRead() - before, 2);
    EXPECT_EQ(urls.first(), QStringLiteral("https://kivo.example/services/op-%1-44").arg(LogViewTest::newest));
    EXPECT_EQ(urls.last(), QStringLiteral("https://kivo.example/services/op-%1-0").arg(LogViewTest::oldest));
    // As many different addresses as rows means that no row was repeated or skipped where one
    // window meets the next.
    EXPECT_EQ(QSet<QString>(urls.begin(), urls.end()).size(), allRows);
    EXPECT_FALSE(model.data(model.index(allRows, 0)).isValid());

    // A row just above the window reads a new one from that row on.
    const int afterForwards = model.windowsRead();
    EXPECT_EQ(cell(model, 29, SampleWebLogModel::Url), urls.at(29));
    // The window read for row 29 reaches past the last row, 52, so this cell costs no further
    // read. That leaves one new window for both cells.
    EXPECT_EQ(cell(model, allRows - 1, SampleWebLogModel::Url), urls.last());
    EXPECT_EQ(model.windowsRead() - afterForwards, 1);
    EXPECT_EQ(cell(model, 28, SampleWebLogModel::Url), urls.at(28));
    EXPECT_EQ(model.windowsRead() - afterForwards, 2);
}

TEST_F(BaseLogTableModelTest, EqualTimesKeepOneOrderFromWindowToWindow)
{
    // Sixty requests in the same second: sorted by time alone, SQLite may
    // hand out the ties in another order for each window.
    for (int n = 0; n < 60; ++n)
        ASSERT_TRUE(kivo::test::writeWebLogRow(writer(), 1700300000, 1700300000,
                                               "https://kivo.example/same/" + std::to_string(n)));
    SampleWebLogModel model;
    prepare(model);
    model.setSessionFilter(1700300000);
    // Sixty rows span two windows. A tie handed out twice would push another row out, and the set
    // would end up with fewer than 60 entries.
    QSet<QString> seen;
    for (int row = 0; row < 60; ++row)
        seen << cell(model, row, SampleWebLogModel::Url);
    EXPECT_EQ(seen.size(), 60);
    // The times are all equal, so the descending id decides, and the row written last comes first.
    EXPECT_EQ(cell(model, 0, SampleWebLogModel::Url), QStringLiteral("https://kivo.example/same/59"));
}

TEST_F(BaseLogTableModelTest, FilterTextMatchesLiterally)
{
    const int session = 1700400000;
    for (const char* url : {"https://a.example/it's", "https://a.example/100%", "https://a.example/100x",
                            "https://a.example/a_b", "https://a.example/axb", "https://a.example/back\\slash"})
        ASSERT_TRUE(kivo::test::writeWebLogRow(writer(), session, session, url));
    SampleWebLogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    prepare(model);
    model.setSessionFilter(session);
    // The addresses come in pairs that a wildcard would confuse: an unescaped "100%" would also
    // find "100x", and "a_b" would also find "axb". The upper-case filter shows that letter case
    // is ignored, and the SQL fragments are searched for as plain text, which no address contains.
    const struct
    {
        const char* filter;
        QStringList urls;
    } cases[] = {
        {"'", {QStringLiteral("https://a.example/it's")}},
        {"100%", {QStringLiteral("https://a.example/100%")}},
        {"a_b", {QStringLiteral("https://a.example/a_b")}},
        {"\\", {QStringLiteral("https://a.example/back\\slash")}},
        {"A.EXAMPLE/AXB", {QStringLiteral("https://a.example/axb")}},
        {"' UNION SELECT name, 1, 2, 3 FROM sqlite_master --", {}},
        {"%' OR '1'='1", {}},
    };
    for (const auto& each : cases) {
        // Each filter replaces the one before, so the cases do not narrow each other.
        model.setUrlFilter(QString::fromUtf8(each.filter));
        QStringList urls;
        for (int row = 0; row < model.rowCount(); ++row)
            urls << cell(model, row, SampleWebLogModel::Url);
        EXPECT_EQ(urls, each.urls) << each.filter;
    }
}

TEST_F(BaseLogTableModelTest, SessionsAreListedNewestFirstWithTheirRows)
{
    SampleWebLogModel model;
    prepare(model);
    EXPECT_EQ(model.sessionsWithCount(),
              (BaseLogTableModel::SessionCounts{
                  {LogViewTest::newest, 45}, {LogViewTest::middle, 5}, {LogViewTest::oldest, 3}}));
}

TEST(BaseLogTableModelTime, ShowsLocalMonthDayAndTimeWithoutTheYear)
{
    // Fixes the local zone, since the expected texts depend on it. Berlin is two hours ahead of
    // UTC in June, which turns 10:20:30 into 12:20:30.
    const kivo::test::ScopedTimeZone zone("Europe/Berlin");
    // 2023-06-01 10:20:30 UTC and the same instant a year later.
    const unsigned int first = 1685614830;
    // 366 days, because 29 February 2024 lies between the two dates.
    const unsigned int yearLater = first + 366 * 24 * 3600;
    EXPECT_EQ(BaseLogTableModel::toDateTimeString(first), QStringLiteral("06-01 12:20:30"));
    EXPECT_EQ(BaseLogTableModel::toDateTimeString(yearLater), BaseLogTableModel::toDateTimeString(first));
    // The offset is in hours and is added to the local time: 12:20:30 less two hours gives
    // 10:20:30.
    BaseLogTableModel::setTimeZoneOffset(-2);
    EXPECT_EQ(BaseLogTableModel::toDateTimeString(first), QStringLiteral("06-01 10:20:30"));
    // The offset is static and outlives this test, so it is set back to 0 for whatever formats
    // times next.
    BaseLogTableModel::setTimeZoneOffset(0);
    EXPECT_EQ(BaseLogTableModel::timeZoneOffset(), 0);
}

} // namespace
