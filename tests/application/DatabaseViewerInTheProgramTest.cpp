// The database viewer over the signed-in program's own database, as the
// debug dashboard will open it: the session goes on while the console runs,
// and a PRAGMA that would write changes nothing under it.

#include "SignedInProgram.h"

#include "ViewerTesting.h"

#include "db/Database.h"
#include "debug/dbview/DatabasePerformanceViewer.h"
#include "debug/dbview/DatabaseViewerWidget.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTableView>

namespace {

using kivo::test::processEventsUntil;

class DatabaseViewerInTheProgramTest : public kivo::test::SignedInProgram
{
};

TEST_F(DatabaseViewerInTheProgramTest, TheConsoleReadsTheSessionsDatabaseAndCannotWriteIt)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    Database* database = application->session()->database();
    ASSERT_TRUE(database && database->isOpen());
    ASSERT_EQ(Database::instance(), database);
    // Reads over the session's connection, not the console's. It gives -1 when the query fails,
    // which can never pass for the version taken before.
    const auto version = [&] {
        QSqlQuery query(database->database());
        return query.exec(QStringLiteral("PRAGMA user_version")) && query.next() ? query.value(0).toInt() : -1;
    };
    const int before = version();
    // The refused statement would set 0, so the check means something only when the version starts
    // above 0.
    ASSERT_GT(before, 0);

    DatabaseViewerWidget viewer;
    viewer.show();
    auto* tables = viewer.findChild<QComboBox*>(QStringLiteral("tableComboBox"));
    EXPECT_GE(tables->findText(QStringLiteral("kivo_user")), 0);
    auto* text = viewer.findChild<QPlainTextEdit*>(QStringLiteral("queryTextEdit"));
    auto* grid = viewer.findChild<QTableView*>(QStringLiteral("tableView"));
    auto* exec = viewer.findChild<QPushButton*>(QStringLiteral("execButton"));

    // The signed-in user's own row, read on the console's connection.
    text->setPlainText(QStringLiteral("select kivo_id from kivo_user where kivo_id = '%1';").arg(alice.kivoId));
    exec->click();
    ASSERT_TRUE(processEventsUntil([&] { return !viewer.isBusy(); }, 20000));
    ASSERT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), alice.kivoId);

    // Arranged before the click, since the refusal comes as a message box while the events are
    // processed.
    const auto refused = kivo::test::answerMessageBox();
    text->setPlainText(QStringLiteral("pragma user_version = 0"));
    exec->click();
    ASSERT_TRUE(processEventsUntil([&] { return !viewer.isBusy() && refused->shown; }, 20000));
    EXPECT_EQ(version(), before);
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);

    viewer.findChild<QPushButton*>(QStringLiteral("viewPerformanceButton"))->click();
    ASSERT_TRUE(viewer.performanceViewer());
    EXPECT_TRUE(viewer.performanceViewer()->isVisible());
}

} // namespace
