// The web log viewer over the signed-in program's own log database, with the
// session's web client: a request written in the web request tool reaches
// the test service as typed, and its row comes up in the open viewer. Files
// dropped on the log viewers that are no logs of theirs, or are damaged, are
// told in the viewer and leave the session and its database alone.

#include "SignedInProgram.h"

#include "LogCapture.h"

#include "db/DatabaseDriver.h"
#include "db/LogDatabase.h"
#include "LogViewFiles.h"
#include "LogViewerDriving.h"

#include "debug/siplog/SipLogViewerWidget.h"
#include "debug/weblog/WebLogDatabaseTableModel.h"
#include "debug/weblog/WebLogViewerWidget.h"
#include "debug/weblog/WebRequestWidget.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "webclient/WebClient.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

using kivo::test::processEventsUntil;

class WebLogViewerInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    void TearDown() override
    {
        kx::LogDatabase::setWebEnabled(false);
        SignedInProgram::TearDown();
    }

    // The row of the newest request to the path, -1 while there is none.
    static int rowOf(WebLogDatabaseTableModel* model, const QString& path, int code)
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            const WebLogDatabaseTableModel::Entry* entry = model->entry(model->index(row, 0));
            if (entry && entry->url.endsWith(path) && entry->responseCode == code)
                return row;
        }
        return -1;
    }
};

TEST_F(WebLogViewerInTheProgramTest, ARequestFromTheToolReachesTheServiceAndComesUpInTheOpenViewer)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(LogDatabase::instance() && LogDatabase::instance()->isOpen());
    kx::LogDatabase::setWebEnabled(true);
    service.addOperation(QStringLiteral("ping"), [](kivo::test::OperationContext&) {
        return kivo::test::OperationReply::success();
    });

    WebLogViewerWidget viewer;
    viewer.setWebClient(application->webClient());
    viewer.show();
    WebLogDatabaseTableModel* model = viewer.model();
    ASSERT_TRUE(model);
    EXPECT_TRUE(viewer.windowTitle().startsWith(QLatin1String("Webservice Log (")));
    EXPECT_EQ(rowOf(model, QStringLiteral("/services/ping"), 200), -1);

    viewer.findChild<QPushButton*>(QStringLiteral("newRequestButton"))->click();
    WebRequestWidget* tool = viewer.webRequestWidget();
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->isVisible());
    EXPECT_EQ(tool->bodyEdit()->toPlainText(), WebRequestWidget::defaultBody());

    const QString body =
        QStringLiteral("{\"Message\":{\"Data\":{\"note\":\"$(id) `id` it's \\\"q\\\" \u00e9\"}}}");
    tool->setPath(QStringLiteral(" /services/ping "));
    tool->setBody(body);
    QSignalSpy sent(tool, &WebRequestWidget::requestSent);
    kivo::test::LogCapture::instance().clear();
    tool->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_FALSE(tool->isVisible());

    // At the service as typed, to the web server's base URL and the path.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("ping")) == 1; }, 20000));
    const kivo::test::HttpRequest arrived = service.requests(QStringLiteral("ping")).first();
    EXPECT_EQ(arrived.method, QByteArray("POST"));
    EXPECT_EQ(arrived.path, QStringLiteral("/services/ping"));
    EXPECT_EQ(arrived.body, body.toUtf8());

    // The viewer reloads on the second notice and shows the reply's row.
    ASSERT_TRUE(processEventsUntil([&] { return sent.count() == 2; }, 5000));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(model, QStringLiteral("/services/ping"), 200) >= 0; }, 20000));
    EXPECT_FALSE(kivo::test::LogCapture::instance().contains(QStringLiteral("not supported RequestType")));

    // The same path twice keeps one list entry; a new one goes on top. A send
    // within the second restarts the wait: one more notice follows, not two.
    auto* paths = tool->pathComboBox();
    EXPECT_EQ(paths->count(), 1);
    sent.clear();
    tool->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    tool->setPath(QStringLiteral("/services/ping_again"));
    tool->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    EXPECT_EQ(sent.count(), 2);
    EXPECT_EQ(paths->count(), 2);
    EXPECT_EQ(paths->itemText(0), QStringLiteral("/services/ping_again"));
    auto* repeat = tool->findChild<QTimer*>(QStringLiteral("repeatTimer"));
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->interval(), 1000);
    ASSERT_TRUE(processEventsUntil([&] { return sent.count() == 3; }, 5000));
    EXPECT_FALSE(repeat->isActive());
    EXPECT_EQ(service.requestCount(QStringLiteral("ping")), 2);

    // An unknown operation comes up in red, as an error.
    ASSERT_TRUE(
        processEventsUntil([&] { return rowOf(model, QStringLiteral("/services/ping_again"), 404) >= 0; }, 20000));
    const int failed = rowOf(model, QStringLiteral("/services/ping_again"), 404);
    EXPECT_EQ(model->data(model->index(failed, WebLogDatabaseTableModel::ResponseCodeColumn), Qt::ForegroundRole)
                  .value<QBrush>()
                  .color(),
              QColor(Qt::red));
}

