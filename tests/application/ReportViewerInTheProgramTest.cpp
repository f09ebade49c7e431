// The support-report viewer in the program, as "--log-viewer" starts it: a
// report the program itself sent (the service asked for the logs with both
// databases) opens in the program's own application object after the user
// signed out; the log viewers and the database viewer show its rows,
// "Decrypt Databases" writes readable copies twice, and closing the viewer
// ends the program and takes the unpacked report with it.

#include "SignedInProgram.h"

#include "ViewerTesting.h"

#include "db/Database.h"
#include "debug/dbview/DatabaseViewerWidget.h"
#include "debug/reportview/LogDatabaseViewer.h"
#include "debug/siplog/SipLogDatabaseTableModel.h"
#include "debug/siplog/SipLogViewerWidget.h"
#include "debug/weblog/WebLogDatabaseTableModel.h"
#include "debug/weblog/WebLogViewerWidget.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "util/platform/DefaultHandler.h"

#include <SQLiteCpp/Database.h>

#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace {

using kivo::test::processEventsUntil;

// What the viewer handed to the desktop.
class ReportFolderHandler : public platform::DefaultHandler
{
public:
    explicit ReportFolderHandler(QStringList* opened) : m_opened(opened) {}
    bool open(const QUrl& url, QString*) override
    {
        // Kept as a plain local path, so it compares directly with a folder name. Nothing is
        // launched, and true tells the caller that the folder was opened.
        m_opened->append(url.toLocalFile());
        return true;
    }

private:
    // Points at the fixture's `handed`: the handler itself is given away to the application, so
    // the test reads the calls from its own list.
    QStringList* m_opened;
};

class ReportViewerInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        application->setDefaultHandler(std::make_unique<ReportFolderHandler>(&handed));
        // Both logs must be on while Alice is signed in, as the report's web and SIP rows come
        // from that session.
        kx::LogDatabase::setSipEnabled(true);
        kx::LogDatabase::setWebEnabled(true);
    }
    void TearDown() override
    {
        // The switches are static and would stay on for the next test in the same process.
        kx::LogDatabase::setSipEnabled(false);
        kx::LogDatabase::setWebEnabled(false);
        SignedInProgram::TearDown();
    }

    // The zip the program uploaded when the service asked for its logs.
    QString reportFromTheProgram()
    {
        // The two literals join into one JSON text. The far valid_until keeps the request current
        // whenever the test runs, and the two flags ask for the user's database and the log
        // database.
        const QByteArray request =
            R"({"Message":{"Type":"a2a","Command":"pl-request","Data":)"
            R"({"valid_until":"2101-01-01T00:00:00Z","attach_database":true,"attach_log_database":true}}})";
        EXPECT_TRUE(serviceSip->sendEncryptedMessage(alice.kivoId.toLatin1(), alicesKey(), request));
        EXPECT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("report_incident")) == 1; },
                                       30000));
        // The EXPECT above does not stop the function, and ASSERT cannot be used in one that
        // returns a value. Without this return, `requests.at(0)` below would read an empty list.
        // The caller's size check then fails on the empty path.
        if (service.requestCount(QStringLiteral("report_incident")) != 1)
            return QString();
        // The extra dot matters: the viewer names its folder by what stands before the first one,
        // so "riruDODEVAR-logs.2026.zip" becomes "riruDODEVAR-logs", which the test checks.
        const QString path = home.filePath(QStringLiteral("riruDODEVAR-logs.2026.zip"));
        const QList<kivo::test::HttpRequest> requests = service.requests(QStringLiteral("report_incident"));
        // The upload is a form of several fields, of which only "uploaded_file" holds the zip. If
        // it is absent, no file is written and the caller finds size 0.
        for (const kivo::test::FormPart& part : requests.at(0).parts) {
            if (part.name == "uploaded_file")
            {
                QFile file(path);
                // A short write fails here too, and the file is flushed and closed when `file`
                // leaves this block, before the path is returned.
                EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(part.body) == part.body.size());
            }
        }
        return path;
    }

    QStringList handed;
};

