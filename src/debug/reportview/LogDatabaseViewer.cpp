/*
 * Opens a support report in a window, offers its tool windows and writes plaintext copies of its
 * databases. A dropped path goes through openFileOrDirectory, which unpacks a report zip if need
 * be, and on to openDirectory, which finds the key and the settings and has the host open the
 * database. The private object holds the state these steps share, above all the path of the
 * unpacked folder, which is deleted on a failed open, on quitting and on destruction. Closing the
 * window leads to onQuitClicked, which takes things down in a fixed order.
 */
#include "debug/reportview/LogDatabaseViewer.h"

#include "debug/reportview/LogDatabaseViewerPrivate.h"
#include "debug/reportview/NewTopLevelWindowObserver.h"
#include "debug/reportview/ReportViewerHost.h"
#include "ui_LogDatabaseViewer.h"

#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "debug/SupportReportZip.h"
#include "qslog/QsLog.h"
#include "util/DragAndDropUtil.h"
#include "util/NestedLoop.h"
#include "util/platform/PrivateTempDir.h"
#include "widget/ModalLoop.h"
#include "widget/WidgetUtil.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QStackedWidget>
#include <QUrl>

#include <sys/stat.h>

namespace {

const QString settingsFileName = QStringLiteral("settings.txt");
const QString databaseFileName = QStringLiteral("kivo.db");
const QString logDatabaseFileName = QStringLiteral("log.db");

// A report is a zip or folder of the program's own support archive: the
// settings dump, and the log or the database beside it.
bool looksLikeReport(const QStringList& names)
{
    // The converted wildcard is anchored at both ends, so a name has to match as a whole:
    // "old-settings.txt" does not count as "settings.txt".
    const auto has = [&names](const QString& pattern) {
        const QRegularExpression wildcard(QRegularExpression::wildcardToRegularExpression(pattern));
        for (const QString& name : names)
            if (wildcard.match(name).hasMatch())
                return true;
        return false;
    };
    // The settings file is required, and one of the other three completes it: settings.txt with
    // db-key-7.txt passes, settings.txt with only log.db does not.
    return has(settingsFileName) &&
           (has(QStringLiteral("support.log")) || has(databaseFileName) || has(QStringLiteral("db-key-*.txt")));
}

} // namespace

LogDatabaseViewer::Private::Private() : ui(std::make_unique<Ui::LogDatabaseViewer>()) {}

// Defined here because the private header only declares the Ui class, and unique_ptr needs the
// complete type to delete it.
LogDatabaseViewer::Private::~Private() = default;

bool LogDatabaseViewer::Private::removeDir(const QString& path)
{
    return SupportReportZip::removeTree(path);
}

LogDatabaseViewer::LogDatabaseViewer(ReportViewerHost* host, QWidget* parent)
    : QWidget(parent), d(std::make_unique<Private>())
{
    d->host = host;
    d->ui->setupUi(this);
    // The intro page stays up, and drops stay accepted, until openDirectory has succeeded.
    d->ui->stackedWidget->setCurrentWidget(d->ui->introPage);
    setAcceptDrops(true);
    connect(d->ui->webLogButton, &QPushButton::clicked, this, &LogDatabaseViewer::onWebLogClicked);
    connect(d->ui->sipLogButton, &QPushButton::clicked, this, &LogDatabaseViewer::onSipLogClicked);
    connect(d->ui->cnLogButton, &QPushButton::clicked, this, &LogDatabaseViewer::onChangeNotificationLogClicked);
    connect(d->ui->databaseViewerButton, &QPushButton::clicked, this, &LogDatabaseViewer::onDatabaseViewerClicked);
    connect(d->ui->openInExplorerButton, &QPushButton::clicked, this, &LogDatabaseViewer::onOpenInExplorer);
    connect(d->ui->decryptDatabaseButton, &QPushButton::clicked, this, &LogDatabaseViewer::onDecryptDatabaseClicked);
}

LogDatabaseViewer::~LogDatabaseViewer()
{
    // Closed without the quit (the program ending otherwise): the unpacked
    // report still goes.
    forgetUnpackedFolder();
}

void LogDatabaseViewer::setNewTopLevelWindowObserver(NewTopLevelWindowObserver* observer)
{
    d->observer = observer;
}

QString LogDatabaseViewer::dbKey() const
{
    return d->dbKey;
}

