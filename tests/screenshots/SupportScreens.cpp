// Screens of the problem report and feedback dialog: its two forms, a
// warning of its own, the upload's progress, the service's answers (the
// local test service, in this process) and the screenshot a report takes of
// the whole screen.

#include "Screenshots.h"

#include "Fault.h"
#include "TestService.h"
#include "TrackerDouble.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "ui/settings/AssemblaCreateTicketDialog.h"
#include "ui/settings/SupportEmailDialog.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QSettings>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

using kivo::screenshots::Stage;

namespace {

// Both texts go through QLatin1String where they are used, so they have to stay within Latin-1.
const char supportSubject[] = "The roster stays empty";
const char supportMessage[] = "Since this morning the contact list shows nobody. Signing out and in again did not help.";

// The report dialog run modally, its Send pressed once it runs.
void supportSendAndRun(SupportEmailDialog& dialog)
{
    // execReportErrorDialog blocks, so the click is queued first and fires from the event loop the
    // dialog then runs. With the dialog as context object, a click still pending when it is
    // destroyed is dropped.
    QTimer::singleShot(0, &dialog,
                       [&] { dialog.findChild<QPushButton*>(QStringLiteral("sendPushButton"))->click(); });
    dialog.execReportErrorDialog();
}

// A report sent to the test service, the dialog grabbed over its window once
// `ready` holds; `fault` replaces the service's answer.
QImage supportReportState(Stage& stage, const std::optional<kivo::test::Fault>& fault,
                   const std::function<bool(SupportEmailDialog&, WebClient&)>& ready)
{
    kivo::test::TestService service;
    if (!service.start(kivo::test::TestService::Options()))
        return QImage();
    kivo::test::TrustedCertificateAuthority trust(service.caCertificate());
    // Added before the dialog runs, so it is in place when Send is pressed. Without a fault the
    // service gives its own answer.
    if (fault)
        service.addFault(QStringLiteral("report_incident"), *fault);
    WebClient client;
    client.setWebServerAddress(service.url());
    client.setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    client.setKivoId(QStringLiteral("u100"));
    QTemporaryDir logs;
    const QString logPath = logs.filePath(QStringLiteral("support.log"));
    QFile log(logPath);
    if (log.open(QIODevice::WriteOnly))
        log.write("A log line\n");
    // Closing flushes the buffered line to disk before the dialog is given the path.
    log.close();

    QWidget* window = stage.window(QSize(760, 600));
    // A stack object with a parent: it is destroyed on return, while the stage still holds the
    // window, and so leaves the window's children before the window could delete it. Declared
    // after the client, it also goes before the client it points to.
    SupportEmailDialog dialog(window);
    dialog.setWebClient(&client);
    dialog.setLogPath(logPath);
    dialog.setSubject(QLatin1String(supportSubject));
    dialog.setMessage(QLatin1String(supportMessage));
    // Blocks until the dialog has ended, which keeps the locals captured by reference alive
    // throughout. The image is null when `ready` never held.
    return stage.grabWhileModal(
        window,
        [&] { supportSendAndRun(dialog); },
        [&] { return ready(dialog, client); });
}

// A log with its older file in `folder`; the log's path.
QString supportLogs(const QTemporaryDir& folder)
{
    const QString logPath = folder.filePath(QStringLiteral("support.log"));
    // Writes two files, support.log and support.log.1. Each QFile closes, and so flushes, at the
    // end of its turn.
    for (const QString& path : {logPath, logPath + QStringLiteral(".1")}) {
        QFile log(path);
        if (log.open(QIODevice::WriteOnly))
            log.write("A log line\n");
    }
    return logPath;
}

// Looks for a sheet over the dialog itself, not over the stage's window. It holds only once the
// sheet's page is laid out, so a grab does not catch an empty sheet.
bool supportSheetShown(SupportEmailDialog& dialog)
{
    return kivo::screenshots::shownPopupSheet(&dialog) != nullptr;
}

} // namespace

// The form names every file the report will hold, as its boxes say.
KIVO_SCREENSHOT("support-report-dialog")
{
    QWidget* window = stage.window(QSize(760, 600));
    SupportEmailDialog dialog(window);
    QTemporaryDir logs;
    const QString logPath = supportLogs(logs);
    dialog.setLogPath(logPath);
    dialog.setEncryptionKeyString(QString(64, QLatin1Char('0')));
    dialog.setDatabasePath(QStringLiteral("/nonexistent/kivo.db"));
    dialog.setLogDatabasePath(QStringLiteral("/nonexistent/log.db"));
    dialog.setSubject(QLatin1String(supportSubject));
    dialog.setMessage(QLatin1String(supportMessage));
    // Nothing presses Send here; the form only has to be visible to be grabbed.
    return stage.grabWhileModal(
        window, [&] { dialog.execReportErrorDialog(); }, [&] { return dialog.isVisible(); });
}