// The steps build on each other: the report needs a signed-in session, the viewer starts only once
// that session has ended, and all later checks use the folder it unpacked.
TEST_F(ReportViewerInTheProgramTest, AReportTheProgramSentOpensInTheLogViewerWithItsRows)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    const QString zip = reportFromTheProgram();
    ASSERT_TRUE(QFileInfo(zip).size() > 0);
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));

    // What "--log-viewer" starts instead of the login window.
    application->showLogViewer();
    LogDatabaseViewer* viewer = application->logViewer();
    ASSERT_TRUE(viewer && viewer->isVisible());
    // The events hold only a pointer to this data, so it has to outlive both. They are sent
    // straight to the viewer, hence the explicit check that the enter was accepted before the drop
    // follows.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(zip)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer, &drop);
    // The viewer stops taking drops once a report is open, which makes this the sign that
    // unpacking is done and `reportFolder()` can be read.
    ASSERT_TRUE(processEventsUntil([&] { return !viewer->acceptDrops(); }, 10000));
    const QString folder = viewer->reportFolder();
    EXPECT_EQ(QFileInfo(folder).fileName(), QStringLiteral("riruDODEVAR-logs"));
    EXPECT_EQ(viewer->me().kivoId, alice.kivoId);
    EXPECT_EQ(application->databasePath(), folder + QStringLiteral("/kivo.db"));

    // The session's web requests and SIP traffic, read from the report.
    viewer->findChild<QPushButton*>(QStringLiteral("webLogButton"))->click();
    auto* webLog = qobject_cast<WebLogViewerWidget*>(viewer->webLogViewer());
    ASSERT_TRUE(webLog && webLog->isVisible());
    // Rows arrive after the window shows, so the model is searched again until the sign-in's own
    // request turns up.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            for (int row = 0; row < webLog->model()->rowCount(); ++row) {
                const auto* entry = webLog->model()->entry(webLog->model()->index(row, 0));
                if (entry && entry->url.endsWith(QStringLiteral("/login")))
                    return true;
            }
            return false;
        },
        10000));
    viewer->findChild<QPushButton*>(QStringLiteral("sipLogButton"))->click();
    auto* sipLog = qobject_cast<SipLogViewerWidget*>(viewer->sipLogViewer());
    ASSERT_TRUE(sipLog && sipLog->isVisible());
    EXPECT_TRUE(processEventsUntil([&] { return sipLog->model()->rowCount() > 0; }, 10000));
    viewer->findChild<QPushButton*>(QStringLiteral("cnLogButton"))->click();
    QWidget* cnLog = viewer->changeNotificationLogViewer();
    ASSERT_TRUE(cnLog && cnLog->isVisible());

    // The user's own row, in the report's database.
    viewer->findChild<QPushButton*>(QStringLiteral("databaseViewerButton"))->click();
    auto* database = qobject_cast<DatabaseViewerWidget*>(viewer->databaseViewer());
    ASSERT_TRUE(database && database->isVisible());
    database->findChild<QPlainTextEdit*>(QStringLiteral("queryTextEdit"))
        ->setPlainText(QStringLiteral("select kivo_id from kivo_user where kivo_id = '%1';").arg(alice.kivoId));
    database->findChild<QPushButton*>(QStringLiteral("execButton"))->click();
    // The query is still running when the click returns; the grid is read only after it has
    // finished.
    ASSERT_TRUE(processEventsUntil([&] { return !database->isBusy(); }, 20000));
    auto* grid = database->findChild<QTableView*>(QStringLiteral("tableView"));
    ASSERT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), alice.kivoId);

    // Twice: the second run writes the copies again.
    const QString decrypted = folder + QStringLiteral("/decrypted");
    // Each pass ends with both copies closed again, so the second run can replace them. `handed`
    // grows by one a pass, to 1 and then 2, with the same folder last.
    for (int run = 0; run < 2; ++run) {
        viewer->findChild<QPushButton*>(QStringLiteral("decryptDatabaseButton"))->click();
        // Opened without a key and without waiting: the click must have finished the copy, and a
        // file still encrypted would throw at the first query.
        SQLite::Database copy((decrypted + QStringLiteral("/kivo.db")).toStdString(), SQLite::OPEN_READONLY);
        EXPECT_EQ(copy.execAndGet("SELECT count(*) FROM kivo_user WHERE kivo_id = '" + alice.kivoId.toStdString() + "'")
                      .getInt(),
                  1);
        SQLite::Database log((decrypted + QStringLiteral("/log.db")).toStdString(), SQLite::OPEN_READONLY);
        EXPECT_GT(log.execAndGet("SELECT count(*) FROM web_log").getInt(), 0);
        ASSERT_EQ(handed.size(), run + 1);
        EXPECT_EQ(handed.last(), decrypted);
    }

    viewer->close();
    // The folder is polled for, as it may outlast the close by a moment.
    EXPECT_TRUE(processEventsUntil([&] { return !QFileInfo::exists(folder); }, 10000));
    EXPECT_FALSE(viewer->webLogViewer());
    EXPECT_FALSE(application->session()->database() && application->session()->database()->isOpen());
}

// No sign-in is needed here: the viewer is given an existing but empty folder.
TEST_F(ReportViewerInTheProgramTest, AFolderWithoutSettingsWarnsInTheProgram)
{
    application->showLogViewer();
    LogDatabaseViewer* viewer = application->logViewer();
    const QString folder = home.filePath(QStringLiteral("not-a-report"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set up before the call, because a message box would otherwise wait for an answer inside
    // `openFileOrDirectory`.
    const auto box = kivo::test::answerMessageBox();
    EXPECT_FALSE(viewer->openFileOrDirectory(folder));
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("This does not look like logs with database from desktop app"));
    // Still taking drops means that no report counts as open, and another can be tried.
    EXPECT_TRUE(viewer->acceptDrops());
}

} // namespace
