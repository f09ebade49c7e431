/*
 * Lets the user send a problem report or plain feedback, and can also send a report from a dialog
 * that is never shown. On Send, accept() checks the texts, may take a screenshot and calls
 * sendEmail(). A report then passes through building an archive, compressing it in the background,
 * uploading it and matching the web client's answer, each step starting the next. Members hold the
 * archive, the pending sequence numbers and the screenshot's path, so a retry can reuse a finished
 * zip and late answers can be dropped. Sources and mode must be set before the archive is built.
 */
#include "ui/settings/SupportEmailDialog.h"

#include "db/DatabaseScrub.h"
#include "db/DebugSqlQuery.h"
#include "debug/LogArchive.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "qslog/QsLog.h"
#include "ui_SupportEmailDialog.h"
#include "util/AppVersion.h"
#include "util/NestedLoop.h"
#include "util/platform/PrivateTempDir.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/NotificationHost.h"
#include "widget/PopupSheet.h"
#include "widget/WindowPlacement.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QMovie>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTemporaryFile>

#include <utility>

namespace {

// The settings a support engineer reads, each "group/key" with why; every
// other setting stays on the device: the user's addresses and the offline
// login, the device's identity, window places, and keys named after a user
// or a device.
struct SupportSetting
{
    // The full name as QSettings knows it, group included; it is compared and looked up as a
    // whole.
    const char* key;
    const char* reason;
};

// Adding a line here puts that setting's value into each report: settingsText() writes from this
// table, and supportSettingKeys() and isSettingShareable() answer from it too.
const SupportSetting supportSettings[] = {
    {"QsLog/loggingLevel", "how much the log says"},
    {"kxLogLevel", "how much the library's log says"},
    {"kxLogDatabaseEnabled", "whether the traffic logs are kept"},
    {"Settings/minimizeAfterLogin", "where the window goes after a sign-in"},
    {"Settings/scaleForHighDpi", "how the screen is scaled"},
    {"Settings/actionOnClose", "what closing the window does"},
    {"MainWindow/useAvatarAsWindowIcon", "what the window's icon shows"},
    {"MainWindow/enableDesktopNotifications", "whether the desktop shows notices"},
    {"NewMessagePopup/displayNotificationForSecsInterval", "how long a new message shows"},
    {"NewMessagePopup/showMessageTextInNotification", "whether a notice shows the text"},
    {"NewMessagePopup/repeatNotificationInMinutesInterval", "how often a notice comes back"},
    {"SoundManager/areSoundsEnabled", "whether sounds play"},
    {"SoundManager/volumeLevel", "how loud they play"},
    {"ChatWidget/sendKey", "which key sends"},
    {"ChatWidget/fontSizeIndex", "the conversation's font size"},
    {"ChatWidget/emoticonsEnabled", "whether emoji are drawn"},
    {"NetworkProxySettings/configType", "which proxy the connection takes"},
    {"NetworkProxySettings/autoDetect", "whether the proxy is found by itself"},
    {"NetworkProxySettings/hostName", "the proxy's address, for connection faults"},
    {"NetworkProxySettings/port", "the proxy's port"},
    {"WebService/ProductionServerUrl", "which service the program talks to"},
    {"WebService/StagingServerUrl", "which test service it may talk to"},
    {"KivoApplication/prevVersion", "the version that ran before"},
    {"KivoApplication/prevBuildVersion", "the build that ran before"},
    {"KivoApplication/update_tries", "how often an update was offered"},
    {"KivoApplication/update_version", "which update was offered"},
    {"KivoApplication/rememberMe", "whether the sign-in is remembered"},
    {"KivoApplication/allowRememberMe", "whether the service allows that"},
    {"KivoApplication/mla", "the sign-in attempts before a lock-out"},
    {"KivoApplication/lot", "how long a lock-out lasts"},
    {"KivoApplication/flac", "the failed sign-ins counted"},
    {"KivoApplication/loudt", "when a running lock-out ends"},
    // An id, no address: the report viewer opens the copied database as its user.
    {"KivoApplication/lastNetworkLoginKivoId", "whose database the report's copy is"},
};

// A value as one INI line's text: newlines and the INI's own marks escaped.
QString iniValue(const QVariant& value)
{
    QString text = value.type() == QVariant::DateTime ? value.toDateTime().toString(Qt::ISODateWithMs)
                                                       : value.toString();
    // Backslashes are doubled first. Done last, this step would also double the ones added for
    // newlines. In this order a newline becomes \n while the text C:\new becomes C:\\new, so the
    // two stay apart.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    // Quotes go around a value that holds a semicolon, comma or quote, or that starts or ends with
    // white space, which an INI reader could otherwise cut. So a,"b" is written as "a,\"b\"". The
    // backslashes added here come after the doubling above and stay single.
    if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text != text.trimmed())
        text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
    return text;
}

} // namespace

QStringList SupportEmailDialog::supportSettingKeys()
{
    QStringList keys;
    for (const SupportSetting& setting : supportSettings)
        keys << QLatin1String(setting.key);
    return keys;
}

