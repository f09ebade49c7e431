// The application object's part in updates of the program and in the
// support and crash-report forms.
#include "application/KivoApplication.h"

#include "startup/NetworkMonitor.h"
#include "application/UpdateOffer.h"
#include "qslog/QsLog.h"
#include "db/LogDatabase.h"
#include "ui/settings/SupportEmailDialog.h"
#include "util/LogUtil.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"
#include "ui/LoginScreen.h"
#include "util/platform/ConnectivitySource.h"
#include "util/platform/DefaultHandler.h"
#include "util/platform/PrivateTempDir.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/WindowPlacement.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryFile>

// Takes an update from the server's offer to an installer handed to the desktop, and gathers what
// the support and crash-report forms send. An offer arrives with a login's user info or with an
// error's extra values; both ways store its addresses and version in members and ask through
// showNewUpgradeMessageBox. A chosen download waits in m_pendingUpdateUrl while a login runs and
// starts from onLoginStoppedForUpdate, otherwise from the event loop. The login screen holds the
// download's id, by which the finished and failed handlers know their own. The support entry
// points fill a SupportForm and pass it to one runner.
void KivoApplication::setDefaultHandler(std::unique_ptr<platform::DefaultHandler> handler)
{
    m_defaultHandler = std::move(handler);
}

// A handler must be set by now, as the pointer is used without a test. The result matters most to
// onUrlDownloaded, which quits only when the package was really handed over.
bool KivoApplication::openWithDefaultHandler(const QUrl& url)
{
    QString error;
    if (m_defaultHandler->open(url, &error))
        return true;
    // User info and query are cut from the logged address because those parts can carry
    // credentials or tokens.
    QLOG_ERROR() << "Cannot open" << url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << ":" << error;
    return false;
}

// The list follows the web client in use, so it is built anew for each offer. Without a client it
// is empty and names no server that a download could be matched with.
QStringList KivoApplication::trustedUpdateServers() const
{
    const WebClient* client = webClient();
    if (!client)
        return {};
    return {client->webServerUrl(), client->fileServerUrl(), client->applicationDownloadUrl()};
}

// Has to run before the prompt is built: showNewUpgradeMessageBox reads tries() and lastVersion(),
// and a count left from an older update would colour the new offer. A failure is only logged, and
// the offer goes on.
void KivoApplication::clearUpdateRegistryKeysIfApplicable(int version)
{
    if (!UpdateOffer::clearIfOlderThan(version))
        QLOG_ERROR() << "The failed tries of an older update stay counted: this offer of version" << version
                     << "may say that an update failed before";
}

// True means that the user took the update or the installer page. False covers no web client, no
// offer and a skipped one alike.
bool KivoApplication::offerUpdateAtLogin()
{
    const WebClient* client = webClient();
    if (!client)
        return false;
    const WebClientUserInfo& info = client->userInfo();
    clearUpdateRegistryKeysIfApplicable(info.currentVersion);
    // One address is enough for an offer: with only the installer's, canUpdate comes out false and
    // the prompt is built without a direct update.
    if (info.updateUrl.isEmpty() && info.installerUrl.isEmpty())
        return false;
    // Copied into members because they are needed long after the box: the installer address when a
    // button is chosen, the version when the finished download is counted as an attempt.
    m_updateUrl = info.updateUrl;
    m_installerUrl = info.installerUrl;
    m_releaseNotesUrl = info.releaseNotesUrl;
    m_updateVersion = info.currentVersion;
    return showNewUpgradeMessageBox(info.updateMessage, info.currentVersion, true) != 0;
}

void KivoApplication::offerRequiredUpdate(const QString& message, const QVariantMap& extra)
{
    bool ok = false;
    // Read by way of text, so a number and a string both work: 512 and "512" give 512. A missing
    // key or a text such as "5.1" fails to convert and leaves the version at 0.
    const int version = extra.value(QStringLiteral("current_version")).toString().toInt(&ok);
    m_updateUrl = extra.value(QStringLiteral("update_url")).toString();
    m_installerUrl = extra.value(QStringLiteral("installer_url")).toString();
    m_releaseNotesUrl = extra.value(QStringLiteral("release_notes_url")).toString();
    m_updateVersion = ok ? version : 0;
    clearUpdateRegistryKeysIfApplicable(m_updateVersion);
    // The message steps in only when error_msg is absent; a key that is present but empty gives an
    // empty text.
    const QString text = extra.value(QStringLiteral("error_msg"), message).toString();
    showNewUpgradeMessageBox(text, m_updateVersion, false);
}

