// The support-report viewer with an application object of the test's own:
// what it reads from a report (folder or zip), the key files of our own
// support archive, the private folder a zip goes into and its end, the
// decrypted copies (twice) and the quit.

#include "debug/reportview/LogDatabaseViewer.h"
#include "debug/reportview/LogDatabaseViewerPrivate.h"
#include "debug/reportview/ReportViewerHost.h"

#include "db/DatabaseDriver.h"
#include "debug/LogArchive.h"
#include "util/platform/PrivateTempDir.h"

#include "CipherFiles.h"
#include "EventLoopWait.h"
#include "TempHome.h"
#include "ViewerTesting.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QSqlDatabase>
#include <QStackedWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

using namespace kivo::test;

namespace {

// Runs the support-report viewer against reports built on the spot, as folders or zips in a
// temporary home, and checks both the window and what it asks of its host. The fixture points the
// temporary folder into that home before it makes the viewer, so unpacked zips can be found and
// counted. Reports go in either by a simulated drop, whose result the tests wait for in the event
// loop, or by a direct open call, whose result is there on return. The recording host opens no
// database; it notes the calls and fails an open on request.
const QByteArray reportSettings = "[KivoApplication]\nlastNetworkLoginKivoId=12\nlastNetworkLoginEmail=ann@example.test\n";

// Stands in for the application. The session calls share one list, so a test can compare their
// order and not just that they came; paths handed to the desktop are kept apart in their own list.
class RecordingHost : public ReportViewerHost
{
public:
    bool openExternalDatabase(const QString& kivoId, const QString& path, const QString& hexKey,
                              QString* errorText) override
    {
        calls << QStringLiteral("open");
        openedKivoId = kivoId;
        openedPath = path;
        openedKey = hexKey;
        // One string decides both results: while it is empty the open succeeds and the caller's
        // error text is left alone, otherwise the text is passed on and the open fails.
        if (!openError.isEmpty())
            *errorText = openError;
        return openError.isEmpty();
    }
    void closeExternalDatabase() override { calls << QStringLiteral("close"); }
    void quitSession() override { calls << QStringLiteral("quitSession"); }
    void quit() override { calls << QStringLiteral("quit"); }
    bool openWithDefaultHandler(const QUrl& url) override
    {
        // Kept as a local path, so tests can compare it with the folder strings they built.
        handed << url.toLocalFile();
        return true;
    }

    // Set before the open that is meant to fail.
    QString openError;
    QStringList calls;
    QString openedKivoId;
    QString openedPath;
    QString openedKey;
    QStringList handed;
};

// The entry names go in as given, which lets a test store a name such as "../evil". A failed
// ASSERT leaves just this helper, not the test that called it.
void writeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QuaZip zip(path);
    ASSERT_TRUE(zip.open(QuaZip::mdCreate));
    for (const auto& entry : entries) {
        QuaZipFile file(&zip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)));
        file.write(entry.second);
        file.close();
    }
    // Closing writes the zip's central directory; without it the file could not be opened as an
    // archive.
    zip.close();
}

class LogDatabaseViewerTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        DatabaseDriver::registerDriver();
        m_savedTmp = qgetenv("TMPDIR");
        QDir().mkpath(home.filePath(QStringLiteral("tmp")));
        // Has to come before the viewer and any use of the private temporary folder, or unpacked
        // reports would land outside the test's home.
        qputenv("TMPDIR", QFile::encodeName(home.filePath(QStringLiteral("tmp"))));
        viewer = std::make_unique<LogDatabaseViewer>(&host);
        viewer->show();
    }
    void TearDown() override
    {
        // The viewer goes first, while the host, the redirected temporary folder and the home are
        // still there for whatever its end touches.
        viewer.reset();
        qputenv("TMPDIR", m_savedTmp);
    }

    // A report folder with the files given (name, content).
    QString folder(const QString& name, const QList<QPair<QString, QByteArray>>& files)
    {
        const QString path = home.filePath(name);
        QDir().mkpath(path);
        for (const auto& file : files)
            writeFileBytes((path + QLatin1Char('/') + file.first).toStdString(), file.second.toStdString());
        return path;
    }
    QString privateTemp() const { return platform::processTempDirPath(); }
    QStringList unpackedFolders() const
    {
        // Hidden folders are listed too, so a leftover whose name starts with a dot would also be
        // seen. A private folder that doesn't exist gives an empty list.
        return QDir(privateTemp()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    bool onContentPage() const
    {
        auto* stack = viewer->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
        // The page is told by its object name, so renaming it in the form breaks the tests that
        // ask for it.
        return stack->currentWidget()->objectName() == QLatin1String("contentPage");
    }
    QPushButton* button(const char* name) const
    {
        return viewer->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Drops the path on the window as a file manager would.
    void drop(const QString& path)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        // A drop is two events: the window must accept the enter before the drop is sent. Both run
        // inside sendEvent and the mime data lives on this stack, so the viewer has to take the
        // path out before its handler returns.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewer.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewer.get(), &dropped);
    }

    // Declared before the viewer, so it outlives the viewer that calls it even without TearDown.
    RecordingHost host;
    std::unique_ptr<LogDatabaseViewer> viewer;

private:
    QByteArray m_savedTmp;
};

TEST_F(LogDatabaseViewerTest, AFolderWithoutSettingsWarnsAndKeepsTheDropTarget)
{
    const QString report = folder(QStringLiteral("not-a-report"), {{"support.log", "a line\n"}});
    // Prepared before the drop, since the box has to be answered while it is up.
    const auto box = answerMessageBox();
    drop(report);
    ASSERT_TRUE(processEventsUntil([&] { return box->shown; }, 5000));
    EXPECT_EQ(box->title, QStringLiteral("Log Viewer"));
    EXPECT_EQ(box->text, QStringLiteral("This does not look like logs with database from desktop app"));
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_FALSE(onContentPage());
    EXPECT_TRUE(viewer->acceptDrops());
}

TEST_F(LogDatabaseViewerTest, AReportZipGoesIntoAPrivateFolderNamedBeforeItsFirstDotAndGoesOnQuit)
{
    const QString zip = home.filePath(QStringLiteral("a.b.zip"));
    writeZip(zip, {{"settings.txt", reportSettings}, {"support.log", "a line\n"}});
    // Takes the name the zip would get: "a.b.zip" gives "a" before its first dot, and as that
    // folder exists the report goes to "a-0".
    ASSERT_TRUE(QDir().mkpath(privateTemp() + QStringLiteral("/a")));

    drop(zip);
    ASSERT_TRUE(processEventsUntil([&] { return onContentPage(); }, 5000));
    const QString unpacked = privateTemp() + QStringLiteral("/a-0");
    EXPECT_EQ(viewer->reportFolder(), unpacked);
    // The zip holds no kivo.db, yet its path is handed on: whether the file can be opened is for
    // the host to say.
    EXPECT_EQ(host.openedPath, unpacked + QStringLiteral("/kivo.db"));
    EXPECT_EQ(viewer->settingsFilePath(), unpacked + QStringLiteral("/settings.txt"));
    EXPECT_EQ(host.openedKivoId, QStringLiteral("12"));
    EXPECT_EQ(viewer->me().kivoId, QStringLiteral("12"));
    EXPECT_EQ(viewer->me().email, QStringLiteral("ann@example.test"));
    EXPECT_TRUE(host.openedKey.isEmpty());
    EXPECT_FALSE(viewer->acceptDrops());

    // The title bar's close: tool windows, the session, the folder, the program.
    button("webLogButton")->click();
    // Makes sure there is a tool window to close; otherwise the check after the quit would pass
    // for nothing.
    ASSERT_TRUE(viewer->webLogViewer());
    viewer->close();
    // The quit is the last call of the sequence, so once it is there the whole list can be
    // compared.
    ASSERT_TRUE(processEventsUntil([&] { return host.calls.contains(QStringLiteral("quit")); }, 5000));
    EXPECT_EQ(host.calls, (QStringList{"open", "close", "quitSession", "quit"}));
    EXPECT_FALSE(viewer->webLogViewer());
    EXPECT_FALSE(QFileInfo::exists(unpacked));
    EXPECT_TRUE(QFileInfo::exists(privateTemp() + QStringLiteral("/a"))); // not ours
}

TEST_F(LogDatabaseViewerTest, AnyOtherFileStandsForItsFolder)
{
    const QString report = folder(QStringLiteral("report"), {{"settings.txt", reportSettings}, {"notes.txt", "x"}});
    // A zip without the report's files is treated like any other file: the folder it lies in is
    // opened and nothing is unpacked.
    writeZip(report + QStringLiteral("/other.zip"), {{"readme.txt", "not a report"}});
    for (const QString& file : {QStringLiteral("notes.txt"), QStringLiteral("other.zip")}) {
        ASSERT_TRUE(viewer->openFileOrDirectory(report + QLatin1Char('/') + file)) << file.toStdString();
        EXPECT_EQ(viewer->reportFolder(), report);
    }
    EXPECT_TRUE(unpackedFolders().isEmpty());
}

TEST_F(LogDatabaseViewerTest, TheKeyComesFromOurOwnArchivesKeyFilesAndThePatternsOnes)
{
    const QByteArray abcd = "PRAGMA KEY = \"x'ABCD'\"";
    struct Case
    {
        QList<QPair<QString, QByteArray>> keyFiles;
        QString key;
    };
    // No key file, or one without a key in it, gives an empty key and the open still succeeds.
    // With several files, kivo-db-key.txt goes before db-key.txt, and db-key-1.txt before
    // db-key-2.txt.
    const QList<Case> cases = {
        {{}, QString()},
        {{{"db-key.txt", abcd}}, QStringLiteral("ABCD")},
        {{{"db-key.txt", "PRAGMA KEY = \"x'1111'\""}, {"kivo-db-key.txt", abcd}}, QStringLiteral("ABCD")},
        {{{"db-key-2024.txt", abcd}}, QStringLiteral("ABCD")},
        {{{"db-key-1.txt", abcd}, {"db-key-2.txt", "PRAGMA KEY = \"x'2222'\""}}, QStringLiteral("ABCD")},
        {{{"db-key.txt", "no key in here"}}, QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        QList<QPair<QString, QByteArray>> files = c.keyFiles;
        files.append({QStringLiteral("settings.txt"), reportSettings});
        // Each case has its own folder, so key files of an earlier one can't be found. The count
        // goes up here already: the messages below print 1 for report-0.
        const QString report = folder(QStringLiteral("report-%1").arg(n++), files);
        // An open with a key before: an empty key is handed on as empty.
        host.openedKey = QStringLiteral("FFFF");
        // A new viewer for each case holds no key from the one before; just the host is shared.
        LogDatabaseViewer fresh(&host);
        ASSERT_TRUE(fresh.openDirectory(report));
        EXPECT_EQ(host.openedKey, c.key) << n;
        EXPECT_EQ(fresh.dbKey(), c.key) << n;
    }

    // The first key in the text counts, even after other lines, and its hex keeps its case: "00ff"
    // stays "00ff". The words are matched in capitals, and an empty hex text or single quotes
    // outside give no key.
    const struct
    {
        const char* text;
        const char* key;
    } texts[] = {{"PRAGMA KEY = \"x'ABCD'\"", "ABCD"},
                 {"junk\nPRAGMA KEY = \"x'00ff'\"\nPRAGMA KEY = \"x'1234'\"", "00ff"},
                 {"pragma key = \"x'ABCD'\"", ""},
                 {"PRAGMA KEY = \"x''\"", ""},
                 {"PRAGMA KEY = 'x'ABCD''", ""}};
    for (const auto& t : texts)
        EXPECT_EQ(LogDatabaseViewer::keyFromText(QString::fromLatin1(t.text)), QString::fromLatin1(t.key)) << t.text;
}

TEST_F(LogDatabaseViewerTest, AFailedOpenWarnsWithTheReasonAndLeavesNoUnpackedFolder)
{
    const QString zip = home.filePath(QStringLiteral("report.zip"));
    // The settings and the support log get the zip past the check for a report, so the failure
    // comes from the host and after the unpacking. The content of kivo.db plays no part here.
    writeZip(zip, {{"settings.txt", reportSettings}, {"support.log", "a line\n"}, {"kivo.db", "not a database"}});
    host.openError = QStringLiteral("Cannot open the database: file is not a database");
    const auto box = answerMessageBox();
    EXPECT_FALSE(viewer->openFileOrDirectory(zip));
    // No event loop is run in between: the warning was shown and answered before the call
    // returned.
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->title, QStringLiteral("riruDODEVAR Log Viewer"));
    EXPECT_EQ(box->text, host.openError);
    // The zip had been unpacked by the time the open failed, so the folder must have been removed
    // again.
    EXPECT_TRUE(unpackedFolders().isEmpty());
    EXPECT_FALSE(onContentPage());
    EXPECT_TRUE(viewer->acceptDrops());
}

TEST_F(LogDatabaseViewerTest, AHostileZipIsRefusedAndWritesNothingOutside)
{
    const QString zip = home.filePath(QStringLiteral("report.zip"));
    // The first two entries make it look like a real report, so it is the third that gets it
    // refused. From a folder inside the private one, "../evil" would land beside that folder,
    // where the check below looks.
    writeZip(zip, {{"settings.txt", reportSettings}, {"support.log", "a line\n"}, {"../evil", "x"}});
    const auto box = answerMessageBox();
    EXPECT_FALSE(viewer->openFileOrDirectory(zip));
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->title, QStringLiteral("Log Viewer"));
    EXPECT_EQ(box->text, QStringLiteral("Cannot extract zip file:\n") + zip);
    EXPECT_TRUE(unpackedFolders().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(privateTemp() + QStringLiteral("/evil")));
    // The refusal comes before the host is asked for anything.
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(LogDatabaseViewerTest, DecryptDatabasesWritesReadableCopiesAgainAndAgain)
{
    const QString key = QString::fromStdString(hexKey);
    const QString report = folder(QStringLiteral("report"), {{"settings.txt", reportSettings},
                                                              {"db-key.txt", "PRAGMA KEY = \"x'" + key.toLatin1() + "'\""}});
    for (const char* name : {"kivo.db", "log.db"}) {
        const std::string path = (report + QLatin1Char('/') + QLatin1String(name)).toStdString();
        makeCipherFile(path, rawKeyPragma(hexKey));
        // Closed at the end of each round, so the viewer finds finished files with no connection
        // of the test's on them.
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        db.exec(rawKeyPragma(hexKey));
        // Each database carries its own file name as its content, which would show two copies
        // swapped.
        db.exec(std::string("CREATE TABLE note (body TEXT); INSERT INTO note VALUES ('") + name + "')");
    }
    ASSERT_TRUE(viewer->openDirectory(report));
    ASSERT_EQ(viewer->dbKey(), key);

    const QString output = report + QStringLiteral("/decrypted");
    // The second run meets the copies of the first and has to replace them, and hands the folder
    // over again.
    for (int run = 0; run < 2; ++run) {
        button("decryptDatabaseButton")->click();
        for (const char* name : {"kivo.db", "log.db"}) {
            // Opened without a key, so reading the row proves that the copy is plain.
            SQLite::Database copy((output + QLatin1Char('/') + QLatin1String(name)).toStdString(),
                                  SQLite::OPEN_READONLY);
            EXPECT_EQ(copy.execAndGet("SELECT body FROM note").getString(), name) << run;
        }
        ASSERT_EQ(host.handed.size(), run + 1);
        EXPECT_EQ(host.handed.last(), output);
    }
    // The copies are no longer encrypted, so neither the group nor others may read their folder.
    EXPECT_EQ(QFileInfo(output).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // Without a log database only the main one is written.
    ASSERT_TRUE(QFile::remove(report + QStringLiteral("/log.db")));
    // The earlier runs left a log.db copy in here; it has to go, or it would be listed as if this
    // run had written it.
    ASSERT_TRUE(LogDatabaseViewer::Private::removeDir(output));
    button("decryptDatabaseButton")->click();
    EXPECT_EQ(QDir(output).entryList(QDir::Files), QStringList{QStringLiteral("kivo.db")});
    // Two runs in the loop and this one: a missing log database doesn't stop the folder from being
    // handed over.
    EXPECT_EQ(host.handed.size(), 3);

    button("openInExplorerButton")->click();
    EXPECT_EQ(host.handed.last(), report);
    EXPECT_TRUE(button("cnLogButton")->isEnabled());
}

} // namespace