// A tester's report: the cleared copies ready, the screen and the texts not.
KIVO_SCREENSHOT("support-report-dialog-tester")
{
    // The session is shared by the whole process, so the mode is on only while the dialog is
    // constructed. What the form takes from it must therefore be read in the constructor; by the
    // time the dialog runs, the mode is off again.
    kx::Session::instance()->setIsTesterMode(true);
    QWidget* window = stage.window(QSize(760, 600));
    SupportEmailDialog dialog(window);
    kx::Session::instance()->setIsTesterMode(false);
    QTemporaryDir logs;
    dialog.setLogPath(supportLogs(logs));
    dialog.setEncryptionKeyString(QString(64, QLatin1Char('0')));
    dialog.setDatabasePath(QStringLiteral("/nonexistent/kivo.db"));
    dialog.setLogDatabasePath(QStringLiteral("/nonexistent/log.db"));
    dialog.setSubject(QLatin1String(supportSubject));
    dialog.setMessage(QLatin1String(supportMessage));
    return stage.grabWhileModal(
        window, [&] { dialog.execReportErrorDialog(); }, [&] { return dialog.isVisible(); });
}

KIVO_SCREENSHOT("support-feedback-dialog")
{
    QWidget* window = stage.window(QSize(760, 600));
    SupportEmailDialog dialog(window);
    dialog.setSubject(QStringLiteral("Thank you"));
    return stage.grabWhileModal(
        window, [&] { dialog.execFeedbackDialog(); }, [&] { return dialog.isVisible(); });
}

// A subject of three spaces is not empty, yet counts as missing. The dialog gets no web client, so
// the sheet waited for is its own warning and not an answer from the service.
KIVO_SCREENSHOT("support-report-subject-required")
{
    QWidget* window = stage.window(QSize(760, 600));
    SupportEmailDialog dialog(window);
    dialog.setSubject(QStringLiteral("   "));
    return stage.grabWhileModal(
        window,
        [&] { supportSendAndRun(dialog); },
        [&] { return supportSheetShown(dialog); });
}

// The upload is stopped at a known point by sending the progress signal by hand, so the picture
// does not depend on how fast the upload runs.
KIVO_SCREENSHOT("support-report-sending")
{
    // The condition is checked repeatedly, and this flag lets the signal go out once. The first
    // check that finds a text starting with "Sending" reports 42 of 100 under the dialog's own
    // request id; the grab then waits for exactly "Sending 42%".
    bool told = false;
    return supportReportState(stage, kivo::test::Fault::hold(), [&](SupportEmailDialog& dialog, WebClient& client) {
        if (!told && dialog.progressText().startsWith(QStringLiteral("Sending"))) {
            told = true;
            emit client.attachmentProgress(42, 100, dialog.requestId());
        }
        return dialog.progressText() == QStringLiteral("Sending 42%");
    });
}

// No fault is set, so the sheet shows the service's own answer.
KIVO_SCREENSHOT("support-report-sent")
{
    return supportReportState(stage, std::nullopt, [](SupportEmailDialog& dialog, WebClient&) { return supportSheetShown(dialog); });
}

// Waits for a sheet just as the sent report does; only the error answer, code 105 with its text,
// makes the picture differ.
KIVO_SCREENSHOT("support-report-failed")
{
    return supportReportState(stage, kivo::test::Fault::jsonError(105, QStringLiteral("Try later")),
                       [](SupportEmailDialog& dialog, WebClient&) { return supportSheetShown(dialog); });
}

// The notice after the service's request for logs, naming what went.
KIVO_SCREENSHOT("support-pulled-logs-notice")
{
    QWidget* window = stage.window(QSize(760, 600));
    PopupSheet* notice = PopupSheet::infoPopup(
        window, QStringLiteral("kivo"),
        SupportEmailDialog::pulledLogsNotice(QStringLiteral("INC-1042"),
                                             {QStringLiteral("support.log"), QStringLiteral("support.log.1"),
                                              QStringLiteral("kivo.db"), QStringLiteral("log.db"),
                                              QStringLiteral("current_version.txt"), QStringLiteral("settings.txt")}));
    // Shown without a modal loop, so this screen waits, grabs, closes and deletes the notice
    // itself. The grab must come before the close.
    notice->show();
    stage.waitFor([&] { return kivo::screenshots::shownPopupSheet(window) != nullptr; });
    QImage shot = stage.grab(window);
    notice->close();
    delete notice;
    return shot;
}

