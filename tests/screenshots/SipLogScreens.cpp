// Screens of the SIP log viewer over a log database of SIP traffic: a row's
// request, response and debug text, and the warning of a save that failed.

#include "Screenshots.h"

#include "LogViewFiles.h"
#include "LogViewerDriving.h"
#include "SipLogRows.h"

#include "debug/siplog/SipDebugWidget.h"
#include "debug/siplog/SipLogViewerWidget.h"

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <SQLiteCpp/Database.h>

using kivo::screenshots::Stage;
using kivo::test::shownTopLevel;

namespace {

// A viewer filling a window over a log database of SIP messages, the row
// with the sequence id chosen and shown as `view` ("request", "response" or
// "debugExtra").
SipLogViewerWidget* sipLogViewer(Stage& stage, const QTemporaryDir& folder, int sequence, const char* view)
{
    const QString file = folder.filePath(QStringLiteral("log.db"));
    kivo::test::makeLogDatabaseFile(file, std::string(), {});
    {
        SQLite::Database database(file.toStdString(), SQLite::OPEN_READWRITE);
        kivo::test::writeSipRows(database, kivo::test::sampleSipRows());
    }
    QWidget* window = stage.blankWindow(QSize(985, 644));
    auto* viewer = new SipLogViewerWidget(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(viewer);
    viewer->openDatabase(file);
    viewer->show();
    viewer->findChild<QRadioButton*>(QLatin1String(view) + QStringLiteral("RadioButton"))->setChecked(true);
    auto* table = viewer->findChild<QTableView*>(QStringLiteral("tableView"));
    table->selectRow(7 - sequence);
    return viewer;
}

} // namespace

KIVO_SCREENSHOT("sip-log-viewer-request")
{
    QTemporaryDir folder;
    SipLogViewerWidget* viewer = sipLogViewer(stage, folder, 4, "request");
    stage.settle();
    return stage.grab(viewer->window());
}

KIVO_SCREENSHOT("sip-log-viewer-response")
{
    QTemporaryDir folder;
    SipLogViewerWidget* viewer = sipLogViewer(stage, folder, 3, "response");
    stage.settle();
    return stage.grab(viewer->window());
}

KIVO_SCREENSHOT("sip-log-viewer-debug-extra")
{
    QTemporaryDir folder;
    SipLogViewerWidget* viewer = sipLogViewer(stage, folder, 6, "debugExtra");
    stage.settle();
    return stage.grab(viewer->window());
}

KIVO_SCREENSHOT("sip-log-viewer-save-failed")
{
    QTemporaryDir folder;
    SipLogViewerWidget* viewer = sipLogViewer(stage, folder, 1, "request");
    // The save dialog is answered with a folder nobody may write into.
    QTimer answers;
    QObject::connect(&answers, &QTimer::timeout, [] {
        if (QFileDialog* dialog = shownTopLevel<QFileDialog>(); dialog && !dialog->property("answered").toBool()) {
            dialog->setProperty("answered", true);
            dialog->selectFile(QStringLiteral("/proc/sys/request.txt"));
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    });
    answers.start(10);
    return stage.grabWhileModal(
        viewer->window(), [&] { viewer->saveToFile(QStringLiteral("request"), QStringLiteral("INVITE")); },
        [] { return shownTopLevel<QMessageBox>() != nullptr; });
}

// The SIP debug window with a few lines of log; "Simulate JSON from file" off.
KIVO_SCREENSHOT("sip-debug-panel")
{
    SipDebugWidget panel(nullptr);
    for (const char* line : {"Sending registration", "REGISTER sip:example.test SIP/2.0 -> 200 OK",
                             "Sending unregistration", "REGISTER sip:example.test SIP/2.0 (expires 0) -> 200 OK"})
        panel.appendLog(QString::fromLatin1(line));
    panel.show();
    stage.settle();
    return stage.grab(&panel);
}
