/*
 * Runs the log viewer frame, by way of SampleLogViewer, against database files on disk: choosing
 * sessions, telling keyed files from plain ones, and opening files dropped on the window.
 * LogViewTest first opens the main database and log.db with 53 rows in three sessions; the viewer
 * is built on top of them and has to be gone before their connections are closed. A drop can bring
 * up modal boxes, so the tests arm the answers to the key prompt and error box first, then send
 * the drop, then wait for a title or a box. Outcomes are read from the sample's widgets, its model
 * and its hook counters.
 */
#include "LogViewFixture.h"
#include "LogViewerDriving.h"
#include "SampleLogViewer.h"
#include "SampleWebLogModel.h"

#include "EventLoopWait.h"
#include "ScopedTimeZone.h"
#include "WidgetTesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QUrl>

#include <memory>

namespace {

using kivo::test::LogViewTest;
using kivo::test::processEventsUntil;

using kivo::test::answerErrorBox;
using kivo::test::answerKeyPrompt;
using kivo::test::drop;
using kivo::test::dragEnter;
using kivo::test::ErrorBox;
using kivo::test::KeyPrompt;
using kivo::test::shownTopLevel;

class BaseLogViewerWidgetTest : public LogViewTest
{
protected:
    void SetUp() override
    {
        LogViewTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only, so without this
        // check the viewer would be built over databases that did not open.
        if (HasFatalFailure())
            return;
        viewer = std::make_unique<SampleLogViewer>();
        viewer->resize(800, 400);
        viewer->show();
    }

    void TearDown() override
    {
        // The viewer goes first: the base TearDown closes and removes every Qt connection, and Qt
        // wants no user of a connection left when its name is removed.
        viewer.reset();
        // The viewer lets its connection's name go from the event loop.
        QCoreApplication::processEvents();
        LogViewTest::TearDown();
    }

    QStringList sessionTexts() const
    {
        QStringList texts;
        for (int i = 0; i < viewer->sessionBox()->count(); ++i)
            texts << viewer->sessionBox()->itemText(i);
        return texts;
    }

    // Row 0 is the latest request, since the model sorts by time in descending order: for a
    // session of two rows it is the one whose URL ends in "-1", not "-0".
    QString firstUrl() const
    {
        const SampleWebLogModel* model = viewer->sampleModel();
        return model->data(model->index(0, SampleWebLogModel::Url)).toString();
    }

    // Drops the file and waits until the viewer has dealt with it (its reload
    // refills the session selector).
    void dropAndWait(const QString& path, const QString& expectedTitle)
    {
        drop(viewer.get(), path);
        // The title is the sign that the file has been taken over, polled for up to ten seconds. A
        // timeout is recorded as a failure but does not stop the test, so the checks after it
        // still run.
        EXPECT_TRUE(processEventsUntil([&] { return viewer->windowTitle() == expectedTitle; }, 10000))
            << viewer->windowTitle().toStdString();
    }