// Returns 0 when nothing was taken (no login screen, or Skip), 1 when the update was chosen and
// its download is arranged, and 2 when the installer page was opened and the program is to quit.
// offerUpdateAtLogin treats 1 and 2 alike.
int KivoApplication::showNewUpgradeMessageBox(const QString& message, int version, bool allowSkip)
{
    if (!m_loginScreen)
        return 0;
    // No digest of the package comes with the offer: it is trusted only as
    // far as its transport proves where it came from.
    const bool canUpdate =
        !m_updateUrl.isEmpty() && UpdateOffer::isTrustedDownload(QUrl(m_updateUrl), trustedUpdateServers());
    if (!m_updateUrl.isEmpty() && !canUpdate)
        QLOG_WARN() << "Update URL refused (not https on a server of the service), offering the installer page:"
                    << QUrl(m_updateUrl).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    const UpdateOffer::Prompt prompt = UpdateOffer::prompt(message, m_releaseNotesUrl, canUpdate, UpdateOffer::tries(),
                                                           UpdateOffer::lastVersion(), version, allowSkip);
    // Runs parallel to prompt.buttons: the index that execChoice returns is used on that list, so
    // no entry may be left out or reordered here.
    QStringList texts;
    for (const UpdateOffer::Choice choice : prompt.buttons)
        texts << UpdateOffer::buttonText(choice);
    const int index = m_loginScreen->execChoice(prompt.text, prompt.richText, texts, allowSkip);
    // A negative index means that no button was chosen. It is tested before at(), which needs a
    // valid index, and counts as Skip even when allowSkip is false: the login dialog comes back,
    // not the update.
    const UpdateOffer::Choice choice = index >= 0 ? prompt.buttons.at(index) : UpdateOffer::Choice::Skip;
    // The box waited for the user; the window may have gone meanwhile.
    if (!m_loginScreen)
        return 0;
    m_loginScreen->setSpinnerVisible(false);
    switch (choice) {
    case UpdateOffer::Choice::Update:
        // The update page shows before the download starts: the download
        // follows from the event loop (and after the login that offered it).
        m_loginScreen->showUpdateDialog();
        downloadUpdateFile(m_updateUrl);
        return 1;
    case UpdateOffer::Choice::Reinstall: {
        // Without a page of its own the server's download page serves.
        QUrl page(m_installerUrl);
        if (!UpdateOffer::isWebPage(page) && webClient())
            page = QUrl(webClient()->applicationDownloadUrl());
        openWithDefaultHandler(page);
        if (m_session->state() == HeadlessSession::State::LoggingIn) {
            // The login that offered it ends like a logout, its server
            // session closed; the program quits when it has.
            m_afterLogout = 1;
            // Returning without quit() leaves the 1 in m_afterLogout for onLoginStoppedForUpdate,
            // which then calls quitLoops() in place of starting a download.
            return 2;
        }
        quit();
        return 2;
    }
    case UpdateOffer::Choice::Skip:
        break;
    }
    m_loginScreen->showLoginDialog();
    return 0;
}

bool KivoApplication::showUpgradeMessageBox(const QString& text, bool allowCancel)
{
    if (!m_loginScreen)
        return false;
    QStringList buttons{QStringLiteral("Upgrade")};
    if (allowCancel)
        buttons << QStringLiteral("Cancel");
    // Upgrade is put in first, so only index 0 agrees. Cancel is 1 and a box closed without a
    // choice is not 0 either, so both end here.
    if (m_loginScreen->execChoice(text, false, buttons, allowCancel) != 0)
        return false;
    // Comes before webClient() because the next line uses the client without a null test, and at
    // the login window there may be none yet.
    initializePerSessionObjects();
    openWithDefaultHandler(QUrl(webClient()->applicationDownloadUrl()));
    return true;
}

