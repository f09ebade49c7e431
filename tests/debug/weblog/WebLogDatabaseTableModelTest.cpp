/*
 * Checks the table model of the web log against rows written to a real database. The fixture
 * limits the model to its own session in ascending id order, so a row's position in the model is
 * the order in which the test wrote it. Most tests write rows, call reload() and read cells back.
 * The test of automatic reloading instead leaves the reload to notices, which arrive as queued
 * calls and need the event loop to run.
 */
#include "WebLogFixture.h"

#include "debug/weblog/WebLogDatabaseTableModel.h"

#include "EventLoopWait.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QSignalSpy>
#include <QThread>

#include <thread>

namespace {

using kivo::test::WebLogTest;
using Model = WebLogDatabaseTableModel;

// Keeps a model tester attached for the whole life of the model, so every test also checks that
// the model keeps Qt's rules for row counts, indexes and reset signals.
class WebLogDatabaseTableModelTest : public WebLogTest
{
protected:
    void SetUp() override
    {
        WebLogTest::SetUp();
        model = std::make_unique<Model>();
        // Attached before init(), so the first load is watched too. In Fatal mode a broken rule
        // ends the program at once instead of marking one test as failed.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        model->init();
        model->sort(Model::IdColumn, Qt::AscendingOrder);
        // Leaves out the sessions the fixture already holds, so the row counts in the tests cover
        // just what they write.
        model->setSessionFilter(ownSession);
    }

    void TearDown() override
    {
        // The tester watches the model through a plain pointer and goes first.
        tester.reset();
        model.reset();
        WebLogTest::TearDown();
    }

    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return model->data(model->index(row, column), role);
    }
    // An invalid value means that the model leaves the colour to the view, which counts as not
    // red.
    bool red(int row, int column) const
    {
        const QVariant brush = cell(row, column, Qt::ForegroundRole);
        return brush.isValid() && brush.value<QBrush>().color() == QColor(Qt::red);
    }