// Compares the whole key, upper and lower case included; a key that merely shares a group with a
// listed one is not shareable.
bool SupportEmailDialog::isSettingShareable(const QString& key)
{
    for (const SupportSetting& setting : supportSettings)
        if (key == QLatin1String(setting.key))
            return true;
    return false;
}

// Writes the listed settings that are present as INI text. Both maps are sorted, so groups and
// keys come out in the same order whatever the order of the table.
QByteArray SupportEmailDialog::settingsText()
{
    const QSettings store;
    // By group, in the INI's shape; made in memory, never written to a file here.
    QMap<QString, QMap<QString, QString>> groups;
    for (const SupportSetting& setting : supportSettings) {
        const QString key = QLatin1String(setting.key);
        // A setting that was never stored is left out, so the reader can tell it from one stored
        // as empty.
        if (!store.contains(key))
            continue;
        // Splits at the last slash: SoundManager/volumeLevel gives the group SoundManager and the
        // name volumeLevel. For kxLogLevel there is no slash, the index is -1, the group becomes
        // General and mid(0) keeps the whole key.
        const int slash = key.lastIndexOf(QLatin1Char('/'));
        const QString group = slash < 0 ? QStringLiteral("General") : key.left(slash);
        groups[group].insert(key.mid(slash + 1), iniValue(store.value(key)));
    }
    QByteArray text;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        if (!text.isEmpty())
            text += '\n';
        text += '[' + group.key().toUtf8() + "]\n";
        for (auto value = group->cbegin(); value != group->cend(); ++value)
            text += value.key().toUtf8() + '=' + value->toUtf8() + '\n';
    }
    // With nothing stored the text is a bare General section, so the archive's settings entry is
    // not empty.
    return text.isEmpty() ? QByteArrayLiteral("[General]\n") : text;
}

// Decides what goes into a report, for the real archive and for the list shown in the form alike.
// It compresses nothing: the caller gets a new archive and owns it. attachedFiles() drops its copy
// at once, while setLogArchive() keeps one as a child of the dialog.
LogArchive* SupportEmailDialog::prepareRiruDodevarLogArchive(const LogArchiveParams& params)
{
    auto* archive = new LogArchive;
    const QString password =
        params.databasePassword.isEmpty() ? LogArchive::method1() : params.databasePassword;
    // Writes out buffered lines, so the log on disk holds what was logged up to now.
    QsLogging::Logger::flushInstance();

    // The crash and stack trace files are looked for beside the log, so without a log path they
    // are left out as well.
    if (!params.logPath.isEmpty()) {
        archive->addVersionedFiles(params.logPath, 3, QString());
        const QString folder = QFileInfo(params.logPath).path();
        // Marked for removal, not deleted here: deleteFilesToRemove() runs once the report has its
        // number, so a failed attempt leaves them in place for the next one.
        archive->addFileToRemove(folder + QLatin1Char('/') + QLatin1String(CrashReportFileName));
        archive->addFileToRemove(folder + QLatin1Char('/') + QLatin1String(StackTraceFileName));
    }
    for (const QString& path : params.files)
        archive->addFile(path, QString());
    for (const QString& path : params.filesToRemove)
        archive->addFileToRemove(path, QString());

    archive->addFile(QLatin1String(SettingsFileName), settingsText(), QString());

    archive->addFile(QLatin1String(VersionFileName), AppVersion::text().toUtf8(), QString());

    archive->setDecryptDatabase(true);
    // The key would open the user's own database file on the device, and
    // the encrypted file that goes in when an export fails, texts and all.
    archive->setKeyEntries(false);
    if (!params.databaseKey.isEmpty())
        archive->setDatabaseKey(params.databaseKey);
    // The pairs hold references, so they are good only as long as params is; the loop below ends
    // well before that.
    const std::pair<const QString&, const DatabaseScrub&> databases[] = {
        {params.databasePath, DatabaseScrub::mainDatabase()},
        {params.logDatabasePath, DatabaseScrub::logDatabase()},
    };
    for (const auto& [path, scrub] : databases) {
        if (path.isEmpty())
            continue;
        // Each database has its own scrub rules, so the path and its rules travel as a pair.
        // Without removeSensitiveContent the copy is added with no scrub at all.
        if (params.removeSensitiveContent)
            archive->addDatabaseFile(path, password, scrub);
        else
            archive->addDatabaseFile(path, password);
    }

    // The statistics entry exists only when figures were gathered; otherwise the archive has no
    // such file.
    if (DebugSqlQuery::hasPerformanceStats()) {
        archive->addFile(QLatin1String(StatisticsFileName),
                         DebugSqlQuery::performanceStatsToString(QStringLiteral(";")).toUtf8(), QString());
    }
    return archive;
}

// --- the dialog ---

namespace {

const char kivoTitle[] = "kivo";
const char busyAnimation[] = ":/gfx/utils/ajax-loader.gif";

} // namespace