QString LogDatabaseViewer::dbPath() const
{
    return d->dbPath;
}

QString LogDatabaseViewer::settingsFilePath() const
{
    return d->settingsFilePath;
}

QString LogDatabaseViewer::reportFolder() const
{
    return d->folder;
}

KivoUser LogDatabaseViewer::me() const
{
    return d->me;
}

// The viewer keeps ownership. The pointer is null before the first click on the button and again
// once onQuitClicked has run, so callers should not hold on to it; the same goes for the three
// getters below.
QWidget* LogDatabaseViewer::webLogViewer() const
{
    return d->webLogViewer.get();
}

QWidget* LogDatabaseViewer::changeNotificationLogViewer() const
{
    return d->cnLogViewer.get();
}

QWidget* LogDatabaseViewer::sipLogViewer() const
{
    return d->sipLogViewer.get();
}

QWidget* LogDatabaseViewer::databaseViewer() const
{
    return d->databaseViewer.get();
}

bool LogDatabaseViewer::isKivoDesktopBugReportZip(const QString& zipPath)
{
    QStringList names;
    // A zip whose entry names cannot be read counts as no report.
    return SupportReportZip::entryNames(zipPath, &names) && looksLikeReport(names);
}

bool LogDatabaseViewer::isKivoDesktopBugReportDir(const QString& folderPath)
{
    return looksLikeReport(QDir(folderPath).entryList(QDir::Files | QDir::Hidden | QDir::System));
}

QStringList LogDatabaseViewer::keyFileNames(const QString& folderPath)
{
    const QDir folder(folderPath);
    QStringList names;
    // These two fixed names are tested one by one to keep their order ahead of the pattern's
    // matches. Neither matches "db-key-*.txt", so no name is listed twice.
    for (const QString& own : {QFileInfo(databaseFileName).baseName() + QStringLiteral("-db-key.txt"),
                               QStringLiteral("db-key.txt")}) {
        if (QFileInfo(folder.filePath(own)).isFile())
            names << own;
    }
    return names + folder.entryList({QStringLiteral("db-key-*.txt")}, QDir::Files);
}

QString LogDatabaseViewer::keyFromText(const QString& text)
{
    // The capture runs up to the next single quote. Text without the statement gives an empty
    // string, which openDirectory takes as the sign to try the next key file.
    static const QRegularExpression pragma(QStringLiteral("PRAGMA KEY = \"x'([^']+)'\""));
    return pragma.match(text).captured(1);
}

bool LogDatabaseViewer::openFileOrDirectory(QString path)
{
    // The folder of an earlier zip goes first, because unpackZip records the new one in the same
    // field and the old path would be lost.
    forgetUnpackedFolder();
    const QFileInfo file(path);
    bool unpacked = false;
    // The suffix is compared with case. A file that fails one of these tests, such as a zip
    // without the report's entries or a single log file, falls to the branch below, and the folder
    // it lies in is opened.
    if (file.isFile() && file.suffix() == QLatin1String("zip") && isKivoDesktopBugReportZip(path)) {
        QString folder;
        if (!unpackZip(path, &folder)) {
            ModalLoop::message(QMessageBox::Warning, this, windowTitle(), QStringLiteral("Cannot extract zip file:\n") + path);
            return false;
        }
        path = folder;
        unpacked = true;
    } else if (file.isFile()) {
        path = file.absolutePath();
    }
    if (openDirectory(path))
        return true;
    // A report that did not open leaves nothing behind.
    if (unpacked)
        forgetUnpackedFolder();
    return false;
}

bool LogDatabaseViewer::unpackZip(const QString& zipPath, QString* folder)
{
    QString parent = platform::processTempDirPath();
    if (parent.isEmpty())
        return false;
    // The base name ends at the first dot: "report.v2.zip" gives "report", while a file named just
    // ".zip" gives nothing and needs the fallback.
    QString name = QFileInfo(zipPath).baseName();
    if (name.isEmpty())
        name = QStringLiteral("report");
    *folder = SupportReportZip::createFolder(parent, name);
    if (folder->isEmpty())
        return false;
    // Recorded before the extraction starts, so that a failure halfway still has its partly filled
    // folder removed.
    d->unpackedFolder = *folder;
    QString error;
    if (SupportReportZip::extract(zipPath, *folder, &error))
        return true;
    // The caller's folder string keeps the path of the deleted folder, so it is only of use when
    // this method returns true.
    forgetUnpackedFolder();
    return false;
}