// What a report attaches when the user asks for the whole screen: the
// dialog steps off the screen for the picture.
KIVO_SCREENSHOT("support-report-screenshot-of-the-screen")
{
    // The stage keeps this window, so the pointer is not needed. It stays on the screen as
    // something to see in the picture once the dialog is away.
    stage.window();
    QWidget* window = stage.window(QSize(420, 300));
    SupportEmailDialog dialog(window);
    dialog.show();
    stage.settle();
    dialog.takeScreenshot(nullptr);
    // QImage reads the file into memory here, so the file can be deleted on the next line. The
    // other order would give a null image.
    QImage picture(dialog.screenshotPath());
    dialog.deletePreviousScreenshot();
    return picture;
}

// The ticket dialog of support staff, over the loopback tracker.
namespace {

// A new ticket's form with the tracker's users; `addLogs` for an existing ticket.
QImage ticketDialogState(Stage& stage, bool addLogs, bool create)
{
    // The installer's values go to a system folder of this run's own home.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                       QDir::home().filePath(QStringLiteral(".config-system")));
    kivo::test::TrackerDouble tracker;
    if (!tracker.start())
        return QImage();
    kivo::test::TrustedCertificateAuthority trust(tracker.caCertificate());
    // Must follow the setPath call above, because a changed path does not reach QSettings objects
    // that already exist.
    tracker.writeInstallerValues();
    // Three names are added, and both waits below expect four entries in the reporter box. Another
    // name here means changing both counts.
    tracker.withState([](kivo::test::TrackerDouble::State& state) {
        for (const char* name : {"Ann Baker", "Triage Nurse", "Zed Porter"})
            state.users << QJsonObject{{QStringLiteral("id"), QStringLiteral("id-") + QLatin1String(name)},
                                       {QStringLiteral("name"), QLatin1String(name)}};
    });
    kx::Session::instance()->setProfile({"u100", "alice@example.test", "Alice", "Alice-pw-1"});
    WebClient client;
    QTemporaryDir logs;
    const QString logPath = logs.filePath(QStringLiteral("support.log"));
    QFile log(logPath);
    if (log.open(QIODevice::WriteOnly))
        log.write("A log line\n");
    log.close();

    QWidget* window = stage.window(QSize(760, 600));
    AssemblaCreateTicketDialog dialog(window);
    dialog.setAddLogsToTicketMode(addLogs);
    dialog.setSources({logPath, QString(), QString(), QString()});
    dialog.setScreenshotWindow(window);
    auto* reporter = dialog.findChild<QComboBox*>(QStringLiteral("reportedByComboBox"));
    return stage.grabWhileModal(
        window,
        [&] {
            if (create) {
                // Queued for the loop that exec starts, as the form can only be filled in while it
                // runs.
                QTimer::singleShot(0, &dialog, [&] {
                    // The row chosen next must exist first. Rows count from 0, so index 2 is the
                    // third of the four.
                    stage.waitFor([&] { return reporter->count() == 4; });
                    reporter->setCurrentIndex(2);
                    dialog.findChild<QLineEdit*>(QStringLiteral("summaryLineEdit"))
                        ->setText(QStringLiteral("Messages arrive late on the night shift"));
                    dialog.findChild<QPushButton*>(QStringLiteral("createButton"))->click();
                });
            }
            dialog.exec();
        },
        [&] {
            // With `create` the grab waits for the end of the run, not for the form.
            if (create)
                return dialog.progressText().contains(QStringLiteral("Finished"));
            // Runs again at each check, which does no harm since the text is the same every time.
            // Adding logs leaves the summary alone and does not wait for the reporter list.
            if (!addLogs)
                dialog.findChild<QLineEdit*>(QStringLiteral("summaryLineEdit"))
                    ->setText(QStringLiteral("Messages arrive late on the night shift"));
            return dialog.isVisible() && (addLogs || reporter->count() == 4);
        });
}

} // namespace

KIVO_SCREENSHOT("ticket-dialog-form")
{
    return ticketDialogState(stage, false, false);
}

KIVO_SCREENSHOT("ticket-dialog-add-logs")
{
    return ticketDialogState(stage, true, false);
}

// The one ticket screen that presses Create; it shows the progress text once it contains
// "Finished".
KIVO_SCREENSHOT("ticket-dialog-progress")
{
    return ticketDialogState(stage, false, true);
}