    // Session texts are written in local time, so the zone is pinned: 1700200000 reads "2023-11-17
    // 05:46" in UTC only. As a member it is in force before SetUp builds the viewer.
    kivo::test::ScopedTimeZone zone{"UTC"};
    std::unique_ptr<SampleLogViewer> viewer;
};

TEST_F(BaseLogViewerWidgetTest, TheSessionSelectorListsSessionsNewestFirstAndChoosesTheNewest)
{
    EXPECT_EQ(sessionTexts(), (QStringList{QStringLiteral("<all>"), QStringLiteral("2023-11-17 05:46 (45 total)"),
                                           QStringLiteral("2023-11-16 02:00 (5 total)"),
                                           QStringLiteral("2023-11-14 22:13 (3 total)")}));
    // "<all>" carries no session value, and choosing it sets the model's filter to 0; the other
    // entries carry their session's start time.
    EXPECT_FALSE(viewer->sessionBox()->itemData(0).isValid());
    // Entries after "<all>" run from newest to oldest, so index 2 is the second newest of the
    // three sessions.
    EXPECT_EQ(viewer->sessionBox()->itemData(2).toInt(), LogViewTest::middle);
    EXPECT_EQ(viewer->sessionBox()->currentIndex(), 1);
    EXPECT_EQ(viewer->sampleModel()->sessionFilter(), LogViewTest::newest);
    EXPECT_EQ(viewer->rowCountLabel()->text(), QStringLiteral("45 rows"));
    EXPECT_EQ(viewer->table()->model(), viewer->sampleModel());
    EXPECT_EQ(viewer->sampleModel()->sortOrder(), Qt::DescendingOrder);
    EXPECT_TRUE(viewer->autoReloadBox()->isChecked());
    // Nothing has been clicked yet, so the hook must have been called with an invalid index while
    // the viewer was being filled.
    EXPECT_GE(viewer->noSelectionCount, 1);

    // Choosing a session filters; "<all>" shows everything.
    viewer->sessionBox()->setCurrentIndex(3);
    EXPECT_EQ(viewer->sampleModel()->sessionFilter(), LogViewTest::oldest);
    EXPECT_EQ(viewer->rowCountLabel()->text(), QStringLiteral("3 rows"));
    viewer->sessionBox()->setCurrentIndex(0);
    EXPECT_EQ(viewer->sampleModel()->sessionFilter(), 0);
    EXPECT_EQ(viewer->rowCountLabel()->text(), QStringLiteral("%1 rows").arg(LogViewTest::allRows));

    // A reload brings the newest session back, a new one included.
    ASSERT_TRUE(kivo::test::writeWebLogRows(writer(), {{1700300000, 2}}));
    viewer->reloadButton()->click();
    // Four sessions and "<all>" make five entries. The selector stood on "<all>" before the click,
    // so index 1 shows that the reload chose the newest session itself.
    EXPECT_EQ(viewer->sessionBox()->count(), 5);
    EXPECT_EQ(viewer->sessionBox()->currentIndex(), 1);
    EXPECT_EQ(viewer->sampleModel()->sessionFilter(), 1700300000);
    EXPECT_EQ(viewer->rowCountLabel()->text(), QStringLiteral("2 rows"));

    // The box switches the model's auto-reload.
    viewer->autoReloadBox()->click();
    EXPECT_FALSE(viewer->sampleModel()->autoReload());
    // A single entry means that the box being checked at the start did not reach the hook; only
    // the click did.
    EXPECT_EQ(viewer->sampleModel()->autoReloadCalls(), (QList<bool>{false}));
}

// With no session to choose, the filter has to stay at 0, the same value "<all>" gives, and the
// row count has to read "0 rows" both for an empty table and for a closed connection.
TEST_F(BaseLogViewerWidgetTest, WithoutSessionsOnlyAllIsListedAndNothingIsFiltered)
{
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(path("empty.db"), std::string(), {}));
    QSqlDatabase empty;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&empty, path("empty.db"), QString(), QStringLiteral("empty"), true,
                                             false, &error));
    viewer->setDatabase(empty);
    EXPECT_EQ(sessionTexts(), QStringList{QStringLiteral("<all>")});
    EXPECT_EQ(viewer->sampleModel()->sessionFilter(), 0);
    EXPECT_EQ(viewer->rowCountLabel()->text(), QStringLiteral("0 rows"));

    // A count that fails shows no rows either.
    empty.close();
    viewer->setDatabase(empty);
    EXPECT_EQ(viewer->rowCountLabel()->text(), QStringLiteral("0 rows"));
    // Puts the viewer back on the session's own connection before the local one goes out of scope.
    viewer->setDatabase(LogDatabase::instance()->database());
}

// A file counts as plain only when its header can be read and matches. Empty, too short and
// missing files therefore come out as encrypted, and so does the fixture's log.db, which is opened
// with a key.
TEST_F(BaseLogViewerWidgetTest, OnlyAFileWithSQLitesPlainHeaderCountsAsUnencrypted)
{
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(path("plain.db"), std::string(), {{1600000000, 1}}));
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(path("cipher.db"), kivo::test::otherHexKey, {{1600000000, 1}}));
    kivo::test::writeFileBytes(path("empty.db").toStdString(), std::string());
    // Six bytes are the right beginning but less than SQLite's 16-byte header, so a comparison of
    // only the bytes present would wrongly call this file plain.
    kivo::test::writeFileBytes(path("short.db").toStdString(), std::string("SQLite"));
    const struct
    {
        const char* file;
        bool encrypted;
    } cases[] = {{"plain.db", false}, {"cipher.db", true}, {"empty.db", true}, {"short.db", true},
                 {"missing.db", true}, {"log.db", true}};
    for (const auto& each : cases)
        EXPECT_EQ(BaseLogViewerWidget::isEncryptedDatbaseFile(path(each.file)), each.encrypted) << each.file;
}

