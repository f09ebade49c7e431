// Screens of the log viewers' frame, on its sample web-log viewer: a log
// database with three logging sessions, the key prompt of an encrypted file
// dropped onto it and the warning of a file that does not open.

#include "Screenshots.h"

#include "LogViewFiles.h"
#include "LogViewerDriving.h"
#include "SampleLogViewer.h"

#include "CipherFiles.h"
#include "SheetEnding.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

using kivo::screenshots::Stage;
using kivo::test::shownTopLevel;

namespace {

// A sample viewer filling a window, showing a log database with three sessions.
SampleLogViewer* logViewer(Stage& stage, const QTemporaryDir& folder)
{
    const QString file = folder.filePath(QStringLiteral("log.db"));
    kivo::test::makeLogDatabaseFile(file, std::string(), {{1700000000, 3}, {1700100000, 5}, {1700200000, 45}});
    QWidget* window = stage.blankWindow(QSize(900, 480));
    auto* viewer = new SampleLogViewer(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(viewer);
    viewer->openDatabase(file);
    viewer->show();
    return viewer;
}

} // namespace

KIVO_SCREENSHOT("log-viewer")
{
    QTemporaryDir folder;
    SampleLogViewer* viewer = logViewer(stage, folder);
    viewer->table()->selectRow(2);
    stage.settle();
    return stage.grab(viewer->window());
}

KIVO_SCREENSHOT("log-viewer-database-key")
{
    QTemporaryDir folder;
    SampleLogViewer* viewer = logViewer(stage, folder);
    const QString encrypted = folder.filePath(QStringLiteral("other-log.db"));
    kivo::test::makeLogDatabaseFile(encrypted, kivo::test::otherHexKey, {{1650000000, 6}});
    // The prompt is cancelled once grabbed; the warning that follows goes too.
    QTimer warnings;
    QObject::connect(&warnings, &QTimer::timeout, [] {
        if (shownTopLevel<QMessageBox>())
            kivo::test::endEverySheet();
    });
    warnings.start(10);
    return stage.grabWhileModal(
        viewer->window(), [&] { viewer->openDatabase(encrypted); },
        [] {
            QInputDialog* prompt = shownTopLevel<QInputDialog>();
            if (!prompt)
                return false;
            prompt->setTextValue(QStringLiteral("a typed key"));
            return true;
        });
}

KIVO_SCREENSHOT("log-viewer-open-failed")
{
    QTemporaryDir folder;
    SampleLogViewer* viewer = logViewer(stage, folder);
    const QString encrypted = folder.filePath(QStringLiteral("other-log.db"));
    kivo::test::makeLogDatabaseFile(encrypted, kivo::test::otherHexKey, {{1650000000, 6}});
    return stage.grabWhileModal(
        viewer->window(), [&] { viewer->openDatabase(encrypted, QStringLiteral("a wrong key")); },
        [] { return shownTopLevel<QMessageBox>() != nullptr; });
}
