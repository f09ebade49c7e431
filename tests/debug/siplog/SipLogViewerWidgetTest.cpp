// The SIP log viewer offscreen over a session's real log.db: its filters,
// the view types in the detail tabs, and saving a row's raw texts.

#include "debug/siplog/SipLogViewerWidget.h"

#include "debug/json/DebugMessageTabWidget.h"
#include "debug/siplog/SipLogDatabaseTableModel.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/sip/KxSipActivityListeners.h"
#include "duvoz/duvoz/log/sip/KxSipLogModule.h"

#include "LogViewFixture.h"
#include "LogViewerDriving.h"
#include "SipLogRows.h"
#include "WidgetTesting.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

using kivo::test::shownTopLevel;

// Each test gets its own viewer over the seven sample rows. The rows are written before the viewer
// is built, so its first load already finds them and no test has to wait for a reload.
class SipLogViewerTest : public kivo::test::LogViewTest
{
protected:
    void SetUp() override
    {
        LogViewTest::SetUp();
        ASSERT_NO_THROW(kivo::test::writeSipRows(writer(), kivo::test::sampleSipRows()));
        viewer = std::make_unique<SipLogViewerWidget>();
        viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    }

    void TearDown() override
    {
        // The viewer goes before the base fixture is torn down, so it never outlives what that
        // fixture set up. A test that has already closed the viewer is fine, since resetting an
        // empty pointer does nothing.
        viewer.reset();
        LogViewTest::TearDown();
    }

    // The form's widgets by their names.
    struct Form
    {
        QComboBox* directionComboBox;
        QComboBox* methodComboBox;
        QComboBox* fromComboBox;
        QComboBox* toComboBox;
        QComboBox* callIdComboBox;
        QCheckBox* filterErrorsOnlyCheckBox;
        QPushButton* resetFilterButton;
        QLabel* requestIdLabel;
        QLabel* sessionRowCountLabel;
        QRadioButton* requestRadioButton;
        QRadioButton* responseRadioButton;
        QRadioButton* debugExtraRadioButton;
        QTableView* tableView;
        DebugMessageTabWidget* tabWidget;
    };
    // Looks the widgets up afresh on each call, by type and object name. A name that matches no
    // child gives a null pointer in that field, which crashes at its first use.
    Form ui() const
    {
        // The pointer argument is a null that carries nothing but the widget type for findChild.
        // Its value is never read.
        auto named = [this](auto* type, const char* name) {
            return viewer->findChild<std::remove_pointer_t<decltype(type)>*>(QLatin1String(name));
        };
        // The values fill Form by position, so they must keep the order of its fields. Two
        // neighbours of the same type could be swapped here and still compile.
        return Form{named((QComboBox*)nullptr, "directionComboBox"),
                    named((QComboBox*)nullptr, "methodComboBox"),
                    named((QComboBox*)nullptr, "fromComboBox"),
                    named((QComboBox*)nullptr, "toComboBox"),
                    named((QComboBox*)nullptr, "callIdComboBox"),
                    named((QCheckBox*)nullptr, "filterErrorsOnlyCheckBox"),
                    named((QPushButton*)nullptr, "resetFilterButton"),
                    named((QLabel*)nullptr, "requestIdLabel"),
                    named((QLabel*)nullptr, "sessionRowCountLabel"),
                    named((QRadioButton*)nullptr, "requestRadioButton"),
                    named((QRadioButton*)nullptr, "responseRadioButton"),
                    named((QRadioButton*)nullptr, "debugExtraRadioButton"),
                    named((QTableView*)nullptr, "tableView"),
                    named((DebugMessageTabWidget*)nullptr, "tabWidget")};
    }
    SipLogDatabaseTableModel* model() const { return viewer->model(); }
    // The text edit gives line breaks back as \n even where the text it was given had \r\n, so
    // expectations on this value are written with \n.
    QString raw() const { return ui().tabWidget->findChild<QPlainTextEdit*>(QStringLiteral("rawTextEdit"))->toPlainText(); }
    bool headersTabShown() const
    {
        // QTabWidget does not delete a page when its tab is removed, so finding the page as a
        // child proves nothing. indexOf gives -1 for a page that is not in the tabs, and also for
        // a null pointer.
        return ui().tabWidget->indexOf(ui().tabWidget->findChild<QWidget*>(QStringLiteral("headersTab"))) >= 0;
    }
    // The row of the sequence id, in the viewer's newest-first order.
    QModelIndex rowOf(int sequence) const
    {
        // Scans the rows the model shows at the moment, reading the sequence id from column 0. A
        // sequence that is filtered out or was never written gives an invalid index.
        for (int row = 0; row < model()->rowCount(); ++row)
            if (model()->data(model()->index(row, 0)).toInt() == sequence)
                return model()->index(row, 0);
        return QModelIndex();
    }
    // Sets the current index directly rather than clicking, so the choice does not depend on the
    // row being scrolled into view.
    void choose(int sequence) { ui().tableView->setCurrentIndex(rowOf(sequence)); }

