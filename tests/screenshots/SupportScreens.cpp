// Screens of the problem report and feedback dialog: its two forms, a
// warning of its own, the upload's progress, the service's answers (the
// local test service, in this process) and the screenshot a report takes of
// the whole screen.

#include "Screenshots.h"

#include "Fault.h"
#include "TestService.h"
#include "ui/settings/SupportEmailDialog.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"

#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

using kivo::screenshots::Stage;

namespace {

const char supportSubject[] = "The roster stays empty";
const char supportMessage[] = "Since this morning the contact list shows nobody. Signing out and in again did not help.";

// The report dialog run modally, its Send pressed once it runs.
void supportSendAndRun(SupportEmailDialog& dialog)
{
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
    log.close();

    QWidget* window = stage.window(QSize(760, 600));
    SupportEmailDialog dialog(window);
    dialog.setWebClient(&client);
    dialog.setLogPath(logPath);
    dialog.setSubject(QLatin1String(supportSubject));
    dialog.setMessage(QLatin1String(supportMessage));
    return stage.grabWhileModal(
        window,
        [&] { supportSendAndRun(dialog); },
        [&] { return ready(dialog, client); });
}

bool supportSheetShown(SupportEmailDialog& dialog)
{
    return kivo::screenshots::shownPopupSheet(&dialog) != nullptr;
}

} // namespace

KIVO_SCREENSHOT("support-report-dialog")
{
    QWidget* window = stage.window(QSize(760, 600));
    SupportEmailDialog dialog(window);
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

KIVO_SCREENSHOT("support-report-sending")
{
    bool told = false;
    return supportReportState(stage, kivo::test::Fault::hold(), [&](SupportEmailDialog& dialog, WebClient& client) {
        if (!told && dialog.progressText().startsWith(QStringLiteral("Sending"))) {
            told = true;
            emit client.attachmentProgress(42, 100, dialog.requestId());
        }
        return dialog.progressText() == QStringLiteral("Sending 42%");
    });
}

KIVO_SCREENSHOT("support-report-sent")
{
    return supportReportState(stage, std::nullopt, [](SupportEmailDialog& dialog, WebClient&) { return supportSheetShown(dialog); });
}

KIVO_SCREENSHOT("support-report-failed")
{
    return supportReportState(stage, kivo::test::Fault::jsonError(105, QStringLiteral("Try later")),
                       [](SupportEmailDialog& dialog, WebClient&) { return supportSheetShown(dialog); });
}

// What a report attaches when the user asks for the whole screen: the
// dialog steps off the screen for the picture.
KIVO_SCREENSHOT("support-report-screenshot-of-the-screen")
{
    stage.window();
    QWidget* window = stage.window(QSize(420, 300));
    SupportEmailDialog dialog(window);
    dialog.show();
    stage.settle();
    dialog.takeScreenshot(nullptr);
    QImage picture(dialog.screenshotPath());
    dialog.deletePreviousScreenshot();
    return picture;
}
