// The change-notification log viewer offscreen over a session's real log.db:
// its filter boxes, the JSON of the chosen notification, the row count after
// every reload and a dropped log database.

#include "debug/cnlog/ChangeNotificationViewerWidget.h"

#include "CnLogRows.h"
#include "LogViewFixture.h"
#include "EventLoopWait.h"
#include "LogViewerDriving.h"

#include "dao/KivoUserDao.h"
#include "debug/cnlog/ChangeNotificationTableModel.h"
#include "debug/json/DebugMessageTabWidget.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

namespace {

using Model = ChangeNotificationTableModel;
using kivo::test::processEventsUntil;

// The viewer as a shown window over the eight sample rows, with u-100 as the signed-in user. The
// tests reach its widgets by their object names and read the results from labels, table and model.
class CnLogViewerTest : public kivo::test::LogViewTest
{
protected:
    void SetUp() override
    {
        LogViewTest::SetUp();
        // Rows and own id are in place before the viewer is built, because it loads the newest
        // session and fills its kivo id box while it starts.
        ASSERT_NO_THROW(kivo::test::writeCnRows(writer(), kivo::test::sampleCnRows()));
        KivoUserDao::setMyId(QStringLiteral("u-100"));
        viewer = std::make_unique<ChangeNotificationViewerWidget>();
        viewer->show();
        // Mouse clicks and cell positions need a window that is laid out and on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    }

    void TearDown() override
    {
        // The viewer is destroyed while the session's database is still there. The own id is
        // static and is emptied so that the next test does not inherit it.
        viewer.reset();
        KivoUserDao::setMyId(QString());
        LogViewTest::TearDown();
    }

    // A widget renamed in the form, or given another type, shows up here as a failure that carries
    // the name looked for.
    template <typename T>
    T* child(const char* name) const
    {
        auto* found = viewer->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QComboBox* box(const char* name) const { return child<QComboBox>(name); }
    QTableView* table() const { return child<QTableView>("tableView"); }
    QString idLabel() const { return child<QLabel>("idLabel")->text(); }
    QString rowsLabel() const { return child<QLabel>("sessionRowCountLabel")->text(); }
    // The pretty JSON tab's text.
    QString shownJson() const
    {
        // Brings the JSON tab to the front as a side effect, and it stays there for the rest of
        // the test.
        auto* tabs = child<DebugMessageTabWidget>("jsonTabWidget");
        tabs->setCurrentWidget(tabs->findChild<QWidget*>(QStringLiteral("jsonTab")));
        return tabs->findChild<QPlainTextEdit*>(QStringLiteral("jsonTextEdit"))->toPlainText();
    }

    static QStringList items(QComboBox* combo)
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }

    std::unique_ptr<ChangeNotificationViewerWidget> viewer;
};

TEST_F(CnLogViewerTest, TheFormShowsTheNewestSessionNewestFirstWithoutItsJsonColumn)
{
    // The signed-in user's name follows in the program.
    EXPECT_TRUE(viewer->windowTitle().startsWith(QLatin1String("Change Notification Log")));
    // The whole list is compared, so a subject added to the box has to be added here in the same
    // place.
    EXPECT_EQ(items(box("subjectComboBox")),
              (QStringList{"< all >", "presence", "user", "group", "oncall_group", "multiparty", "device",
                           "security_settings", "login_credentials"}));
    EXPECT_EQ(items(box("kivoIdComboBox")), (QStringList{"< all >", "u-100 (Me)"}));
    EXPECT_TRUE(items(box("featureComboBox")).isEmpty());
    for (const char* name : {"subjectComboBox", "kivoIdComboBox", "featureComboBox"})
        EXPECT_TRUE(box(name)->currentText().isEmpty()) << name;
    EXPECT_EQ(box("subjectComboBox")->lineEdit()->placeholderText(), QStringLiteral("type here or select"));
    EXPECT_EQ(box("kivoIdComboBox")->lineEdit()->placeholderText(), QStringLiteral("kivo id or name"));
    // An index of -1 says that no tab carries the headers page.
    EXPECT_EQ(child<DebugMessageTabWidget>("jsonTabWidget")->indexOf(
                  viewer->findChild<QWidget*>(QStringLiteral("headersTab"))),
              -1);

    EXPECT_TRUE(table()->isColumnHidden(Model::JsonColumn));
    // On opening, the newest session is chosen, which is why six of the eight rows show, starting
    // with id 8.
    EXPECT_TRUE(box("sessionComboBox")->currentText().endsWith(QLatin1String(" (6 total)")));
    EXPECT_EQ(rowsLabel(), QStringLiteral("6 rows"));
    EXPECT_EQ(table()->model()->index(0, Model::IdColumn).data().toInt(), 8);
    EXPECT_EQ(idLabel(), QStringLiteral("No row selected"));
}

TEST_F(CnLogViewerTest, TheFilterBoxesTrimClearWithAllAndTakeTheOwnIdWithoutItsMark)
{
    // Entry 0 of the session box lifts the session filter, so the row counts below are out of all
    // eight.
    box("sessionComboBox")->setCurrentIndex(0);
    Model* model = viewer->model();
    QComboBox* subject = box("subjectComboBox");
    // The blanks stay out of the filter. As part of the prefix the leading one would match no
    // subject; trimmed, it finds ids 1, 3, 4 and 7.
    subject->setEditText(QStringLiteral(" user "));
    EXPECT_EQ(model->subjectFilter(), QStringLiteral("user"));
    EXPECT_EQ(rowsLabel(), QStringLiteral("4 rows"));
    // Chosen from the list, "< all >" empties the box and the filter.
    subject->setCurrentIndex(subject->findText(QStringLiteral("< all >")));
    EXPECT_TRUE(subject->currentText().isEmpty());
    EXPECT_TRUE(model->subjectFilter().isEmpty());
    EXPECT_EQ(rowsLabel(), QStringLiteral("8 rows"));

    QComboBox* kivoId = box("kivoIdComboBox");
    // The box goes on showing the mark, but the model gets the bare id. With " (Me)" left on, the
    // prefix would match no kivo id and the table would be empty instead of showing five rows.
    kivoId->setCurrentIndex(1);
    EXPECT_EQ(kivoId->currentText(), QStringLiteral("u-100 (Me)"));
    EXPECT_EQ(model->kivoIdFilter(), QStringLiteral("u-100"));
    EXPECT_EQ(rowsLabel(), QStringLiteral("5 rows"));
    kivoId->setCurrentIndex(0);
    EXPECT_TRUE(kivoId->currentText().isEmpty());
    EXPECT_TRUE(model->kivoIdFilter().isEmpty());

    // Typed key by key, each change of the trimmed text filters.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    // Three keys make two reloads: "r" and "ro" change the trimmed text, the blank does not. The
    // six rows are the five features that start with roles, and ro'les.
    QTest::keyClicks(box("featureComboBox")->lineEdit(), QStringLiteral("ro "));
    EXPECT_EQ(model->featureFilter(), QStringLiteral("ro"));
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(rowsLabel(), QStringLiteral("6 rows"));
}

TEST_F(CnLogViewerTest, ResetClearsEveryFilterOnce)
{
    QSignalSpy resets(viewer->model(), &QAbstractItemModel::modelReset);
    // With nothing to clear, the button must not cause a reload.
    QTest::mouseClick(child<QPushButton>("resetFilterButton"), Qt::LeftButton);
    EXPECT_EQ(resets.count(), 0);

    box("subjectComboBox")->setEditText(QStringLiteral("user"));
    box("kivoIdComboBox")->setEditText(QStringLiteral("u-1"));
    box("featureComboBox")->setEditText(QStringLiteral("roles"));
    // The newest session is still chosen. Of its rows, 3, 4 and 7 have a user subject, and of
    // those only 3 has a kivo id that starts with u-1.
    EXPECT_EQ(rowsLabel(), QStringLiteral("1 rows"));
    resets.clear();
    QTest::mouseClick(child<QPushButton>("resetFilterButton"), Qt::LeftButton);
    // Each of the three filters reloads once as it is emptied. A larger count would mean that a
    // box and its filter were cleared separately.
    EXPECT_EQ(resets.count(), 3);
    for (const char* name : {"subjectComboBox", "kivoIdComboBox", "featureComboBox"})
        EXPECT_TRUE(box(name)->currentText().isEmpty()) << name;
    EXPECT_TRUE(viewer->model()->subjectFilter().isEmpty());
    EXPECT_TRUE(viewer->model()->kivoIdFilter().isEmpty());
    EXPECT_TRUE(viewer->model()->featureFilter().isEmpty());
    // Six rows and not eight: the button leaves the chosen session alone.
    EXPECT_EQ(rowsLabel(), QStringLiteral("6 rows"));
}

TEST_F(CnLogViewerTest, TheChosenNotificationsJsonIsInTheTabs)
{
    // With all sessions shown, newest first, row r holds id 8 - r.
    box("sessionComboBox")->setCurrentIndex(0);
    QTableView* view = table();
    // Row 5 of the newest-first table is notification 3.
    view->setFocus();
    // visualRect gives positions in the viewport, so the click goes to the viewport and not to the
    // table around it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(view->model()->index(5, Model::SubjectColumn)).center());
    EXPECT_EQ(idLabel(), QStringLiteral("CN #3 JSON:"));
    EXPECT_TRUE(shownJson().contains(QStringLiteral("\"kivo_id\": \"u-100\""))) << shownJson().toStdString();
    // The keyboard moves the current row, and the pane with it.
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(idLabel(), QStringLiteral("CN #2 JSON:"));
    EXPECT_TRUE(shownJson().contains(QStringLiteral("\"presence\": \"away\""))) << shownJson().toStdString();

    // A row that cannot be read, or none, is no selection.
    viewer->onTableClicked(QModelIndex());
    EXPECT_EQ(idLabel(), QStringLiteral("No row selected"));
    EXPECT_TRUE(shownJson().isEmpty());
    viewer->onTableClicked(view->model()->index(1, 0));
    EXPECT_EQ(idLabel(), QStringLiteral("CN #7 JSON:"));
    // Counted, then gone before they are read.
    viewer->model()->reload();
    ASSERT_EQ(viewer->model()->rowCount(), 8);
    // No events are handled between the reload and this delete, so the table has not been painted
    // and has not read the rows again.
    ASSERT_NO_THROW(writer().exec("DELETE FROM cn_log"));
    // Row 6 is still counted and its index is valid, but reading it finds nothing; the viewer must
    // treat that as no selection.
    viewer->onTableClicked(view->model()->index(6, 0));
    EXPECT_EQ(idLabel(), QStringLiteral("No row selected"));
}

TEST_F(CnLogViewerTest, TheJsonColumnOpensItsTextInAWindowOfItsOwn)
{
    QTableView* view = table();
    // A double click in another column opens no window.
    viewer->onTableDoubleClicked(view->model()->index(0, Model::SubjectColumn));
    EXPECT_FALSE(kivo::test::shownTopLevel<QTextEdit>());
    // A hidden column has no visible rectangle to click, so it is shown first.
    view->setColumnHidden(Model::JsonColumn, false);
    const QModelIndex json = view->model()->index(5, Model::JsonColumn);
    // The view accepts a double click only on the cell that was pressed last, so a single click
    // there goes first.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(json).center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(json).center());
    QTextEdit* window = kivo::test::shownTopLevel<QTextEdit>();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->toPlainText(), QStringLiteral(R"({"kivo_id":"u-100"})"));
    // Without a parent the window is not destroyed along with the viewer, so it has to delete
    // itself when closed, which the rest of the test checks.
    EXPECT_FALSE(window->parentWidget());
    // The guarded pointer turns null when the window is destroyed; the plain one cannot tell.
    QPointer<QTextEdit> guard(window);
    window->close();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            // Deferred deletions are not carried out by merely processing events in a nested wait,
            // so they are sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return guard.isNull();
        },
        5000));
}