// The answer comes at drag enter, from the URL alone: these files are not created here. The suffix
// is compared without regard to case, "log.db-wal" is not a database suffix, and a remote URL is
// refused even when it ends in ".db".
TEST_F(BaseLogViewerWidgetTest, OnlyLocalDatabaseFilesAreTakenForDropping)
{
    const struct
    {
        QUrl url;
        bool accepted;
    } cases[] = {
        {QUrl::fromLocalFile(QStringLiteral("/tmp/log.db")), true},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/x.DB")), true},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/x.sqlite")), true},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/x.SQLITE3")), true},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/log.db-wal")), false},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/log.txt")), false},
        {QUrl(QStringLiteral("https://example.test/log.db")), false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(dragEnter(viewer.get(), each.url), each.accepted) << each.url.toString().toStdString();
}

// Opens a plain file and then a keyed one in the same viewer, and checks after them that the
// session's own databases are still open, still writable and still what a new model reads.
TEST_F(BaseLogViewerWidgetTest, DroppedDatabasesOpenOnTheViewersOwnConnectionAndTheSessionGoesOnLogging)
{
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("support")));
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(path("support/plain-log.db"), std::string(),
                                                {{1600000000, 4}, {1600100000, 2}}));
    ASSERT_TRUE(
        kivo::test::makeLogDatabaseFile(path("support/cipher-log.sqlite3"), kivo::test::otherHexKey, {{1650000000, 6}}));
    // Taken before the first drop, so that a name missing from this list is known to be a
    // connection the viewer added.
    const QStringList connectionsBefore = QSqlDatabase::connectionNames();

    // A plain file opens without a question, on a connection of the viewer's own.
    const QString plainPath = path("support/plain-log.db");
    dropAndWait(plainPath, QStringLiteral("External Web Log (%1)").arg(plainPath));
    EXPECT_FALSE(shownTopLevel<QInputDialog>());
    EXPECT_EQ(viewer->openedExternalCount, 1);
    EXPECT_EQ(sessionTexts(), (QStringList{QStringLiteral("<all>"), QStringLiteral("2020-09-14 16:13 (2 total)"),
                                           QStringLiteral("2020-09-13 12:26 (4 total)")}));
    // Only the newest session of the dropped file is shown: 2 rows of 1600100000 out of 6 in the
    // file.
    EXPECT_EQ(viewer->sampleModel()->rowCount(), 2);
    EXPECT_EQ(firstUrl(), QStringLiteral("https://kivo.example/services/op-1600100000-1"));
    const QString firstConnection = viewer->externalDatabase().connectionName();
    EXPECT_FALSE(connectionsBefore.contains(firstConnection));
    EXPECT_EQ(viewer->sampleModel()->database().connectionName(), firstConnection);

    // An encrypted one asks for its key, hidden as it is typed; the title
    // keeps the viewer's own name, and the earlier file's connection goes.
    const QString cipherPath = path("support/cipher-log.sqlite3");
    KeyPrompt prompt;
    // Armed before the drop, because the prompt runs its own modal loop and nobody could answer it
    // from code after the drop. The prompt struct has to live until the answer has been given, as
    // the callback writes through the pointer.
    answerKeyPrompt(&prompt, QString::fromStdString(kivo::test::otherHexKey));
    dropAndWait(cipherPath, QStringLiteral("External Web Log (%1)").arg(cipherPath));
    EXPECT_TRUE(prompt.shown);
    EXPECT_EQ(prompt.title, QStringLiteral("riruDODEVAR"));
    EXPECT_EQ(prompt.label, QStringLiteral("Enter database key:"));
    EXPECT_EQ(prompt.echo, QLineEdit::Password);
    EXPECT_EQ(viewer->openedExternalCount, 2);
    EXPECT_EQ(viewer->sampleModel()->rowCount(), 6);
    EXPECT_EQ(sessionTexts(),
              (QStringList{QStringLiteral("<all>"), QStringLiteral("2022-04-15 05:20 (6 total)")}));
    // Opening the second file has to give up the first one's connection name, or each drop would
    // leave one more connection behind.
    EXPECT_FALSE(QSqlDatabase::connectionNames().contains(firstConnection));
    // The typed key must not turn up in the captured log output.
    EXPECT_FALSE(kivo::test::LogCapture::instance().contains(QString::fromStdString(kivo::test::otherHexKey)));

    // The running session's connections are the ones it had, and its log
    // still takes rows, read back on the application's own connection.
    ASSERT_TRUE(LogDatabase::instance()->isOpen());
    ASSERT_TRUE(KxDatabase::isDefaultInstanceOpen());
    EXPECT_EQ(QString::fromStdString(KxDatabase::defaultInstance()->fileName()), path("kivo.db"));
    ASSERT_TRUE(kivo::test::writeWebLogRow(writer(), 1700500000, 1700500000, "https://kivo.example/after-the-drop"));
    QSqlQuery readBack(LogDatabase::instance()->database());
    ASSERT_TRUE(readBack.exec(QStringLiteral("SELECT url FROM web_log WHERE session = 1700500000")));
    ASSERT_TRUE(readBack.next());
    EXPECT_EQ(readBack.value(0).toString(), QStringLiteral("https://kivo.example/after-the-drop"));
    // A fresh model is given no database and no session filter, so it reads the whole session log:
    // the fixture's 53 rows and the one just written make 54, while the viewer stays on the 6 rows
    // of the dropped file.
    SampleWebLogModel sessionLog;
    sessionLog.init();
    EXPECT_EQ(sessionLog.rowCount(), LogViewTest::allRows + 1);
    EXPECT_EQ(viewer->sampleModel()->rowCount(), 6);
}