// Overwrites a share of the file's pages, from `from` to `to` of its length,
// with bytes no page starts with.
bool damagePages(const QString& path, double from, double to)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 pageSize = 4096;
    const qint64 first = static_cast<qint64>(file.size() * from) / pageSize * pageSize;
    const qint64 last = static_cast<qint64>(file.size() * to) / pageSize * pageSize;
    if (last <= first || !file.seek(first))
        return false;
    return file.write(QByteArray(static_cast<int>(last - first), '\xee')) == last - first;
}

// A plain SQLite file without a log table, a log.db whose schema page is
// damaged and one damaged further in, dropped on each log viewer of the
// signed-in program: the viewer's box says what is wrong, the user stays
// signed in and the user's database stays where it is, unmoved.
TEST_F(WebLogViewerInTheProgramTest, AForeignOrDamagedFileDroppedOnALogViewerIsToldThereAndLeavesTheSessionAlone)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    const QString userDatabase = application->databasePath();
    ASSERT_FALSE(userDatabase.isEmpty());
    const QString userFolder = QFileInfo(userDatabase).absolutePath();
    const QStringList userFiles = QDir(userFolder).entryList(QDir::Files, QDir::Name);

    QTemporaryDir dropped;
    ASSERT_TRUE(dropped.isValid());
    const QString folder = dropped.path();
    const QString notes = folder + QStringLiteral("/notes.db");
    {
        QSqlDatabase plain = QSqlDatabase::addDatabase(QLatin1String(DatabaseDriver::name()), QStringLiteral("notes"));
        plain.setDatabaseName(notes);
        ASSERT_TRUE(plain.open());
        ASSERT_TRUE(QSqlQuery(plain).exec(QStringLiteral("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT)")));
        plain.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("notes"));
    const QString damagedSchema = folder + QStringLiteral("/schema-log.db");
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(damagedSchema, std::string(), {{1650000000, 50}}));
    ASSERT_TRUE(damagePages(damagedSchema, 0.0, 0.01 + 4096.0 / QFileInfo(damagedSchema).size()));
    // The 100-byte file header stays: the file still reads as SQLite, its schema does not.
    {
        QFile file(damagedSchema);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write("SQLite format 3", 16), 16);
    }
    const QString damagedRows = folder + QStringLiteral("/rows-log.db");
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(damagedRows, std::string(), {{1650000000, 3000}}));
    ASSERT_TRUE(damagePages(damagedRows, 0.3, 0.8));

    const struct
    {
        bool sip;
        QString file;
        QString told;
    } cases[] = {
        {false, notes, QStringLiteral("holds no web_log table")},
        {true, notes, QStringLiteral("holds no sip_log table")},
        {false, damagedSchema, QStringLiteral("cannot be opened as a log database (damaged")},
        {true, damagedSchema, QStringLiteral("cannot be opened as a log database (damaged")},
        {false, damagedRows, QStringLiteral("may be damaged")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 on the %2 log viewer").arg(c.file, c.sip ? "SIP" : "web").toStdString());
        std::unique_ptr<BaseLogViewerWidget> viewer;
        if (c.sip)
            viewer = std::make_unique<SipLogViewerWidget>();
        else
            viewer = std::make_unique<WebLogViewerWidget>();
        viewer->show();
        kivo::test::ErrorBox box;
        kivo::test::answerErrorBox(&box);
        kivo::test::drop(viewer.get(), c.file);
        ASSERT_TRUE(processEventsUntil([&] { return box.shown; }, 20000));
        EXPECT_TRUE(box.text.contains(c.told)) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(c.file)) << box.text.toStdString();
        // A report of the failed read was queued before the box: it has run.
        QCoreApplication::processEvents();
        EXPECT_TRUE(application->isLoggedIn());
        EXPECT_EQ(application->databasePath(), userDatabase);
        EXPECT_TRUE(QFile::exists(userDatabase));
        EXPECT_EQ(QDir(userFolder).entryList(QDir::Files, QDir::Name), userFiles);
        viewer.reset();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(mainWindow() != nullptr);
}

} // namespace