void KivoApplication::downloadUpdateFile(const QString& url)
{
    // The web client of the login that offered the update goes with that
    // login; the download runs on the one made after it.
    if (m_session->state() == HeadlessSession::State::LoggingIn) {
        // Only one address is kept: a later offer during the same login replaces it.
        // onLoginStoppedForUpdate takes it up.
        m_pendingUpdateUrl = url;
        return;
    }
    // The address is captured by value, since the caller's reference may be gone when the queued
    // call runs.
    QMetaObject::invokeMethod(this, [this, url] { startUpdateDownload(url); }, Qt::QueuedConnection);
}

void KivoApplication::onLoginStoppedForUpdate()
{
    // Set before both branches, so whatever runs next already sees a login that is over.
    m_loginState = LoggedOut;
    if (m_afterLogout == 1) {
        // Reinstall: the server's session is closed, nothing is downloaded.
        m_pendingUpdateUrl.clear();
        quitLoops();
        return;
    }
    initializePerSessionObjects();
    // Copied and cleared before the start, so that the next login stopped this way does not
    // download the same package again. It is empty when that login had put no download aside.
    const QString url = m_pendingUpdateUrl;
    m_pendingUpdateUrl.clear();
    if (!url.isEmpty())
        startUpdateDownload(url);
}

void KivoApplication::startUpdateDownload(const QString& url)
{
    initializePerSessionObjects();
    m_updateFile.reset(); // removes an earlier package
    const QString folder = platform::privateTempDirPath();
    // An empty folder and a file that cannot be opened both leave m_updateFile null, so the one
    // test below handles either failure.
    if (!folder.isEmpty()) {
        m_updateFile = std::make_unique<QTemporaryFile>(UpdateOffer::temporaryFileTemplate(folder, QUrl(url)));
        if (!m_updateFile->open())
            m_updateFile.reset();
    }
    if (!m_updateFile) {
        // The update page would wait for a download that never starts.
        QLOG_ERROR() << "Cannot create the temporary file for the update in" << folder;
        if (m_loginScreen) {
            m_loginScreen->showLoginDialog();
            m_loginScreen->showErrorMessage(QStringLiteral("Cannot download the update"));
        }
        return;
    }
    // The web client gets a path, not the file object. QTemporaryFile settles its unique name in
    // open(), which is why the file is opened before its name is asked for.
    const int id = webClient()->downloadUrl(url, m_updateFile->fileName(), ReplyLimits::Update);
    QLOG_SUPPO() << "Downloading the update into" << m_updateFile->fileName() << "download" << id;
    if (m_loginScreen)
        m_loginScreen->setUpdateDownloadId(id);
}

// Needed once for each web client: the connections end with the client object, and a second call
// on the same one would run every handler twice.
void KivoApplication::connectUpdateDownloads()
{
    WebClient* client = webClient();
    connect(client, &WebClient::urlDownloaded, this, &KivoApplication::onUrlDownloaded);
    connect(client, &WebClient::urlDownloadFailed, this, &KivoApplication::onUrlDownloadFailed);
    connect(client, &WebClient::downloadUrlProgress, this, [this](qlonglong done, qlonglong total, int id) {
        if (m_loginScreen)
            m_loginScreen->onDownloadUrlProgress(done, total, id);
    });
}