    std::unique_ptr<SipLogViewerWidget> viewer;
};

TEST_F(SipLogViewerTest, OpensTitledOverEveryRowWithNothingChosen)
{
    EXPECT_TRUE(viewer->windowTitle().startsWith(QStringLiteral("Sip Log (")));
    EXPECT_EQ(model()->rowCount(), 7);
    // The sample rows were written in the order 1 to 7, so 7 on top shows that the newest row
    // comes first.
    EXPECT_EQ(model()->data(model()->index(0, 0)).toInt(), 7);
    EXPECT_EQ(ui().requestIdLabel->text(), QStringLiteral("--"));
    EXPECT_EQ(raw(), QString());
    EXPECT_EQ(ui().sessionRowCountLabel->text(), QStringLiteral("7 rows"));
}

TEST_F(SipLogViewerTest, ResetClearsDirectionAndTextFiltersButNotErrorsOnly)
{
    ui().filterErrorsOnlyCheckBox->setChecked(true);
    // The position in the combo box is not the filter value: entry 2 stands for direction 1, and
    // "Both" stands for -1.
    ui().directionComboBox->setCurrentIndex(2);
    EXPECT_EQ(model()->directionFilter(), 1);
    // The text goes in key by key, as a user would type it, so the filter has to follow the edit
    // without a press of Return.
    QTest::keyClicks(ui().methodComboBox->lineEdit(), QStringLiteral("MES"));
    QTest::keyClicks(ui().fromComboBox->lineEdit(), QStringLiteral("100"));
    QTest::keyClicks(ui().toComboBox->lineEdit(), QStringLiteral("2"));
    QTest::keyClicks(ui().callIdComboBox->lineEdit(), QStringLiteral("c-7"));
    // The filters add up. Errors only leaves rows 3 and 7, direction 1 keeps both, and "MES" drops
    // the REGISTER of row 3. Row 7 also meets the rest, with from 1007, to 2002 and call id c-7.
    EXPECT_EQ(model()->rowCount(), 1);

    QTest::mouseClick(ui().resetFilterButton, Qt::LeftButton);
    EXPECT_EQ(ui().directionComboBox->currentText(), QStringLiteral("Both"));
    EXPECT_EQ(model()->directionFilter(), -1);
    for (QComboBox* box : {ui().methodComboBox, ui().fromComboBox, ui().toComboBox, ui().callIdComboBox})
        EXPECT_EQ(box->currentText(), QString()) << box->objectName().toStdString();
    EXPECT_TRUE(ui().filterErrorsOnlyCheckBox->isChecked());
    EXPECT_TRUE(model()->hasErrorFilter());
    // With errors only still on, the rows with status 404 and 500 remain. The statuses 0, 180, 200
    // and 299 and the missing one do not count as errors.
    EXPECT_EQ(model()->rowCount(), 2);
}