// Sets up the form in a neutral state: the options hidden, no paths and no mode chosen. The
// setters and the two exec methods later show what applies. The connections are made before the
// default ticks are set, so a tick that changes a box already updates what depends on it.
SupportEmailDialog::SupportEmailDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::SupportEmailDialog>())
{
    ui->setupUi(this);
    // Shown by the mode that offers them (a report), and only then read.
    for (QWidget* option : std::initializer_list<QWidget*>{
             ui->screenshotCheckBox, ui->appScreenshotRadioButton, ui->screenScreenshotRadioButton,
             ui->logCheckBox, ui->attachDatabaseCheckBox, ui->attachHl7LogCheckBox,
             ui->attachLogDatabaseCheckBox})
        option->hide();
    ui->attachDatabaseCheckBox->setChecked(false);
    // A screenshot may show patients: never taken unless the user ticks it.
    ui->screenshotCheckBox->setChecked(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // accept() and reject() are this class's own versions: Send starts the sending and does not
    // close the dialog.
    connect(ui->sendPushButton, &QPushButton::clicked, this, &SupportEmailDialog::accept);
    connect(ui->cancelPushButton, &QPushButton::clicked, this, &SupportEmailDialog::reject);
    connect(ui->screenshotCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
        ui->appScreenshotRadioButton->setEnabled(checked);
        ui->screenScreenshotRadioButton->setEnabled(checked);
    });
    // Set by hand, because the screenshot box was unticked before the connection above existed and
    // so sent no signal to it.
    ui->appScreenshotRadioButton->setEnabled(false);
    ui->screenScreenshotRadioButton->setEnabled(false);
    // The one choice that keeps message texts and patient data in both copies.
    for (QCheckBox* database : {ui->attachDatabaseCheckBox, ui->attachLogDatabaseCheckBox})
        connect(database, &QCheckBox::toggled, this, &SupportEmailDialog::updateSensitiveContentOption);
    // The form names every file that goes, as the boxes now say.
    ui->attachedLabel->setWordWrap(true);
    // Plain text, so a file name with angle brackets is shown as it is and not read as markup.
    ui->attachedLabel->setTextFormat(Qt::PlainText);
    for (QCheckBox* box : {ui->attachDatabaseCheckBox, ui->attachLogDatabaseCheckBox,
                           ui->withoutSensitiveDatabaseContentCheckBox, ui->screenshotCheckBox})
        connect(box, &QCheckBox::toggled, this, &SupportEmailDialog::updateAttachedList);
    ui->withoutSensitiveDatabaseContentCheckBox->setChecked(true);
    // Testers get the cleared copies ready; texts, patients and the screen
    // still go only when ticked here.
    if (kx::Session::instance()->isTesterMode()) {
        ui->attachDatabaseCheckBox->setChecked(true);
        ui->attachLogDatabaseCheckBox->setChecked(true);
    }
    // Needed even when no box changed above. With no database path set yet it hides and disables
    // the option.
    updateSensitiveContentOption();
}

// Names what Send would attach. It fills the same parameters and runs the same builder as the real
// report, then asks the archive for its planned entries and throws it away. Each call therefore
// reads the settings and flushes the log again.
QStringList SupportEmailDialog::attachedFiles() const
{
    LogArchiveParams params;
    params.logPath = m_logPath;
    // A disabled box counts as ticked: it is disabled when no chosen database has a path, so there
    // is no choice to respect.
    params.removeSensitiveContent = ui->withoutSensitiveDatabaseContentCheckBox->isChecked() ||
                                    !ui->withoutSensitiveDatabaseContentCheckBox->isEnabled();
    if (ui->attachDatabaseCheckBox->isChecked())
        params.databasePath = m_databasePath;
    if (ui->attachLogDatabaseCheckBox->isChecked())
        params.logDatabasePath = m_logDatabasePath;
    // The key is passed on only when a database really goes in.
    if (!params.databasePath.isEmpty() || !params.logDatabasePath.isEmpty())
        params.databaseKey = m_encryptionKeyString;
    const std::unique_ptr<LogArchive> archive(prepareRiruDodevarLogArchive(params));
    QStringList names = archive->plannedEntries();
    // The picture is taken only after Send, so it has no file name yet and is listed in words.
    if (m_reportErrorMode && ui->screenshotCheckBox->isChecked())
        names << QStringLiteral("a screenshot");
    return names;
}

void SupportEmailDialog::updateAttachedList()
{
    ui->attachedLabel->setText(QStringLiteral("Attached: ") + attachedFiles().join(QStringLiteral(", ")));
}

// Visible and enabled follow different rules. The option appears in a report as soon as either
// database has a path, but can be changed only while a database with a path is ticked. With a main
// database path set and its box unticked, and no log database, the option is shown greyed.
void SupportEmailDialog::updateSensitiveContentOption()
{
    const bool databaseShown =
        m_reportErrorMode && (!m_databasePath.isEmpty() || !m_logDatabasePath.isEmpty());
    ui->withoutSensitiveDatabaseContentCheckBox->setVisible(databaseShown);
    ui->withoutSensitiveDatabaseContentCheckBox->setEnabled(
        (ui->attachDatabaseCheckBox->isChecked() && !m_databasePath.isEmpty()) ||
        (ui->attachLogDatabaseCheckBox->isChecked() && !m_logDatabasePath.isEmpty()));
}

