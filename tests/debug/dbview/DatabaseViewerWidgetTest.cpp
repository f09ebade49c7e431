// The database viewer over an open session database: its table list, the
// console run on a worker, the context menu's SQL literals and the plaintext
// export behind its warning.

#include "MainDatabase.h"
#include "ViewerTesting.h"

#include "debug/dbview/DatabasePerformanceViewer.h"
#include "debug/dbview/DatabaseViewerWidget.h"

#include "EventLoopWait.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sys/stat.h>

namespace {

using kivo::test::answerMessageBox;
using kivo::test::chooseFile;
using kivo::test::processEventsUntil;

// Each test gets a viewer over a freshly migrated session database with one small extra table.
// Tests drive the widget through its children, found by object name: execute() fills the editor
// and clicks, finished() waits for the worker, and grid() reads what the table view then shows.
// Loading a table takes effect within the click, while queries and exports end later and need
// finished() before their results are read.
class DatabaseViewerWidgetTest : public kivo::test::MainDatabaseTest
{
protected:
    void SetUp() override
    {
        MainDatabaseTest::SetUp();
        Database& database = openMigratedCopy();
        QSqlQuery query(database.database());
        // The table exists before the viewer is built, so the viewer's list holds it without a
        // refresh. Its name sorts ahead of the migrated tables, which makes it the entry that the
        // load button takes when no test touches the combo box.
        query.exec(QStringLiteral("CREATE TABLE aaa_notes (id INTEGER PRIMARY KEY, name TEXT)"));
        // The doubled quote is SQL's escape, so row 1 stores O'Brien. Together with the NULL in
        // row 2 it gives the tests the two values that are hardest to write back as literals.
        query.exec(QStringLiteral("INSERT INTO aaa_notes VALUES (1, 'O''Brien'), (2, NULL)"));
        viewer = std::make_unique<DatabaseViewerWidget>();
        viewer->show();
    }

    void TearDown() override
    {
        // The viewer goes first, the reverse of SetUp's order, so no widget is left over the
        // database while the base class tears down.
        viewer.reset();
        MainDatabaseTest::TearDown();
    }

    // The lookup needs both the object name and the type to match. A miss gives null, and callers
    // use the result directly, so renaming a widget means changing the tests too.
    template <typename T>
    T* child(const char* name) const
    {
        return viewer->findChild<T*>(QString::fromLatin1(name));
    }

    // Replaces the whole editor text and only starts the statement. A test that expects rows or an
    // SQL error has to call finished() next.
    void execute(const QString& text)
    {
        child<QPlainTextEdit>("queryTextEdit")->setPlainText(text);
        child<QPushButton>("execButton")->click();
    }

    // Keeps the event loop turning while it waits, with a bound, so a worker that never ends fails
    // the test instead of hanging it.
    bool finished() { return processEventsUntil([&] { return !viewer->isBusy(); }, 10000); }

    // Asks the view on each call instead of keeping a pointer, so tests read the right model even
    // after the view was given another one.
    QAbstractItemModel* grid() const { return child<QTableView>("tableView")->model(); }