void KivoApplication::onUrlDownloaded(int sequenceNumber)
{
    // The client reports its other downloads here too, so the id must match the login screen's.
    // Zero stands for no download, as onUrlDownloadFailed sets it, and is refused before the
    // comparison could match it.
    if (!m_loginScreen || sequenceNumber == 0 || sequenceNumber != m_loginScreen->updateDownloadId() ||
        !m_updateFile)
        return;
    const QString path = m_updateFile->fileName();
    // The order counts. The path is read while the object exists, and automatic removal is
    // switched off before reset(), whose destructor would otherwise delete the package before the
    // desktop opens it. The reset also closes the file.
    m_updateFile->setAutoRemove(false);
    m_updateFile.reset();
    m_loginScreen->setUpdateLabel(QStringLiteral("Preparing for update..."));
    // Counted before the hand-over: an installer that fails leaves the same
    // version running, and the next offer says so.
    if (!UpdateOffer::countAttempt(m_updateVersion))
        QLOG_ERROR() << "This update attempt is not counted: should the installer fail, the next offer will "
                        "not say so";
    if (openWithDefaultHandler(QUrl::fromLocalFile(path))) {
        QLOG_SUPPO() << "The update package was handed to the desktop, quitting";
        quit();
        return;
    }
    m_loginScreen->showLoginDialog();
    m_loginScreen->showErrorMessage(QStringLiteral("Cannot execute the update"));
}

void KivoApplication::onUrlDownloadFailed(int sequenceNumber)
{
    if (!m_loginScreen || sequenceNumber == 0 || sequenceNumber != m_loginScreen->updateDownloadId() ||
        !m_updateFile)
        return;
    // The partial package, the file object and the id all go before the error box waits for the
    // user, so a repeated signal for this download is turned away by the test above.
    m_updateFile->remove();
    m_updateFile.reset();
    m_loginScreen->setUpdateDownloadId(0);
    m_loginScreen->execErrorMessage(QStringLiteral("Cannot download the update"));
    m_loginState = LoggedOut;
    // The login that offered the update has ended: the window for a new one.
    showSplashScreen(false, QString());
}

// Packs three parts into one number: "2.3.45" gives 20000 + 3000 + 45 = 23045. The numbers sort
// like the versions as long as the second part stays below 10 and the third below 1000. The
// pattern is not anchored, so text around the version does no harm; without a match the result is
// 0.
int KivoApplication::appVersionToInt(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(version);
    if (!match.hasMatch())
        return 0;
    return match.captured(1).toInt() * 10000 + match.captured(2).toInt() * 1000 + match.captured(3).toInt();
}

// --- support forms ---

void KivoApplication::setConnectivitySource(std::unique_ptr<platform::ConnectivitySource> source)
{
    // Deleting the old monitor also drops its connections, so the handler is not called twice. For
    // the same reason the new monitor has to be connected again below.
    delete m_networkMonitor;
    m_networkMonitor = new NetworkMonitor(std::move(source), NetworkMonitor::defaultPollIntervalMs, this);
    // The device's offline and online reactions follow the new monitor.
    connect(m_networkMonitor, &NetworkMonitor::internetConnectivityChanged, this,
            &KivoApplication::onInternetConnectivityChanged);
}

QString KivoApplication::supportSender() const
{
    const WebClient* client = webClient();
    if (!client)
        return QString();
    // Both values go in with one arg() call, so a "%2" inside a display name is kept as text and
    // not replaced by the user name.
    return QStringLiteral("%1 <%2>").arg(myUser().displayName(), client->credentials().userName);
}

// Without a runner the form is skipped with a warning, so callers need no test of their own.
void KivoApplication::runSupportForm(QWidget* parent, const SupportForm& form)
{
    if (!m_supportFormRunner) {
        QLOG_WARN() << "The support form is not available yet";
        return;
    }
    m_supportFormRunner(parent, form);
}

SupportEmailDialog::Sources KivoApplication::supportSources() const
{
    SupportEmailDialog::Sources sources;
    sources.logPath = m_logPath.isEmpty() ? LogUtil::logPath() : m_logPath;
    sources.databasePath = databasePath();
    // The log database and the key are added only along with a database path. The key string makes
    // the result sensitive: it must not be logged.
    if (!sources.databasePath.isEmpty()) {
        if (const LogDatabase* logDatabase = LogDatabase::instance())
            sources.logDatabasePath = logDatabase->path();
        sources.encryptionKeyString = encryptionKeyString();
    }
    return sources;
}