// During an upload the archive is a child of the web client, so Qt's removal of this dialog's
// children would not reach it; it is deleted explicitly.
SupportEmailDialog::~SupportEmailDialog()
{
    // Destroying the archive waits for a compression still running.
    deleteLogArchive();
}

// Null is allowed: the dialog then has no client, feedback ends in a warning and upload() reports
// a failure.
void SupportEmailDialog::setWebClient(WebClient* webClient)
{
    // Cuts the old client's signals first; otherwise its answers would still arrive, and setting
    // the same client twice would deliver each one twice.
    if (m_webClient)
        disconnect(m_webClient, nullptr, this, nullptr);
    m_webClient = webClient;
    if (!webClient)
        return;
    // Queued: a box shown for a result runs its own loop, which must not
    // run inside the web client's signal.
    connect(webClient, &WebClient::reportErrorFinished, this, &SupportEmailDialog::onReportErrorFinished,
            Qt::QueuedConnection);
    connect(webClient, &WebClient::sendFeedbackFinished, this, &SupportEmailDialog::onSendFeedbackFinished,
            Qt::QueuedConnection);
    // Not forced into the queue like the two above, since it just changes the progress text and
    // opens no box.
    connect(webClient, &WebClient::attachmentProgress, this, &SupportEmailDialog::onAttachmentProgress);
}

void SupportEmailDialog::setFrom(const QString& from)
{
    ui->fromLineEdit->setText(from);
}

void SupportEmailDialog::setSubject(const QString& subject)
{
    ui->subjectLineEdit->setText(subject);
}

void SupportEmailDialog::setMessage(const QString& message)
{
    ui->messageTextEdit->setPlainText(message);
}

void SupportEmailDialog::setLogPath(const QString& path)
{
    m_logPath = path;
    updateAttachedList();
}

void SupportEmailDialog::setDatabasePath(const QString& path)
{
    m_databasePath = path;
    ui->attachDatabaseCheckBox->setVisible(!path.isEmpty());
    updateSensitiveContentOption();
    updateAttachedList();
}

void SupportEmailDialog::setLogDatabasePath(const QString& path)
{
    m_logDatabasePath = path;
    // Needs both a path and the report mode. setReportErrorMode() makes the same test, so path and
    // mode can be set in either order.
    ui->attachLogDatabaseCheckBox->setVisible(!path.isEmpty() && m_reportErrorMode);
    updateSensitiveContentOption();
    updateAttachedList();
}

void SupportEmailDialog::setEncryptionKeyString(const QString& key)
{
    m_encryptionKeyString = key;
}

void SupportEmailDialog::setSources(const Sources& sources)
{
    setLogPath(sources.logPath);
    setDatabasePath(sources.databasePath);
    setLogDatabasePath(sources.logDatabasePath);
    setEncryptionKeyString(sources.encryptionKeyString);
}

void SupportEmailDialog::setAttachDatabaseVisible(bool visible)
{
    ui->attachDatabaseCheckBox->setVisible(visible);
}

bool SupportEmailDialog::isAttachDatabaseChecked() const
{
    return ui->attachDatabaseCheckBox->isChecked();
}

// Switches the form between report and feedback. The mode also decides what accept() and
// sendEmail() do, so it must be set before anything is sent, as both exec methods and
// sendHiddenReport() do.
void SupportEmailDialog::setReportErrorMode(bool reportErrorMode)
{
    m_reportErrorMode = reportErrorMode;
    ui->attachLogDatabaseCheckBox->setVisible(reportErrorMode && !m_logDatabasePath.isEmpty());
    ui->attachDatabaseCheckBox->setVisible(reportErrorMode && !m_databasePath.isEmpty());
    for (QWidget* option : std::initializer_list<QWidget*>{
             ui->screenshotCheckBox, ui->appScreenshotRadioButton, ui->screenScreenshotRadioButton})
        option->setVisible(reportErrorMode);
    updateSensitiveContentOption();
    updateAttachedList();
}

int SupportEmailDialog::execReportErrorDialog()
{
    ui->fromLabel->hide();
    ui->fromLineEdit->hide();
    ui->logCheckBox->hide();
    ui->logCheckBox->setChecked(true);
    ui->attachedLabel->show();
    setReportErrorMode(true);
    updateAttachedList();
    return ModalLoop::exec(this);
}

// Opens the same form without its report options. The list of attachments is hidden too, because
// sendFeedback() is given the subject and the message and no files.
int SupportEmailDialog::execFeedbackDialog()
{
    ui->fromLabel->hide();
    ui->fromLineEdit->hide();
    ui->logCheckBox->hide();
    ui->logCheckBox->setChecked(false);
    ui->attachedLabel->hide();
    ui->screenshotCheckBox->setChecked(false);
    setReportErrorMode(false);
    return ModalLoop::exec(this);
}

// Does not ask whether the box is enabled: accept() calls this after enterProgressState() has
// disabled the whole dialog, and the answer would then be no each time.
bool SupportEmailDialog::screenshotChosen() const
{
    // A box the user cannot see is no choice of the user's.
    return m_reportErrorMode && isVisible() && ui->screenshotCheckBox->isVisible() &&
           ui->screenshotCheckBox->isChecked();
}