    // Runs the event loop until every call queued on the model so far has run.
    void drainQueuedCalls()
    {
        // Calls queued for one object run in the order they were posted. Once this last one has
        // set the flag, everything queued on the model before it has run as well. That makes it
        // possible to show that a reload did not happen, without a fixed delay.
        bool done = false;
        QMetaObject::invokeMethod(model.get(), [&done] { done = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(kivo::test::processEventsUntil([&] { return done; }, 5000));
    }

    std::unique_ptr<Model> model;
    // Declared after the model so that it is destroyed before it, even if TearDown does not run to
    // its end.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(WebLogDatabaseTableModelTest, ShowsCodesColoursDurationsAndVerbs)
{
    // One written row with the texts and colours expected for it. The position in the table is
    // also the row in the model.
    struct Case
    {
        Row row;
        const char* code;
        bool codeRed;
        bool jsonRed;
        const char* duration;
        const char* verb;
    };
    // Milliseconds are shown as seconds rounded to two places: 1234 gives 1.23, 999 gives 1.00 and
    // 1 gives 0.00. The verbs 0 and 5 have no name and show as empty. The last case has a good
    // code with a JSON error, so that the two red columns are seen to be independent.
    const Case cases[] = {
        {{0, 0, 0, kx::WebLogRecord::Post}, "0 (In progress)", false, false, "0.00 s", "POST"},
        {{-1, 0, 10, kx::WebLogRecord::Get}, "-1 (Connection Refused)", true, false, "0.01 s", "GET"},
        {{-2, 0, 1234, kx::WebLogRecord::Put}, "-2 (Remote Host Closed Connecion)", true, false, "1.23 s", "PUT"},
        {{-3, 0, 1, kx::WebLogRecord::Delete}, "-3 (Host Not Found)", true, false, "0.00 s", "DELETE"},
        {{-4, 0, 999, kx::WebLogRecord::Post}, "-4 (Timed Out Qt)", true, false, "1.00 s", "POST"},
        {{200, 0, 42, 0}, "200", false, false, "0.04 s", ""},
        {{201, 0, 42, 5}, "201", false, false, "0.04 s", ""},
        {{204, 0, 42, kx::WebLogRecord::Post}, "204", false, false, "0.04 s", "POST"},
        {{404, 0, 42, kx::WebLogRecord::Post}, "404", true, false, "0.04 s", "POST"},
        {{10408, 0, 42, kx::WebLogRecord::Post}, "10408", true, false, "0.04 s", "POST"},
        {{200, 5, 42, kx::WebLogRecord::Post}, "200", false, true, "0.04 s", "POST"},
    };
    for (const Case& c : cases)
        ASSERT_GT(write(c.row), 0);
    model->reload();
    // Fatal, because the loop below pairs model rows with cases by index.
    ASSERT_EQ(model->rowCount(), int(std::size(cases)));
    for (int row = 0; row < int(std::size(cases)); ++row) {
        const Case& c = cases[row];
        // Names the case in any failure message from the loop, since the checks themselves give
        // just the two values.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(cell(row, Model::ResponseCodeColumn).toString(), QString::fromUtf8(c.code));
        EXPECT_EQ(red(row, Model::ResponseCodeColumn), c.codeRed);
        EXPECT_EQ(red(row, Model::JsonErrorColumn), c.jsonRed);
        EXPECT_EQ(cell(row, Model::JsonErrorColumn).toInt(), c.row.jsonError);
        EXPECT_EQ(cell(row, Model::DurationColumn).toString(), QString::fromUtf8(c.duration));
        EXPECT_EQ(cell(row, Model::VerbColumn).toString(), QString::fromUtf8(c.verb));
        EXPECT_FALSE(cell(row, Model::TimeColumn, Qt::ForegroundRole).isValid());
        EXPECT_EQ(cell(row, Model::RequestColumn).toString(), QString());
        EXPECT_EQ(cell(row, Model::ResponseColumn).toString(), QString());
    }
    EXPECT_EQ(model->columnCount(), 9);
    EXPECT_EQ(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Response Code"));
    EXPECT_FALSE(model->headerData(4, Qt::Vertical).isValid());

    // "Show Errors Only" keeps exactly the rows shown in red.
    model->setHasErrorFilter(true);
    std::vector<std::string> kept;
    // The JSON error is added to the code because the code 200 occurs twice: "200/5" is kept,
    // while "200/0" has to go. In all 7 of the 11 rows remain, still in id order.
    for (int row = 0; row < model->rowCount(); ++row)
        kept.push_back(cell(row, Model::ResponseCodeColumn).toString().toStdString() + "/" +
                       std::to_string(cell(row, Model::JsonErrorColumn).toInt()));
    EXPECT_EQ(kept, (std::vector<std::string>{"-1 (Connection Refused)/0", "-2 (Remote Host Closed Connecion)/0",
                                              "-3 (Host Not Found)/0", "-4 (Timed Out Qt)/0", "404/0", "10408/0",
                                              "200/5"}));
}

TEST_F(WebLogDatabaseTableModelTest, ShortensUrlsOfComHostsToTheirPathUnlessCompleteUrlsAreShown)
{
    write({200, 0, 1, 2, "https://h.example.com/services/login"});
    write({200, 0, 1, 2, "https://kivo.example/services/login"});
    // The upper-case host ending is not shortened: the match on .com depends on case.
    write({200, 0, 1, 2, "https://h.example.COM/services/x"});
    model->reload();
    EXPECT_EQ(cell(0, Model::UrlColumn).toString(), QStringLiteral("/services/login"));
    EXPECT_EQ(cell(1, Model::UrlColumn).toString(), QStringLiteral("https://kivo.example/services/login"));
    EXPECT_EQ(cell(2, Model::UrlColumn).toString(), QStringLiteral("https://h.example.COM/services/x"));
    // Shortening happens in the displayed cell alone. The entry behind it keeps the complete
    // address.
    EXPECT_EQ(model->entry(model->index(0, 0))->url, QStringLiteral("https://h.example.com/services/login"));

    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    model->setShowCompleteUrls(true);
    // Changing the display option refreshes the view with a single model reset.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(cell(0, Model::UrlColumn).toString(), QStringLiteral("https://h.example.com/services/login"));
}

TEST_F(WebLogDatabaseTableModelTest, FiltersOnTextsTakenLiterallyAndReloadsOnlyOnAChange)
{
    // The texts are spread so that each filter has a near miss: "abc" is in the address of the
    // first row and in the response of the second, and the third address differs from the first by
    // one character.
    write({200, 0, 1, 2, "https://kivo.example/services/abc", "POST x HTTP/1.1\n\n{\"q\":\"it's 100%\"}"});
    write({200, 0, 1, 2, "https://kivo.example/services/xyz", "", "Content-Type: text/plain\n\nabc"});
    write({200, 0, 1, 2, "https://kivo.example/services/a_c"});
    model->reload();
    ASSERT_EQ(model->rowCount(), 3);

    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    model->setUrlFilter(QStringLiteral("abc"));
    model->setUrlFilter(QStringLiteral("abc"));
    // Setting the same text a second time does nothing, so two calls give one reset.
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(0, Model::UrlColumn).toString(), QStringLiteral("https://kivo.example/services/abc"));

    // "_" and "%" match only themselves, a quote is no syntax.
    model->setUrlFilter(QStringLiteral("a_c"));
    // Taken as an SQL LIKE pattern, "a_c" would match "abc" too and leave two rows.
    EXPECT_EQ(model->rowCount(), 1);
    // Each filter is emptied before the next is set, because filters that stay on narrow the
    // result together.
    model->setUrlFilter(QString());
    model->setRequestFilter(QStringLiteral("it's 100%"));
    EXPECT_EQ(model->rowCount(), 1);
    model->setRequestFilter(QString());
    model->setResponseFilter(QStringLiteral("abc"));
    ASSERT_EQ(model->rowCount(), 1);
    // The first row has "abc" in its address but not in its response, so finding the second row
    // shows that the right column was searched.
    EXPECT_EQ(cell(0, Model::UrlColumn).toString(), QStringLiteral("https://kivo.example/services/xyz"));
}

TEST_F(WebLogDatabaseTableModelTest, ReadsTheFullTextsOncePerEntry)
{
    const int id = write({200, 0, 1, 2, "https://kivo.example/services/t", "POST t HTTP/1.1\n\n{\"a\":1}",
                          "Content-Type: application/json\n\n{\"b\":2}"});
    model->reload();
    const Model::Entry* entry = model->entry(model->index(0, 0));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, id);
    // Loading the rows does not fetch the long texts. They are read when request() or response()
    // asks for them.
    EXPECT_TRUE(entry->request.isEmpty());
    EXPECT_EQ(model->request(*entry), QStringLiteral("POST t HTTP/1.1\n\n{\"a\":1}"));
    EXPECT_EQ(model->response(*entry), QStringLiteral("Content-Type: application/json\n\n{\"b\":2}"));
    // Gone from the table, still held by the entry: the second call asks nothing.
    writer().exec("DELETE FROM web_log WHERE id = " + std::to_string(id));
    EXPECT_EQ(model->request(*entry), QStringLiteral("POST t HTTP/1.1\n\n{\"a\":1}"));
}

TEST_F(WebLogDatabaseTableModelTest, ListsTheSessionsOfTheChosenModule)
{
    // The last value is the module, so the own session has one row in module 0 and one in module
    // 1.
    write({200, 0, 1, 2, "https://kivo.example/a", "", "", 0});
    write({200, 0, 1, 2, "https://kivo.example/b", "", "", 1});
    model->setSessionFilter(0);
    const Model::SessionCounts all = model->sessionsWithCount();
    ASSERT_EQ(all.size(), 4);
    // Before a module is chosen, both rows count for the own session, which comes first in the
    // list.
    EXPECT_EQ(all.first(), qMakePair(int(ownSession), 2));
    model->setModuleFilter(1);
    // The count drops from 2 to 1, and the other three sessions disappear because they have no
    // rows in module 1.
    EXPECT_EQ(model->sessionsWithCount(), (Model::SessionCounts{{ownSession, 1}}));
    EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(WebLogDatabaseTableModelTest, ALoggedRequestReloadsOnTheModelsThreadWhileAutoReloadIsOn)
{
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QThread* resetOn = nullptr;
    // Connected without a receiver object, the lambda runs directly on the thread that emits the
    // signal, so it records where the reset took place.
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, [&] { resetOn = QThread::currentThread(); });

    // Written on another thread, as kxlib's workers may.
    std::thread writerThread([] {
        kx::WebLogRecordDao::insertRequest(0, kx::WebLogRecord::Post, "https://kivo.example/services/w", "{}",
                                           writer());
    });
    // The event loop has not run up to here, so a reload queued for this thread is still waiting.
    writerThread.join();
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return resets.count() >= 1; }, 5000));
    EXPECT_EQ(resetOn, QThread::currentThread());
    // The wait above stops at the first reset. Draining the queue afterwards would bring out a
    // second one, so the exact count is meaningful.
    drainQueuedCalls();
    EXPECT_EQ(resets.count(), 1);

    // Several notices before the reload runs share it.
    resets.clear();
    const int id = kx::WebLogRecordDao::insertRequest(0, kx::WebLogRecord::Post, "https://kivo.example/x", "{}",
                                                      writer());
    // The insert and this update each send a notice, and no events run between them, so both are
    // pending when the queue is drained.
    kx::WebLogRecordDao::updateResponse(id, 5, 200, 0, "{}", writer());
    drainQueuedCalls();
    EXPECT_EQ(resets.count(), 1);

    resets.clear();
    model->setAutoReload(false);
    kx::WebLogRecordDao::insertRequest(0, kx::WebLogRecord::Post, "https://kivo.example/y", "{}", writer());
    drainQueuedCalls();
    // The row was written all the same. With automatic reloading off, the notice leads to no
    // reset.
    EXPECT_EQ(resets.count(), 0);
    model->setAutoReload(true);
    kx::WebLogRecordDao::insertRequest(0, kx::WebLogRecord::Post, "https://kivo.example/z", "{}", writer());
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return resets.count() == 1; }, 5000));
}

TEST_F(WebLogDatabaseTableModelTest, ReadsWindowsOfThirtyRowsFromTheRowAskedFor)
{
    model->setSessionFilter(newest); // 45 rows
    ASSERT_EQ(model->rowCount(), 45);
    // Asking for row 40 loads a window that starts there, and its id has to agree with what the
    // cell shows for the same row.
    EXPECT_EQ(model->entry(model->index(40, 0))->id, cell(40, Model::IdColumn).toInt());
    // Drops the message about the first read of row 40, so that the check after the loop sees just
    // what the loop causes.
    kivo::test::LogCapture::instance().clear();
    // Rows 40 to 44 are one window: no second read, no error.
    for (int row = 40; row < 45; ++row)
        ASSERT_TRUE(model->entry(model->index(row, 0)));
    EXPECT_FALSE(kivo::test::LogCapture::instance().contains(QStringLiteral("Entry not in cache")));
    // Row 10 lies before the window that starts at 40, so this has to be read anew, and the model
    // logs the miss.
    ASSERT_TRUE(model->entry(model->index(10, 0)));
    EXPECT_TRUE(kivo::test::LogCapture::instance().contains(QStringLiteral("Entry not in cache for row: 10")));
}

} // namespace
