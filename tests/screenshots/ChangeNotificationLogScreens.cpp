// Screens of the change-notification log viewer over a log database of
// recorded notifications: the newest session with a notification's JSON, the
// filters narrowing it, and the JSON tree of the chosen one.

#include "Screenshots.h"

#include "CnLogRows.h"
#include "LogViewFiles.h"

#include "debug/cnlog/ChangeNotificationViewerWidget.h"
#include "debug/json/DebugMessageTabWidget.h"

#include <QComboBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <SQLiteCpp/Database.h>

using kivo::screenshots::Stage;

namespace {

// A viewer filling a window over a log database of the sample notifications
// and a session of refreshes, the row chosen.
ChangeNotificationViewerWidget* cnLogViewer(Stage& stage, const QTemporaryDir& folder, int row)
{
    // The file lives in the caller's temporary folder, which must outlast the viewer's use of it:
    // QTemporaryDir deletes the folder when it goes out of scope.
    const QString file = folder.filePath(QStringLiteral("log.db"));
    kivo::test::makeLogDatabaseFile(file, std::string(), {});
    {
        // The inner block closes this writing connection before the viewer opens the same file.
        SQLite::Database database(file.toStdString(), SQLite::OPEN_READWRITE);
        std::vector<kivo::test::CnRow> rows = kivo::test::sampleCnRows();
        // Both added rows carry 1700400000 as their first value, which makes them one session.
        rows.push_back({1700400000, "presence", "u-204",  "",
                        R"({"kivo_id":"u-204","presence":"busy","note":"In theatre until 14:00"})"});
        rows.push_back({1700400000, "oncall_group", "oc-ward-7", "members",
                        R"({"kivo_id":"oc-ward-7","members":["u-100","u-204"],"updated":1700400012})"});
        kivo::test::writeCnRows(database, rows);
    }
    QWidget* window = stage.blankWindow(QSize(985, 587));
    auto* viewer = new ChangeNotificationViewerWidget(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(viewer);
    viewer->openDatabase(file);
    viewer->show();
    // The table is found by its object name, so renaming it in the viewer breaks the lookup. The
    // choice comes after openDatabase() because selectRow() does nothing for a row the table does
    // not have.
    viewer->findChild<QTableView*>(QStringLiteral("tableView"))->selectRow(row);
    return viewer;
}

} // namespace

KIVO_SCREENSHOT("cn-log-viewer")
{
    QTemporaryDir folder;
    ChangeNotificationViewerWidget* viewer = cnLogViewer(stage, folder, 0);
    stage.settle();
    // cnLogViewer() hands back only the viewer, so its window is reached through window().
    return stage.grab(viewer->window());
}

KIVO_SCREENSHOT("cn-log-viewer-filtered")
{
    QTemporaryDir folder;
    ChangeNotificationViewerWidget* viewer = cnLogViewer(stage, folder, 0);
    // setEditText() puts the text in the box without choosing an entry of its list.
    viewer->findChild<QComboBox*>(QStringLiteral("subjectComboBox"))->setEditText(QStringLiteral("user"));
    viewer->findChild<QComboBox*>(QStringLiteral("featureComboBox"))->setEditText(QStringLiteral("roles"));
    // Chosen again after the filter texts are set, in place of the row 0 that cnLogViewer() chose
    // before them.
    viewer->findChild<QTableView*>(QStringLiteral("tableView"))->selectRow(1);
    auto* tabs = viewer->findChild<DebugMessageTabWidget*>(QStringLiteral("jsonTabWidget"));
    // The page is looked up inside the tab widget, since setCurrentWidget() accepts only one of
    // its own pages.
    tabs->setCurrentWidget(tabs->findChild<QWidget*>(QStringLiteral("jsonTab")));
    stage.settle();
    return stage.grab(viewer->window());
}

KIVO_SCREENSHOT("cn-log-viewer-json-tree")
{
    QTemporaryDir folder;
    // Row 1 is chosen while the viewer is being set up, so the tree page has a notification to
    // show once it is brought to the front.
    ChangeNotificationViewerWidget* viewer = cnLogViewer(stage, folder, 1);
    auto* tabs = viewer->findChild<DebugMessageTabWidget*>(QStringLiteral("jsonTabWidget"));
    tabs->setCurrentWidget(tabs->findChild<QWidget*>(QStringLiteral("jsonTreeTab")));
    stage.settle();
    return stage.grab(viewer->window());
}