TEST_F(SipLogViewerTest, TypingMesShowsMessageRowsOnly)
{
    QTest::keyClicks(ui().methodComboBox->lineEdit(), QStringLiteral("MES"));
    // Rows 1, 4, 5 and 7 are the MESSAGE rows. The check is fatal because the loop below relies on
    // there being four.
    ASSERT_EQ(model()->rowCount(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(model()->data(model()->index(row, SipLogDatabaseTableModel::MethodColumn)).toString(),
                  QStringLiteral("MESSAGE"));
}

TEST_F(SipLogViewerTest, TheViewTypeChoosesTheTextsAndDebugExtraHidesTheHeaders)
{
    // Row 6 is the sample row with a debug extra text, so all three view types have something of
    // their own to show.
    choose(6);
    EXPECT_EQ(ui().requestIdLabel->text(), QStringLiteral("Id #6 view:"));
    EXPECT_TRUE(raw().startsWith(QStringLiteral("OPTIONS sip:1002@kivo.example SIP/2.0")));
    // No readable copy (decryption "error"): the tabs show the request's own body.
    EXPECT_EQ(ui().tabWidget->jsonData(), QStringLiteral("{\"seq\":6}"));

    ui().responseRadioButton->setChecked(true);
    // The row has no status, and its sample response carries 0 in that place.
    EXPECT_TRUE(raw().startsWith(QStringLiteral("SIP/2.0 0 Answer")));
    EXPECT_EQ(ui().tabWidget->jsonData(), QStringLiteral("{\"answer\":6}"));
    EXPECT_TRUE(headersTabShown());

    ui().debugExtraRadioButton->setChecked(true);
    EXPECT_EQ(raw(), QStringLiteral("stack says\n\n{\"extra\":6}"));
    // The debug extra text is passed on whole, with its \r\n kept. It holds a blank line, yet it
    // is not split there into headers and body as a request or response is.
    EXPECT_EQ(ui().tabWidget->jsonData(), QStringLiteral("stack says\r\n\r\n{\"extra\":6}"));
    EXPECT_FALSE(headersTabShown());

    // Back to the request view before the other rows are chosen, so that the following checks look
    // at request bodies.
    ui().requestRadioButton->setChecked(true);
    EXPECT_TRUE(headersTabShown());
    choose(4);
    // Row 4 has a plain body stored beside the request, and that one is shown in place of the
    // request's own {"seq":4}.
    EXPECT_EQ(ui().tabWidget->jsonData(), QStringLiteral("{\"decrypted\":true}"));
    choose(5);
    EXPECT_EQ(ui().tabWidget->jsonData(), QStringLiteral("{\"seq\":5}")); // still waiting for its key
    choose(1);
    EXPECT_EQ(ui().tabWidget->jsonData(), QStringLiteral("{\"seq\":1}"));
}

// Answers the next save dialog with `path` and notes where it opened.
void answerSaveDialog(const QString& path, QString* openedIn)
{
    // Call this before the step that opens the dialog, because that step does not return until the
    // dialog has been answered. openedIn is written later, from the callback, so it must still be
    // alive then.
    kivo::test::whenReady([] { return shownTopLevel<QFileDialog>() != nullptr; },
                          [path, openedIn] {
                              QFileDialog* dialog = shownTopLevel<QFileDialog>();
                              *openedIn = dialog->directory().absolutePath();
                              dialog->selectFile(path);
                              // QFileDialog makes accept protected, so it is called by name.
                              // Queueing it lets this callback return before the dialog closes.
                              QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                          });
}

// Right-clicks the row's cell and chooses the menu entry.
void chooseFromContextMenu(SipLogViewerWidget* viewer, const QModelIndex& index, const QString& entry)
{
    // The answer to the menu is set up first, because the request below comes back only after the
    // menu has closed and the chosen action has run. The tests rely on that and read the saved
    // file straight afterwards.
    kivo::test::whenReady([] { return shownTopLevel<QMenu>() != nullptr; },
                          [entry] {
                              QMenu* menu = shownTopLevel<QMenu>();
                              // Making the entry active by its text, then pressing Return,
                              // triggers it the way the keyboard would and does not depend on its
                              // position in the menu.
                              for (QAction* action : menu->actions())
                                  if (action->text() == entry)
                                      menu->setActiveAction(action);
                              QTest::keyClick(menu, Qt::Key_Return);
                          });
    auto* table = viewer->findChild<QTableView*>(QStringLiteral("tableView"));
    // visualRect is in viewport coordinates, and the viewer's slot is called directly with such a
    // point instead of going through a mouse event.
    viewer->onTableContextMenuRequested(table->visualRect(index).center());
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that is missing or cannot be opened apart from one that is empty.
    // The file is opened without text mode, so \r\n arrives unchanged.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST_F(SipLogViewerTest, SavingWritesTheRawTextByteForByteAndRemembersTheFolder)
{
    QTemporaryDir folder;
    const QString requestFile = folder.filePath(QStringLiteral("request.txt"));
    QString openedIn;
    answerSaveDialog(requestFile, &openedIn);
    chooseFromContextMenu(viewer.get(), rowOf(1), QStringLiteral("Save request as..."));
    // The comparison is on bytes, so a save that took the text from the raw pane, with its \n line
    // breaks, would fail here.
    EXPECT_EQ(contentsOf(requestFile), QByteArray::fromStdString(kivo::test::sipRequest("MESSAGE", "c-1", "{\"seq\":1}")));

    const QString responseFile = folder.filePath(QStringLiteral("response.txt"));
    answerSaveDialog(responseFile, &openedIn);
    chooseFromContextMenu(viewer.get(), rowOf(3), QStringLiteral("Save response as..."));
    // The second dialog has overwritten openedIn, so this is the folder it started in: the one the
    // first save went to.
    EXPECT_EQ(openedIn, QDir(folder.path()).absolutePath());
    EXPECT_EQ(contentsOf(responseFile),
              QByteArray("SIP/2.0 404 Answer\r\nCall-ID: c-3\r\nCSeq: 1 REGISTER\r\n\r\n{\"answer\":3}"));
}

// Rows that arrive while the menu is open move the right-clicked entry down:
// what is saved is still the entry right-clicked.
TEST_F(SipLogViewerTest, ASaveAfterAnAutomaticReloadWritesTheEntryRightClicked)
{
    QTemporaryDir folder;
    const QString requestFile = folder.filePath(QStringLiteral("request.txt"));
    QString openedIn;
    // Both answers are set up before the menu opens. This one waits until the menu entry chosen
    // further down brings up the save dialog.
    answerSaveDialog(requestFile, &openedIn);
    const int before = model()->rowCount();
    kivo::test::whenReady([] { return shownTopLevel<QMenu>() != nullptr; },
                          [this, before] {
                              kivo::test::SipRow newer;
                              // The highest sequence puts this row on top, and the default session
                              // is the one the sample rows use, so the open viewer shows it.
                              newer.sequence = 100;
                              newer.callId = "c-100";
                              newer.request = kivo::test::sipRequest("MESSAGE", "c-100", "{\"seq\":100}");
                              kivo::test::writeSipRows(writer(), {newer});
                              // writeSipRows goes straight to the table and tells no listener, so
                              // the notice is sent by hand.
                              kx::notifySipActivityListeners();
                              // The wait runs events while the menu is still open, which lets the
                              // reload happen underneath it.
                              EXPECT_TRUE(QTest::qWaitFor([&] { return model()->rowCount() == before + 1; }, 5000));
                              QMenu* menu = shownTopLevel<QMenu>();
                              for (QAction* action : menu->actions())
                                  if (action->text() == QStringLiteral("Save request as..."))
                                      menu->setActiveAction(action);
                              QTest::keyClick(menu, Qt::Key_Return);
                          });
    auto* table = ui().tableView;
    viewer->onTableContextMenuRequested(table->visualRect(rowOf(1)).center());
    // Row 1 was at position 6 and has moved to 7. A viewer that remembered the position would now
    // save the entry with sequence 2.
    EXPECT_EQ(contentsOf(requestFile), QByteArray::fromStdString(kivo::test::sipRequest("MESSAGE", "c-1", "{\"seq\":1}")));
}

TEST_F(SipLogViewerTest, ASaveThatFailsIsReported)
{
    // A folder no one may write into, root included (the tests may run as root).
    const QString locked = QStringLiteral("/proc/sys");
    QString openedIn;
    kivo::test::ErrorBox box;
    // The dialog and the error box that follows it are both answered from callbacks, so both are
    // set up before the menu entry is chosen.
    answerSaveDialog(locked + QStringLiteral("/request.txt"), &openedIn);
    kivo::test::answerErrorBox(&box);
    chooseFromContextMenu(viewer.get(), rowOf(1), QStringLiteral("Save request as..."));
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.title, viewer->windowTitle());
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("The request could not be saved to"))) << box.text.toStdString();
    EXPECT_FALSE(QFile::exists(locked + QStringLiteral("/request.txt")));
}