    std::unique_ptr<DatabaseViewerWidget> viewer;
};

TEST_F(DatabaseViewerWidgetTest, ListsTheUserTablesSortedAndLoadsOne)
{
    auto* tables = child<QComboBox>("tableComboBox");
    QStringList names;
    for (int i = 0; i < tables->count(); ++i)
        names << tables->itemText(i);
    // Comparing with a sorted copy checks the order without fixing the full list of migrated
    // tables, which may grow.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(names.first(), QStringLiteral("aaa_notes"));
    EXPECT_TRUE(names.contains(QStringLiteral("db_migrations")));
    // SQLite's own schema table is not a user table and stays off the list.
    EXPECT_FALSE(names.contains(QStringLiteral("sqlite_master")));
    // Nothing is loaded until asked.
    EXPECT_EQ(grid()->rowCount(), 0);

    child<QPushButton>("loadTableButton")->click();
    EXPECT_EQ(grid()->rowCount(), 2);
    EXPECT_EQ(child<QTableView>("tableView")->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(DatabaseViewerWidgetTest, RunsAStatementOnAWorkerAndShowsItsTime)
{
    // Leading blanks, lower-case keywords, one closing semicolon and a final line feed all have to
    // pass the check.
    execute(QStringLiteral("  select name from aaa_notes order by id;\n"));
    ASSERT_TRUE(finished());
    ASSERT_EQ(grid()->rowCount(), 2);
    EXPECT_EQ(grid()->index(0, 0).data().toString(), QStringLiteral("O'Brien"));
    EXPECT_EQ(grid()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("name"));
    // The time differs from run to run, so just its unit is compared.
    EXPECT_TRUE(child<QLabel>("queryTimeLabel")->text().endsWith(QStringLiteral(" s")));
}

TEST_F(DatabaseViewerWidgetTest, RefusesAnythingButOneReadingStatement)
{
    // Two statements, a write, a text with neither keyword, and a SELECT followed by a line feed
    // instead of a blank: the last one reads only, yet the check refuses it as well.
    for (const char* text : {"select 1; select 2", "delete from aaa_notes", "QWHRBD MPKX", "SELECT\n1"}) {
        // Arranged before the click, because a modal box runs its own event loop and the click may
        // not return until the box is closed.
        const auto box = answerMessageBox();
        execute(QString::fromLatin1(text));
        ASSERT_TRUE(processEventsUntil([&] { return box->shown; })) << text;
        EXPECT_EQ(box->text, QStringLiteral("Only single SELECT queries are allowed"));
        EXPECT_EQ(box->title, QStringLiteral("riruDODEVAR"));
        // A refused text never reaches the worker: the viewer is not busy and no time was
        // measured.
        EXPECT_FALSE(viewer->isBusy());
        EXPECT_TRUE(child<QLabel>("queryTimeLabel")->text().isEmpty());
    }
    // The grid never becomes editable.
    EXPECT_EQ(child<QTableView>("tableView")->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(DatabaseViewerWidgetTest, AWritingPragmaFailsAndReportsTheError)
{
    const QVariant version = single(m_database->database(), QStringLiteral("PRAGMA user_version"));
    const auto box = answerMessageBox();
    execute(QStringLiteral("pragma user_version = 0"));
    ASSERT_TRUE(finished());
    ASSERT_TRUE(processEventsUntil([&] { return box->shown; }));
    EXPECT_FALSE(box->text.isEmpty());
    EXPECT_EQ(single(m_database->database(), QStringLiteral("PRAGMA user_version")), version);
}

TEST_F(DatabaseViewerWidgetTest, ContextMenuInsertsSqlLiterals)
{
    child<QPushButton>("loadTableButton")->click();
    auto* view = child<QTableView>("tableView");
    auto* query = child<QPlainTextEdit>("queryTextEdit");
    // visualRect() answers in viewport coordinates, which the menu slot is given as its position.
    // Column 0 is id and column 1 is name.
    const auto cell = [&](int row, int column) {
        return view->visualRect(grid()->index(row, column)).center();
    };

    kivo::test::pickMenuEntry(QStringLiteral("Insert into query"));
    viewer->onTableViewCustomMenuRequested(cell(0, 1));
    EXPECT_EQ(query->toPlainText(), QStringLiteral("'O''Brien'"));

    query->clear();
    kivo::test::pickMenuEntry(QStringLiteral("Insert 'column = value' into query"));
    // Row 1 holds the NULL name. The condition has to read IS NULL, since in SQL a comparison with
    // = NULL is never true.
    viewer->onTableViewCustomMenuRequested(cell(1, 1));
    EXPECT_EQ(query->toPlainText(), QStringLiteral("name IS NULL"));

    // The built statement runs and finds the row it came from.
    query->clear();
    // This entry fills the editor and also runs the statement, so finished() follows without a
    // call to execute().
    kivo::test::pickMenuEntry(QStringLiteral("Select where 'column = value'"));
    viewer->onTableViewCustomMenuRequested(cell(0, 1));
    EXPECT_EQ(query->toPlainText(), QStringLiteral("SELECT * FROM aaa_notes WHERE name = 'O''Brien'"));
    ASSERT_TRUE(finished());
    ASSERT_EQ(grid()->rowCount(), 1);
    // Column 0 is the id, and 1 is the O'Brien row, so the escaped literal matched the stored
    // value.
    EXPECT_EQ(grid()->index(0, 0).data().toInt(), 1);

    // Outside every cell the items work with an empty value.
    query->clear();
    kivo::test::pickMenuEntry(QStringLiteral("Insert into query"));
    // Two pixels in from the bottom right corner lies past the last row and column as long as the
    // small grid does not fill the viewport.
    viewer->onTableViewCustomMenuRequested(QPoint(view->viewport()->width() - 2, view->viewport()->height() - 2));
    EXPECT_EQ(query->toPlainText(), QStringLiteral("NULL"));
}

TEST_F(DatabaseViewerWidgetTest, ExportWritesAPrivatePlaintextCopyAfterTheWarning)
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("copy.db"));

    // Declining the warning asks for no file.
    const auto declined = answerMessageBox(QMessageBox::No);
    child<QPushButton>("exportButton")->click();
    ASSERT_TRUE(declined->shown);
    EXPECT_TRUE(declined->text.contains(QStringLiteral("unencrypted")));
    EXPECT_FALSE(QFile::exists(target));

    const auto warning = answerMessageBox(QMessageBox::Yes);
    // Both answers are set up before the click because the file dialog follows the warning within
    // it. chosen turns true only if that dialog really appeared.
    const auto chosen = chooseFile(target);
    child<QPushButton>("exportButton")->click();
    ASSERT_TRUE(*chosen);
    ASSERT_TRUE(finished());
    EXPECT_FALSE(kivo::test::shownMessageBox());

    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    // The mask drops the file type bits. 0600 leaves reading and writing to the owner and nothing
    // to group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No key is given here. SQLite reads the file only when a query needs it, so the first query
    // below is what shows that the copy is plaintext.
    SQLite::Database copy(target.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("PRAGMA user_version").getInt(),
              single(m_database->database(), QStringLiteral("PRAGMA user_version")).toInt());
    SQLite::Statement tables(copy, "SELECT name FROM sqlite_master WHERE type = 'table'");
    QStringList copied;
    while (tables.executeStep())
        copied << QString::fromStdString(tables.getColumn(0).getString());
    copied.sort();
    QStringList original = m_database->database().tables(QSql::Tables);
    original.sort();
    // The loop names each missing table. With the equal counts checked after it, the copy can have
    // no extra table either.
    for (const QString& name : qAsConst(original))
        EXPECT_TRUE(copied.contains(name)) << name.toStdString();
    EXPECT_EQ(copied.size(), original.size());
}

TEST_F(DatabaseViewerWidgetTest, AFailedExportSaysSo)
{
    const auto warning = answerMessageBox(QMessageBox::Yes);
    // The folder does not exist, so the export cannot create its file.
    const auto chosen = chooseFile(QStringLiteral("/nonexistent-folder/copy.db"));
    child<QPushButton>("exportButton")->click();
    ASSERT_TRUE(*chosen);
    // Set up only after the warning was answered. Had it been waiting earlier, the warning box
    // would have met its condition too and been recorded as the failure.
    const auto failure = answerMessageBox();
    ASSERT_TRUE(finished());
    ASSERT_TRUE(processEventsUntil([&] { return failure->shown; }));
    EXPECT_EQ(failure->title, QStringLiteral("Database Export Failed"));
    EXPECT_FALSE(failure->text.isEmpty());
}

TEST_F(DatabaseViewerWidgetTest, ViewPerformanceOpensTheStatisticsFreshEachTime)
{
    // Recording is switched on before the first call is registered. These are static calls, so the
    // records belong to the process and not to the viewer.
    kx::DatabaseBenchmark::setEnabled(true);
    kx::DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 1"), 0.5);
    child<QPushButton>("viewPerformanceButton")->click();
    DatabasePerformanceViewer* statistics = viewer->performanceViewer();
    ASSERT_TRUE(statistics);
    EXPECT_TRUE(statistics->isVisible());
    // Without a parent the statistics form a window of their own, outside the viewer's tree of
    // child widgets.
    EXPECT_FALSE(statistics->parent());
    EXPECT_EQ(statistics->model()->rowCount(), 1);

    kx::DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 2"), 0.5);
    child<QPushButton>("viewPerformanceButton")->click();
    // The second click reuses the same window but reads the records again: one registered text
    // gave one row, and now two give two.
    EXPECT_EQ(viewer->performanceViewer(), statistics);
    EXPECT_EQ(statistics->model()->rowCount(), 2);
}

} // namespace