// Starts the sending and leaves the dialog open. It closes later, when the result handlers call
// QDialog::accept() after a success; after a failure it stays open with its texts for another try.
void SupportEmailDialog::accept()
{
    // A text of nothing but spaces counts as empty, and sendEmail() trims both texts again before
    // they go out.
    if (ui->subjectLineEdit->text().trimmed().isEmpty()) {
        showWarning(QLatin1String(kivoTitle), QStringLiteral("Subject is required"), QString());
        return;
    }
    if (ui->messageTextEdit->toPlainText().trimmed().isEmpty()) {
        showWarning(QLatin1String(kivoTitle), QStringLiteral("Message is required"), QString());
        return;
    }
    enterProgressState();
    if (m_reportErrorMode) {
        // Drops the picture of an earlier attempt, so that unticking the box leaves no path behind
        // for the new archive to pick up.
        deletePreviousScreenshot();
        if (screenshotChosen()) {
            // Null tells takeScreenshot() to take the screen. For a picture of the program the
            // host's activation window is asked for first, then the window that owns this dialog.
            QWidget* window = nullptr;
            if (ui->appScreenshotRadioButton->isChecked()) {
                if (auto* host = dynamic_cast<NotificationHost*>(QCoreApplication::instance()))
                    window = host->activationWindow();
                if (!window)
                    window = WindowPlacement::ownerWindow(this);
            }
            // takeScreenshot() can process events, and one of them may destroy this dialog. The
            // guard is tested before any member is touched again.
            const QPointer<SupportEmailDialog> self(this);
            takeScreenshot(window);
            // A logout, lock or quit during the redraw closed the dialog:
            // nothing is sent for a session that is ending.
            if (!self || !isVisible())
                return;
        }
    }
    sendEmail();
}

// Feedback goes straight to the web client; a report first goes through the archive. In both cases
// the result arrives later, in the matching finished slot.
bool SupportEmailDialog::sendEmail()
{
    const QString subject = ui->subjectLineEdit->text().trimmed();
    const QString message = ui->messageTextEdit->toPlainText().trimmed();
    if (m_reportErrorMode)
        return sendErrorReport(subject, message, ui->attachDatabaseCheckBox->isChecked(),
                               ui->attachLogDatabaseCheckBox->isChecked());
    if (!m_webClient) {
        // Left before the warning opens, since the box belongs to this dialog, which is disabled
        // until then.
        exitProgressState();
        showWarning(QLatin1String(kivoTitle),
                    QStringLiteral("An error occurred while sending the feedback. Please try again later"),
                    QString());
        return true;
    }
    // Kept to recognise the answer; zero means that no feedback is on its way.
    m_pendingFeedback = m_webClient->sendFeedback(subject, message);
    return true;
}

bool SupportEmailDialog::sendErrorReport(const QString& subject, const QString& message, bool attachDatabase,
                                         bool attachLogDatabase)
{
    // A retry sends the same zip only when it carries what the boxes now say:
    // a withdrawn tick takes its content out.
    const ArchiveChoice choice{attachDatabase, attachLogDatabase, removesSensitiveContent(),
                               !m_screenshotPath.isEmpty()};
    // After a refused upload the finished zip is still here. Sending again with the same ticks
    // reuses it; unticking the log database, for instance, makes the choices differ and a new
    // archive is built.
    if (!m_logArchive || choice != m_archiveChoice) {
        setLogArchive(prepareLogArchive(attachDatabase, attachLogDatabase));
        m_archiveChoice = choice;
    }
    return sendErrorReport(subject, message, m_logArchive);
}

// True unless the user can see the box, can change it and has left it unticked.
bool SupportEmailDialog::removesSensitiveContent() const
{
    // Kept only when the user sees the box unticked: never in a dialog nobody
    // sees (the service's request for logs). The dialog itself is disabled
    // while it sends.
    const QCheckBox* box = ui->withoutSensitiveDatabaseContentCheckBox;
    // isEnabledTo(this) leaves the dialog's own disabled state out of account. Plain isEnabled()
    // would be false during sending, and the user's unticked box would be ignored.
    return !(isVisible() && box->isVisible() && box->isEnabledTo(this) && !box->isChecked());
}

// Takes over the given archive and gets it ready for upload. The subject and message are stored
// because upload() may run much later, when the worker is done. A null archive takes the failure
// path, and one that is already compressed skips straight to the upload.
bool SupportEmailDialog::sendErrorReport(const QString& subject, const QString& message, LogArchive* archive)
{
    m_reportSubject = subject;
    m_reportMessage = message;
    setLogArchive(archive);
    if (!m_logArchive) {
        onLogArchiveCompressionFinished(false);
        return true;
    }
    if (m_logArchive->isCompressed()) {
        onLogArchiveCompressionFinished(true);
        return true;
    }
    // The files to remove go only once support has the report.
    m_logArchive->setDeleteFilesAfterCompress(false);
    // Set before the worker starts, so that reject() knows it must leave the archive alone until
    // the worker has finished.
    m_compressing = true;
    m_logArchive->compressAsync();
    return true;
}