TEST_F(SipLogViewerTest, RightClickingBelowTheLastRowOpensNoMenu)
{
    const QRect last = ui().tableView->visualRect(model()->index(model()->rowCount() - 1, 0));
    const QPoint below(last.center().x(), last.bottom() + 20);
    // Guards the premise of the test: if the point hit a row after all, a menu would be right and
    // the last check would mean nothing.
    ASSERT_FALSE(ui().tableView->indexAt(below).isValid());
    viewer->onTableContextMenuRequested(below);
    EXPECT_EQ(shownTopLevel<QMenu>(), nullptr);
}

} // namespace

namespace {

// SIP traffic passing kxlib's traffic log on its own thread, logged into
// log.db, while the open viewer reloads on the GUI thread and is closed in
// the middle of it (the ThreadSanitizer build runs this too).
TEST_F(SipLogViewerTest, TrafficOnTheSipThreadReloadsTheOpenViewerUntilItCloses)
{
    kx::LogDatabase::setSipEnabled(true);
    // Every session: the traffic is logged under the running logging session.
    viewer->findChild<QComboBox*>(QStringLiteral("sessionComboBox"))->setCurrentIndex(0);
    // Counted after the switch to every session, so that the difference comes from the new traffic
    // alone.
    const int before = model()->rowCount();
    constexpr int messages = 40;
    std::atomic<int> sent{0};
    std::thread sipThread([&] {
        for (int n = 0; n < messages; ++n) {
            const std::string callId = "traffic-" + std::to_string(n);
            // The request and its response share a Call-ID and CSeq and end up in one row, which
            // is why 40 exchanges add 40 rows and not 80.
            kx::SipLogModule::onSent(kivo::test::sipRequest("OPTIONS", callId, ""), true);
            kx::SipLogModule::onReceived("SIP/2.0 200 OK\r\nCall-ID: " + callId + "\r\nCSeq: 1 OPTIONS\r\n\r\n",
                                         false);
            // Counted after both halves of the exchange, so the full count means that nothing more
            // will be logged by this thread.
            ++sent;
        }
    });
    // Rows appear without Reload, and the viewer is read while they come.
    const bool grew = QTest::qWaitFor(
        [&] {
            // Choosing the top row on every poll makes the detail tabs read an entry between
            // reloads, not just the table.
            ui().tableView->setCurrentIndex(model()->index(0, 0));
            return sent.load() == messages && model()->rowCount() == before + messages;
        },
        20000);
    // Joined before anything is checked, also when the wait timed out, because the thread uses
    // this function's locals and destroying a joinable std::thread ends the program.
    sipThread.join();
    kx::LogDatabase::setSipEnabled(false);
    EXPECT_TRUE(grew) << model()->rowCount();
    EXPECT_EQ(ui().requestIdLabel->text(), QStringLiteral("Id #%1 view:").arg(model()->entry(model()->index(0, 0))->sequenceId));

    // Closed while the traffic goes on: its model stops listening first.
    std::atomic<bool> stop{false};
    // The upper bound of 1000 notices lets the thread end even if stop were never set.
    std::thread more([&] {
        for (int n = 0; !stop.load() && n < 1000; ++n)
            kx::notifySipActivityListeners();
    });
    // Destroyed on the GUI thread while the other thread may be in the middle of a notice, which
    // is the overlap this part is after.
    viewer.reset();
    stop = true;
    more.join();
    // Runs whatever the notices left in the event queue, so a late call aimed at the closed viewer
    // would come out within this test.
    QCoreApplication::processEvents();
}

} // namespace