void LogDatabaseViewer::forgetUnpackedFolder()
{
    if (d->unpackedFolder.isEmpty())
        return;
    if (!Private::removeDir(d->unpackedFolder))
        QLOG_WARN() << "The unpacked support report cannot be removed:" << d->unpackedFolder;
    // Cleared even when the removal failed: the warning is logged once and later calls do nothing.
    d->unpackedFolder.clear();
}

bool LogDatabaseViewer::openDirectory(const QString& path)
{
    // The folder, key and paths are set as the steps proceed, so after a failure they describe the
    // attempt. The user, the id given to the DAO and the page change only once the database is
    // open.
    d->folder = path;
    d->dbKey.clear();
    // The first file that yields a key wins; one that cannot be opened or holds no key is passed
    // over. If none yields a key, it stays empty and is handed to the host like that.
    for (const QString& name : keyFileNames(path)) {
        QFile keyFile(QDir(path).filePath(name));
        if (!keyFile.open(QIODevice::ReadOnly))
            continue;
        d->dbKey = keyFromText(QString::fromUtf8(keyFile.readAll()));
        if (!d->dbKey.isEmpty())
            break;
    }

    d->settingsFilePath.clear();
    if (QFileInfo(QDir(path).filePath(settingsFileName)).isFile())
        d->settingsFilePath = QDir(path).filePath(settingsFileName);
    if (d->settingsFilePath.isEmpty()) {
        ModalLoop::message(QMessageBox::Warning, this, windowTitle(),
                             QStringLiteral("This does not look like logs with database from desktop app"));
        return false;
    }
    // The part before the slash is the section of the INI file. A missing entry reads as an empty
    // string and does not stop the open.
    const QSettings settings(d->settingsFilePath, QSettings::IniFormat);
    const QString kivoId =
        settings.value(QStringLiteral("KivoApplication/lastNetworkLoginKivoId")).toString();
    const QString email = settings.value(QStringLiteral("KivoApplication/lastNetworkLoginEmail")).toString();

    d->dbPath = path + QLatin1Char('/') + databaseFileName;
    QString error;
    // Without a host the open fails as well, and the message box then has no error text to show.
    if (!d->host || !d->host->openExternalDatabase(kivoId, d->dbPath, d->dbKey, &error)) {
        ModalLoop::message(QMessageBox::Warning, this, QStringLiteral("riruDODEVAR Log Viewer"), error);
        return false;
    }
    d->me = KivoUser();
    d->me.kivoId = kivoId;
    d->me.email = email;
    KivoUserDao::setMyId(kivoId);
    d->ui->stackedWidget->setCurrentWidget(d->ui->contentPage);
    // An open report ends the drops, so another one cannot be dropped over it.
    setAcceptDrops(false);
    return true;
}

void LogDatabaseViewer::showNewWindow(QWidget* window)
{
    if (d->observer)
        d->observer->onNewTopLevelWindow(window);
}

void LogDatabaseViewer::onChangeNotificationLogClicked()
{
    if (!d->cnLogViewer) {
        // Made on the first click, and the observer hears of it only then, before the window is
        // shown. Later clicks bring the same window forward; the other tool windows work alike.
        d->cnLogViewer = std::make_unique<ChangeNotificationViewerWidget>();
        showNewWindow(d->cnLogViewer.get());
    }
    WidgetUtil::showActivateWindow(d->cnLogViewer.get());
}

void LogDatabaseViewer::onSipLogClicked()
{
    if (!d->sipLogViewer) {
        d->sipLogViewer = std::make_unique<SipLogViewerWidget>();
        showNewWindow(d->sipLogViewer.get());
    }
    WidgetUtil::showActivateWindow(d->sipLogViewer.get());
}

void LogDatabaseViewer::onWebLogClicked()
{
    if (!d->webLogViewer) {
        d->webLogViewer = std::make_unique<WebLogViewerWidget>();
        showNewWindow(d->webLogViewer.get());
    }
    WidgetUtil::showActivateWindow(d->webLogViewer.get());
}

