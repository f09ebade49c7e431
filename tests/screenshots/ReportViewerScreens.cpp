// Screens of the support-report viewer: waiting for a report, a report
// opened (its tool buttons), and the warning for a folder that is no report.

#include "Screenshots.h"

#include "debug/reportview/LogDatabaseViewer.h"
#include "debug/reportview/ReportViewerHost.h"

#include "LogViewerDriving.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

using kivo::screenshots::Stage;
using kivo::test::shownTopLevel;

namespace {

// Opens every report without a database behind it.
class ScreenHost : public ReportViewerHost
{
public:
    // Reports success and leaves the error string unwritten, so the caller sees an opened report
    // although nothing was opened.
    bool openExternalDatabase(const QString&, const QString&, const QString&, QString*) override { return true; }
    void closeExternalDatabase() override {}
    void quitSession() override {}
    void quit() override {}
    bool openWithDefaultHandler(const QUrl&) override { return true; }
};

// The viewers keep living after the screen function that made them returns, so the host they were
// given must not be a local of that function.
ScreenHost screenHost;

} // namespace

KIVO_SCREENSHOT("report-viewer")
{
    auto* viewer = new LogDatabaseViewer(&screenHost, stage.blankWindow(QSize(514, 366)));
    // Drops the window flag, so that the viewer is drawn inside the blank window instead of as a
    // window of its own. Changing the flags hides a widget, hence show() afterwards.
    viewer->setWindowFlags(Qt::Widget);
    viewer->resize(514, 366);
    viewer->show();
    stage.settle();
    return stage.grab(viewer);
}

KIVO_SCREENSHOT("report-viewer-report-open")
{
    QTemporaryDir folder;
    QFile settings(folder.filePath(QStringLiteral("settings.txt")));
    settings.open(QIODevice::WriteOnly);
    settings.write("[KivoApplication]\nlastNetworkLoginKivoId=12\n");
    // Flushes the buffered text to disk, which must happen before openDirectory() looks at the
    // folder.
    settings.close();
    auto* viewer = new LogDatabaseViewer(&screenHost, stage.blankWindow(QSize(514, 366)));
    viewer->setWindowFlags(Qt::Widget);
    viewer->resize(514, 366);
    viewer->show();
    viewer->openDirectory(folder.path());
    stage.settle();
    return stage.grab(viewer);
}

KIVO_SCREENSHOT("report-viewer-not-a-report")
{
    QTemporaryDir folder;
    auto* viewer = new LogDatabaseViewer(&screenHost, stage.blankWindow(QSize(514, 366)));
    viewer->setWindowFlags(Qt::Widget);
    viewer->resize(514, 366);
    viewer->show();
    // The warning blocks inside openDirectory(), so the call is handed over and the picture is
    // taken from a timer while the box is up. As the viewer is embedded, its window() is the blank
    // window.
    return stage.grabWhileModal(
        viewer->window(), [&] { viewer->openDirectory(folder.path()); },
        [] { return shownTopLevel<QMessageBox>() != nullptr; });
}