void KivoApplication::runSupportEmailDialog(QWidget* parent, const SupportForm& form)
{
    SupportEmailDialog::Sources sources;
    if (const KivoApplication* application = instance())
        sources = application->supportSources();
    // A path named by the form wins over the application's own; an empty one leaves the default in
    // place.
    if (!form.logPath.isEmpty())
        sources.logPath = form.logPath;
    // Over the window that asked, never its child: the login window's style
    // sheet would make the form's labels white on its light grey.
    SupportEmailDialog dialog(nullptr);
    dialog.setWebClient(form.webClient);
    dialog.setFrom(form.sender);
    dialog.setSubject(form.subject);
    dialog.setMessage(form.message);
    dialog.setSources(sources);
    WindowPlacement::placeOver(&dialog, parent);
    if (form.reportErrorMode) {
        dialog.execReportErrorDialog();
    } else {
        dialog.setReportErrorMode(false);
        ModalLoop::exec(&dialog);
    }
}

void KivoApplication::onLogsRequested(bool attachDatabase, bool attachLogDatabase)
{
    WebClient* client = webClient();
    // A client alone is not enough, since one also exists while a login or logout is under way;
    // the report goes only from a finished login.
    if (!client || m_loginState != LoggedIn)
        return;
    SupportEmailDialog* report =
        SupportEmailDialog::sendHiddenReport(client, client->credentials().userName, supportSources(),
                                             QLatin1String(SupportEmailDialog::PulledLogsSubject), attachDatabase,
                                             attachLogDatabase);
    // The service may ask without asking the user; the user is told
    // afterwards, with every file that went (the report is there until its
    // end's signal returned).
    connect(report, &SupportEmailDialog::reportEnded, this, [this, report](const QString& number) {
        // An empty number ends here without a notice, and so does a main window that closed while
        // the report was being sent.
        if (number.isEmpty() || !mainWindow())
            return;
        PopupSheet* notice = PopupSheet::infoPopup(
            mainWindow(), QStringLiteral("kivo"),
            SupportEmailDialog::pulledLogsNotice(number, report->sentFiles()),
            QStringLiteral("pulled logs sent"));
        notice->setObjectName(QStringLiteral("pulledLogsNotice"));
        // open() returns at once and nobody keeps the pointer, so the sheet has to delete itself
        // when closed.
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->open();
    });
}

void KivoApplication::onReportErrorRequested(const QString&, const QString&)
{
    // Only a monitor that reports no connection stops the report; without a monitor it goes ahead.
    if (m_networkMonitor && !m_networkMonitor->isConnectedToInternet()) {
        if (m_loginScreen)
            m_loginScreen->showErrorMessage(QStringLiteral("Please check your internet connection and try again."));
        QLOG_SUPPO() << "Sending report is prohibited because the there is no internet connection";
        return;
    }
    // The form needs a web client to send with, and this can be asked for at the login window,
    // where none may exist yet.
    initializePerSessionObjects();
    SupportForm form;
    form.webClient = webClient();
    form.logPath = m_logPath;
    form.databasePath = databasePath();
    form.reportErrorMode = true;
    runSupportForm(m_loginScreen ? m_loginScreen->window() : nullptr, form);
}

void KivoApplication::showSupportForm()
{
    SupportForm form;
    form.webClient = webClient();
    form.sender = supportSender();
    form.logPath = m_logPath;
    runSupportForm(mainWindow(), form);
}

void KivoApplication::promptAndShowCrashReportForm()
{
    const QMessageBox::StandardButton answer = ModalLoop::message(
        QMessageBox::Question, nullptr, QStringLiteral("riruDODEVAR"),
        QStringLiteral("riruDODEVAR has crashed before.\n"
                       "Do you want to send an automatic crash report to help fix the issue?"),
        QMessageBox::Yes | QMessageBox::No);
    // Closing the question counts as No, because only an explicit Yes goes on.
    if (answer != QMessageBox::Yes)
        return;
    SupportForm form;
    form.webClient = webClient();
    form.sender = supportSender();
    form.subject = QStringLiteral("Automatic crash report");
    form.message = QStringLiteral("(Optional) Please provide description how the application crashed");
    form.logPath = m_logPath;
    form.reportErrorMode = true;
    runSupportForm(mainWindow(), form);
}