LogArchive* SupportEmailDialog::prepareLogArchive(bool attachDatabase, bool attachLogDatabase)
{
    return prepareRiruDodevarLogArchive(attachDatabase, removesSensitiveContent(), attachLogDatabase);
}

// Turns the ticks into parameters for the static builder. A path is passed only for a ticked
// database, and the key only when at least one is ticked.
LogArchive* SupportEmailDialog::prepareRiruDodevarLogArchive(bool attachDatabase, bool removeSensitiveContent,
                                                             bool attachLogDatabase)
{
    LogArchiveParams params;
    params.logPath = m_logPath;
    params.removeSensitiveContent = removeSensitiveContent;
    if (attachDatabase)
        params.databasePath = m_databasePath;
    if (attachLogDatabase)
        params.logDatabasePath = m_logDatabasePath;
    if (attachDatabase || attachLogDatabase)
        params.databaseKey = m_encryptionKeyString;
    // accept() fills this path before sending when a picture was wanted and could be saved; an
    // empty path means the report has none.
    if (!m_screenshotPath.isEmpty())
        params.filesToRemove << m_screenshotPath;
    return prepareRiruDodevarLogArchive(params);
}

// Replaces the current archive and becomes the owner of the new one. Null simply drops what was
// there.
void SupportEmailDialog::setLogArchive(LogArchive* archive)
{
    // sendErrorReport() passes m_logArchive itself back in here. Without this test the next step
    // would delete the very archive about to be sent.
    if (archive == m_logArchive)
        return;
    deleteLogArchive();
    m_logArchive = archive;
    if (!archive)
        return;
    archive->setParent(this);
    // Repeated here because a caller may hand sendErrorReport() an archive that the builder above
    // did not make.
    archive->setDecryptDatabase(true);
    // Queued: the upload, or a box, must not start inside the archive's own slot.
    connect(archive, &LogArchive::compressionFinished, this, &SupportEmailDialog::onLogArchiveCompressionFinished,
            Qt::QueuedConnection);
}

void SupportEmailDialog::deleteLogArchive()
{
    // Its destructor waits for a compression that still runs: the worker
    // never writes into freed memory.
    delete m_logArchive.data();
    m_logArchive = nullptr;
    m_compressing = false;
}

// Reached from the worker through the event queue, or directly from sendErrorReport() when there
// is nothing left to compress. It ends in one of three ways: the archive is dropped because the
// dialog was closed, the failure is reported, or the upload begins.
void SupportEmailDialog::onLogArchiveCompressionFinished(bool ok)
{
    m_compressing = false;
    // In the archive now, or the archive failed: either way no longer needed.
    deletePreviousScreenshot();
    // The user cancelled while the worker was busy, so nothing is sent. The flag is cleared so
    // that it does not swallow a later report from the same dialog.
    if (m_closedWhileCompressing) {
        m_closedWhileCompressing = false;
        deleteLogArchive();
        return;
    }
    // Noted now, because the archive is deleted as soon as the report is accepted.
    if (ok && m_logArchive)
        m_sentFiles = m_logArchive->entries();
    if (!ok) {
        QLOG_ERROR() << "The support archive could not be made";
        exitProgressState();
        if (isVisible())
            showWarning(windowTitle(),
                        QStringLiteral("An error occurred while collecting information for report"),
                        QString());
        // An empty number means failure. A hidden dialog shows no box, and this signal is also
        // what gets it deleted.
        emit reportEnded(QString());
        return;
    }
    upload();
}

// Hands the zip to the web client. A missing client, a missing archive and a client that refuses
// to start all count as not started.
void SupportEmailDialog::upload()
{
    setProgressText(QStringLiteral("Sending..."));
    // A new id for each attempt lets onAttachmentProgress() ignore progress that belongs to an
    // earlier upload.
    ++m_requestId;
    int sequence = 0;
    const bool started = m_webClient && m_logArchive &&
                         m_webClient->sendErrorReport(m_reportSubject, m_reportMessage, m_logArchive->filePath(),
                                                      m_requestId, &sequence);
    if (!started) {
        // A zip that cannot be read is no report to retry: the next Send builds it anew.
        deleteLogArchive();
        reportFailed(QStringLiteral("The report could not be sent: the collected information cannot be "
                                    "read. Please try again"),
                     QStringLiteral("support archive unreadable"));
        return;
    }
    // Nonzero from here until an answer or a cancel; this is what onReportErrorFinished() compares
    // with.
    m_pendingReport = sequence;
    // The archive belongs to the web client while it is being sent. A refused report brings it
    // back to this dialog in onReportErrorFinished().
    m_logArchive->setParent(m_webClient);
}

void SupportEmailDialog::onAttachmentProgress(qlonglong bytesTransferred, qlonglong bytesTotal, int id)
{
    // Ignores other uploads, progress after the report has ended, and a total of zero or less,
    // which would make the division meaningless.
    if (id != m_requestId || bytesTotal <= 0 || m_pendingReport == 0)
        return;
    // Computed in double, as whole numbers would give 0 until the very end. 512 of 2048 bytes
    // gives 25, and 2 of 3 gives 66 because the fraction is dropped. The limit keeps the text at
    // 100 if more bytes are counted than announced.
    const int percent = qMin(100, int(double(bytesTransferred) / double(bytesTotal) * 100.0));
    setProgressText(QStringLiteral("Sending %1%").arg(percent));
}