void LogDatabaseViewer::onDatabaseViewerClicked()
{
    if (!d->databaseViewer) {
        d->databaseViewer = std::make_unique<DatabaseViewerWidget>();
        // The two-argument arg replaces both places in one pass, so a percent sign in the title or
        // the name is not taken for a place marker. The name is read through the default database
        // connection.
        d->databaseViewer->setWindowTitle(QStringLiteral("%1 (%2)").arg(
            d->databaseViewer->windowTitle(), KivoUserDao::me(QSqlDatabase::database()).displayName()));
        showNewWindow(d->databaseViewer.get());
    }
    WidgetUtil::showActivateWindow(d->databaseViewer.get());
}

void LogDatabaseViewer::onOpenInExplorer()
{
    if (d->host)
        d->host->openWithDefaultHandler(QUrl::fromLocalFile(d->folder));
}

void LogDatabaseViewer::onDecryptDatabaseClicked()
{
    // A second run writes fresh copies over the first ones. The copies are
    // the patient database in plain: a folder of the user's own.
    const QString output = d->folder + QStringLiteral("/decrypted");
    const QFileInfo existing(output);
    // isDir and exists follow a link, so the link itself is tested separately: a link to a folder
    // is not used, and a dangling one, for which exists is false, is refused too. mkdir runs only
    // when nothing has that name, and sets owner-only rights from the start.
    const bool usable = existing.isDir() && !existing.isSymLink();
    if (!usable && (existing.exists() || existing.isSymLink() ||
                    ::mkdir(QFile::encodeName(output).constData(), 0700) != 0)) {
        ModalLoop::message(QMessageBox::Warning, this, windowTitle(), QStringLiteral("Cannot create directory: ") + output);
        return;
    }
    int written = 0;
    for (const QString& name : {databaseFileName, logDatabaseFileName}) {
        const QString source = d->folder + QLatin1Char('/') + name;
        // A report may hold just one of the two databases; the missing one is passed over without
        // a message.
        if (!QFileInfo::exists(source))
            continue;
        const QString error = Database::decryptDatabaseToPlaintext(source, d->dbKey, output + QLatin1Char('/') + name);
        if (!error.isEmpty()) {
            ModalLoop::message(QMessageBox::Warning, this, windowTitle(),
                                 QStringLiteral("Cannot decrypt ") + source + QStringLiteral(":\n") + error);
            // One database that fails does not keep the other from being written.
            continue;
        }
        QFile::setPermissions(output + QLatin1Char('/') + name, QFile::ReadOwner | QFile::WriteOwner);
        ++written;
    }
    // One copy is enough to show the folder: with log.db absent and kivo.db written, the count is
    // 1 and it opens.
    if (written > 0 && d->host)
        d->host->openWithDefaultHandler(QUrl::fromLocalFile(output));
}

void LogDatabaseViewer::onQuitClicked()
{
    if (d->quitting)
        return;
    // Set before anything else, because close() below comes back through closeEvent, which would
    // otherwise queue a second quit. It is not reset, so the sequence runs once.
    d->quitting = true;
    // The tool windows go before the database they read from is closed, and the unpacked files
    // only after the host has let go of the session. The host's quit comes last, when the window
    // is closed.
    d->webLogViewer.reset();
    d->cnLogViewer.reset();
    d->sipLogViewer.reset();
    d->databaseViewer.reset();
    if (d->host) {
        // The session keeps a database it did not sign in with open until
        // the process ends; the report's files go below.
        d->host->closeExternalDatabase();
        d->host->quitSession();
    }
    forgetUnpackedFolder();
    close();
    if (d->host)
        d->host->quit();
}

void LogDatabaseViewer::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (d->quitting)
        return;
    // The tool windows and the session go from the top of the event loop,
    // never from inside the close.
    NestedLoop::whenAtTop(this, [this] { onQuitClicked(); });
}

void LogDatabaseViewer::dragEnterEvent(QDragEnterEvent* event)
{
    // Only a drag that yields a path is accepted; refusing it here means no drop event follows.
    if (!DragAndDropUtil::pathFromMimeData(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void LogDatabaseViewer::dropEvent(QDropEvent* event)
{
    // Taken out now and copied into the queued call, since the mime data belongs to the drag and
    // may be gone when that call runs.
    const QString path = DragAndDropUtil::pathFromMimeData(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // Opened from the top of the event loop: the drag source waits for
    // this event's return, and the open may ask questions.
    QMetaObject::invokeMethod(this, [this, path] { openFileOrDirectory(path); }, Qt::QueuedConnection);
}