TEST_F(CnLogViewerTest, ADroppedLogDatabaseOpensOrIsRefusedWithAMessage)
{
    ASSERT_TRUE(QDir().mkpath(path("support")));
    const QString other = path("support/log.db");
    // The file gets a key other than the session's, so the viewer cannot open it without asking.
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(other, kivo::test::otherHexKey, {}));
    {
        SQLite::Database file(other.toStdString(), SQLite::OPEN_READWRITE);
        // The key has to be the first statement on the connection; the rows could not be written
        // to the encrypted file before it.
        file.exec("PRAGMA key = \"x'" + kivo::test::otherHexKey + "'\"");
        kivo::test::writeCnRows(file, {kivo::test::CnRow{1600000000, "group", "g-2", "", R"({"kivo_id":"g-2"})"}});
    }
    kivo::test::KeyPrompt prompt;
    // The answer is arranged before the drop, so it is ready whenever the prompt appears.
    kivo::test::answerKeyPrompt(&prompt, QString::fromStdString(kivo::test::otherHexKey));
    kivo::test::drop(viewer.get(), other);
    // The title changes once the file is open, so the wait is for the title and the row checks
    // come after it.
    ASSERT_TRUE(processEventsUntil([&] { return viewer->windowTitle().startsWith(QLatin1String("External")); },
                                   10000));
    EXPECT_TRUE(prompt.shown);
    EXPECT_EQ(rowsLabel(), QStringLiteral("1 rows"));
    EXPECT_EQ(table()->model()->index(0, Model::SubjectColumn).data().toString(), QStringLiteral("group"));

    const QString broken = path("support/broken.db");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The right first 16 bytes of an SQLite file, the zero among them, and then plain text.
        // The length of 42 is given because the zero would otherwise end the string after 15.
        file.write("SQLite format 3\0 but not a database at all", 42);
    }
    kivo::test::ErrorBox box;
    kivo::test::answerErrorBox(&box);
    kivo::test::drop(viewer.get(), broken);
    ASSERT_TRUE(processEventsUntil([&] { return box.shown; }, 10000));
    EXPECT_FALSE(box.text.isEmpty());
    // The refused file changes nothing: the table still shows the one row of the database dropped
    // before it.
    EXPECT_EQ(rowsLabel(), QStringLiteral("1 rows"));
}

} // namespace