void SupportEmailDialog::onReportErrorFinished(const QString& incidentNumber, int requestSequence)
{
    // Zero has to be refused separately: m_pendingReport is zero when nothing is pending, so a
    // zero answer would match it. reject() resets the number, which makes the late answer to a
    // cancelled report end here.
    if (requestSequence == 0 || requestSequence != m_pendingReport)
        return;
    m_pendingReport = 0;
    // No number means that the report was not accepted. The archive returns to this dialog and is
    // kept for the next Send.
    if (incidentNumber.isEmpty()) {
        if (m_logArchive)
            m_logArchive->setParent(this);
        reportFailed(QStringLiteral("An error occurred while sending the report. Please try again later"),
                     QStringLiteral("report not accepted"));
        return;
    }
    exitProgressState();
    // Before the archive is deleted, because the archive holds the list of files to remove.
    if (m_logArchive)
        m_logArchive->deleteFilesToRemove();
    deleteLogArchive();
    QLOG_SUPPO() << "Support report sent, report number:" << incidentNumber;
    // Sent before the box opens, so listeners do not wait for the user to close it.
    emit reportEnded(incidentNumber);
    if (isVisible()) {
        showInformation(QStringLiteral("Error reported\nReport #") + incidentNumber,
                        QStringLiteral("report sent"));
        // The base class's version, which closes the dialog; this class's accept() would start
        // sending again.
        QDialog::accept();
    }
}

// Common end of a report that failed in or after the upload. The form is enabled again before the
// warning, and reportEnded comes last with an empty number, even when the dialog is hidden and
// shows nothing.
void SupportEmailDialog::reportFailed(const QString& warning, const QString& logDescription)
{
    exitProgressState();
    if (isVisible())
        showWarning(QLatin1String(kivoTitle), warning, logDescription);
    emit reportEnded(QString());
}

// An empty error text means success and closes the dialog; otherwise the form stays open with its
// texts. Answers with another sequence number, or with none pending, are ignored as for reports.
void SupportEmailDialog::onSendFeedbackFinished(const QString& errorMsg, int requestSequence)
{
    if (requestSequence == 0 || requestSequence != m_pendingFeedback)
        return;
    m_pendingFeedback = 0;
    exitProgressState();
    if (!errorMsg.isEmpty()) {
        showWarning(QLatin1String(kivoTitle),
                    QStringLiteral("An error occurred while sending the feedback. Please try again later\nError: ") +
                        errorMsg,
                    QStringLiteral("feedback not accepted"));
        return;
    }
    showInformation(QStringLiteral("Your feedback has been sent. Thank you"), QString());
    QDialog::accept();
}

void SupportEmailDialog::reject()
{
    deletePreviousScreenshot();
    if (m_compressing) {
        // The worker still writes the archive: it goes when the worker is done
        // (or with this dialog, whose end waits for the worker).
        m_closedWhileCompressing = true;
    } else {
        deleteLogArchive();
    }
    // With both numbers at zero, an answer that still arrives matches nothing and is dropped.
    m_pendingReport = 0;
    m_pendingFeedback = 0;
    // Enables the form again, so the same dialog object does not come up disabled if it is run
    // once more.
    exitProgressState();
    QDialog::reject();
}

// Covers the form with a text and an animation and disables it, so a second click on Send is not
// possible. Both labels are made on first use and reused; their geometry is set on each call,
// since the dialog may have been resized in between.
void SupportEmailDialog::enterProgressState()
{
    if (!m_progressLabel) {
        m_progressLabel = new QLabel(this);
        m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
        // Its own colour: the dialog under it is disabled, which would grey it.
        m_progressLabel->setStyleSheet(QStringLiteral("font-size: %1px; color: #193D66").arg(24));
        m_progressLabel->setAlignment(Qt::AlignCenter);
        m_progressLabel->setAutoFillBackground(true);
    }
    if (!m_busyIndicator) {
        m_busyIndicator = new QLabel(this);
        m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
        m_busyIndicator->setAlignment(Qt::AlignCenter);
        m_busyIndicator->setMinimumHeight(28);
        m_busyMovie = new QMovie(QLatin1String(busyAnimation), QByteArray(), this);
        m_busyIndicator->setMovie(m_busyMovie);
        m_busyMovie->start();
    }
    m_progressLabel->setText(QStringLiteral("Collecting information..."));
    m_progressLabel->setGeometry(0, 0, width(), height());
    m_progressLabel->show();
    m_progressLabel->raise();
    // Placed just under the centred text: in a dialog 400 pixels high it starts at 229 and, being
    // 28 high, ends at 257. It is raised after the text label, which fills the whole dialog and
    // would otherwise hide it.
    m_busyIndicator->setGeometry(0, height() / 2 + 29, width(), m_busyIndicator->minimumHeight());
    m_busyIndicator->show();
    m_busyIndicator->raise();
    setEnabled(false);
    // Painted now: the first work (a screenshot) runs before the event loop does.
    repaint();
}