// Three ways to fail: a wrong key, a cancelled prompt, and a file that is no database. The last
// one also gets the key prompt, because its header is not SQLite's. Each ends in a warning box and
// must leave title, connection, rows and count untouched.
TEST_F(BaseLogViewerWidgetTest, AFileThatDoesNotOpenLeavesTheViewerAsItWas)
{
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(path("cipher-log.db"), kivo::test::otherHexKey, {{1650000000, 6}}));
    QFile notes(path("notes.db"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("These are notes, not a database.\n");
    notes.close();
    // What the viewer shows before the drops; each case is compared with it, so one that changed
    // the viewer would also show up in the cases after it.
    const QString title = viewer->windowTitle();
    const QString shown = firstUrl();
    const struct
    {
        const char* file;
        QString typedKey; // null: the prompt is cancelled
    } cases[] = {
        {"cipher-log.db", QString::fromStdString(kivo::test::hexKey)},
        {"cipher-log.db", QString()},
        {"notes.db", QStringLiteral("anything")},
    };
    for (const auto& each : cases) {
        // New structs for each case, so that an earlier case's answer cannot pass for this one's.
        // Both answers are armed before the drop, since the prompt and the box follow each other
        // while it is handled.
        KeyPrompt prompt;
        ErrorBox box;
        answerKeyPrompt(&prompt, each.typedKey);
        answerErrorBox(&box);
        drop(viewer.get(), path(each.file));
        ASSERT_TRUE(processEventsUntil([&] { return box.shown; }, 10000)) << each.file;
        EXPECT_TRUE(prompt.shown);
        EXPECT_EQ(box.title, QStringLiteral("kivoStor Manager"));
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_FALSE(box.text.isEmpty());
        // The box has to be gone before the next round, or its waiter would find this one still
        // visible and answer it instead.
        EXPECT_TRUE(processEventsUntil([&] { return shownTopLevel<QMessageBox>() == nullptr; }, 5000));
        EXPECT_EQ(viewer->windowTitle(), title);
        EXPECT_EQ(viewer->openedExternalCount, 0);
        EXPECT_EQ(viewer->sampleModel()->database().connectionName(),
                  QString::fromLatin1(LogDatabase::connectionName()));
        EXPECT_EQ(firstUrl(), shown);
        EXPECT_EQ(viewer->rowCountLabel()->text(), QStringLiteral("45 rows"));
    }
}

} // namespace