// Does nothing before the first enterProgressState(). A hidden report never enters that state, yet
// upload() still calls this.
void SupportEmailDialog::setProgressText(const QString& text)
{
    if (m_progressLabel)
        m_progressLabel->setText(text);
}

void SupportEmailDialog::exitProgressState()
{
    if (m_progressLabel)
        m_progressLabel->hide();
    if (m_busyIndicator)
        m_busyIndicator->hide();
    setEnabled(true);
}

// Asks isHidden(), not isVisible(): the label counts as shown once show() was called on it, even
// while the dialog itself is not on the screen.
bool SupportEmailDialog::isInProgress() const
{
    return m_progressLabel && !m_progressLabel->isHidden();
}

QString SupportEmailDialog::progressText() const
{
    return m_progressLabel ? m_progressLabel->text() : QString();
}

// Takes one window or, for null, a whole screen, and leaves the saved file's path in
// m_screenshotPath. The path is empty when saving failed.
void SupportEmailDialog::takeScreenshot(QWidget* window)
{
    QPixmap picture;
    if (window) {
        // grab() has the widget paint itself into the picture, so windows lying over it do not
        // show and nothing has to be moved away.
        picture = window->grab();
    } else if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QPoint position = pos();
        // Moved out of the picture, not hidden, because accept() reads isVisible() afterwards to
        // notice a dialog that was closed. A dialog of 500 by 400 goes to -1000, -800.
        move(-2 * width(), -2 * height());
        // The windows under this one draw themselves again; user input waits,
        // and so does an end of the session, until the picture is taken.
        {
            const NestedLoop redraw;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1000);
        }
        picture = screen->grabWindow(0);
        move(position);
    }
    deletePreviousScreenshot();
    m_screenshotPath = saveScreenshot(picture);
}

// Returns the path of the new file, or an empty string when there is no picture, no folder, or the
// writing fails; the report then goes without it.
QString SupportEmailDialog::saveScreenshot(const QPixmap& picture)
{
    const QString folder = platform::processTempDirPath();
    if (picture.isNull() || folder.isEmpty())
        return QString();
    // A fresh 0600 name in the user's private folder, never one others can guess or plant.
    QTemporaryFile file(folder + QStringLiteral("/kivo-screenshot-XXXXXX.jpg"));
    // The file must outlive this local object, because the archive reads it later. From here on
    // deletePreviousScreenshot() is responsible for it, and a failure below has to remove it by
    // hand.
    file.setAutoRemove(false);
    if (!file.open() || !picture.save(&file, "JPG")) {
        QLOG_WARN() << "The screenshot could not be saved; the report goes without it";
        file.remove();
        return QString();
    }
    return file.fileName();
}

// Called from several places whether or not there is a picture; an empty path does nothing.
// Clearing the path matters as much as removing the file, since the archive and the choice
// comparison read an empty path as no screenshot.
void SupportEmailDialog::deletePreviousScreenshot()
{
    if (m_screenshotPath.isEmpty())
        return;
    QFile::remove(m_screenshotPath);
    m_screenshotPath.clear();
}

void SupportEmailDialog::showInformation(const QString& text, const QString& logDescription)
{
    PopupSheet::execInformation(this, QLatin1String(kivoTitle), text, logDescription);
}

void SupportEmailDialog::showWarning(const QString& title, const QString& text, const QString& logDescription)
{
    PopupSheet::execWarning(this, title, text, logDescription);
}

QString SupportEmailDialog::pulledLogsNotice(const QString& incidentNumber, const QStringList& files)
{
    return QStringLiteral("Support asked for this program's logs. They were sent as report #") + incidentNumber +
           QStringLiteral("\nFiles sent: ") + files.join(QStringLiteral(", "));
}

// Sends a report without showing anything. As the dialog is never visible,
// removesSensitiveContent() is true and no box opens on success or failure. Subject and message
// skip the checks of accept(). The dialog deletes itself when the report has ended or the web
// client is gone, so the caller must not keep the pointer beyond that.
SupportEmailDialog* SupportEmailDialog::sendHiddenReport(WebClient* webClient, const QString& from,
                                                         const Sources& sources, const QString& subject,
                                                         bool attachDatabase, bool attachLogDatabase)
{
    auto* dialog = new SupportEmailDialog(nullptr);
    dialog->setFrom(from);
    dialog->setWebClient(webClient);
    dialog->setSources(sources);
    dialog->setReportErrorMode(true);
    // Until its report ended, or the session whose client it sends through.
    connect(dialog, &SupportEmailDialog::reportEnded, dialog, &QObject::deleteLater);
    if (webClient)
        connect(webClient, &QObject::destroyed, dialog, &QObject::deleteLater);
    dialog->sendErrorReport(subject, QString(), attachDatabase, attachLogDatabase);
    // Still valid even if the report failed at once: deleteLater() waits for the event loop.
    return dialog;
}
