// Screens of the database viewer over the fixture user's database: a table
// in the grid, a console result, the export's warning, and the query
// statistics viewer.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "debug/dbview/DatabasePerformanceViewer.h"
#include "debug/dbview/DatabaseViewerWidget.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

using kivo::screenshots::Stage;

namespace {

// Chooses the table by its text in the combo box, the way a user would. findText() gives -1 for a
// name that is not listed, and setCurrentIndex(-1) leaves the box with no selection, so a renamed
// table shows up as a wrong picture rather than an error.
void showTable(DatabaseViewerWidget& viewer, const QString& table)
{
    auto* tables = viewer.findChild<QComboBox*>(QStringLiteral("tableComboBox"));
    tables->setCurrentIndex(tables->findText(table));
}

} // namespace

KIVO_SCREENSHOT("database-viewer")
{
    // Declared before the viewer so that it is destroyed after it; the other screens here keep the
    // same order.
    kivo::screenshots::FixtureDirectory directory;
    DatabaseViewerWidget viewer;
    viewer.resize(900, 480);
    viewer.show();
    showTable(viewer, QStringLiteral("kivo_user"));
    stage.settle();
    return stage.grab(&viewer);
}

KIVO_SCREENSHOT("database-viewer-console")
{
    kivo::screenshots::FixtureDirectory directory;
    DatabaseViewerWidget viewer;
    viewer.resize(900, 480);
    viewer.show();
    viewer.findChild<QPlainTextEdit*>(QStringLiteral("queryTextEdit"))
        ->setPlainText(QStringLiteral("SELECT version, filename, updated_at FROM db_migrations ORDER BY version DESC;"));
    viewer.findChild<QPushButton*>(QStringLiteral("execButton"))->click();
    // The click may return while the query is still running, so the grab waits for the viewer to
    // become idle. If that does not happen in time, an empty image is returned instead of a
    // half-filled grid.
    if (!stage.waitFor([&] { return !viewer.isBusy(); }))
        return QImage();
    stage.settle();
    return stage.grab(&viewer);
}

KIVO_SCREENSHOT("database-viewer-export-warning")
{
    kivo::screenshots::FixtureDirectory directory;
    DatabaseViewerWidget viewer;
    viewer.resize(900, 480);
    viewer.show();
    showTable(viewer, QStringLiteral("kivo_user"));
    // The click is passed in as a callback because the warning is to be grabbed while it is open.
    // The second callback tells when: as soon as the viewer has a QMessageBox among its children.
    return stage.grabWhileModal(
        &viewer, [&] { viewer.findChild<QPushButton*>(QStringLiteral("exportButton"))->click(); },
        [&] { return viewer.findChild<QMessageBox*>() != nullptr; });
}

KIVO_SCREENSHOT("database-performance")
{
    kivo::screenshots::FixtureDirectory directory;
    // The statistics are not tied to a viewer object, so they are emptied before recording starts.
    // Otherwise queries recorded earlier could appear in the picture.
    kx::DatabaseBenchmark::clearPerformanceStats();
    kx::DatabaseBenchmark::setEnabled(true);
    DatabaseViewerWidget viewer;
    showTable(viewer, QStringLiteral("kivo_user"));
    showTable(viewer, QStringLiteral("kivo_group"));
    // Three calls of me() against one of getAllNotDeletedUsers() give the statistics an uneven
    // load, on top of the two table selections above.
    for (int i = 0; i < 3; ++i)
        KivoUserDao::me(directory.database());
    KivoUserDao::getAllNotDeletedUsers(directory.database());
    viewer.findChild<QPushButton*>(QStringLiteral("viewPerformanceButton"))->click();
    // Fetched only after the click on the button that opens it, and used without a null check.
    DatabasePerformanceViewer* statistics = viewer.performanceViewer();
    statistics->resize(900, 300);
    stage.settle();
    // Kept in a variable so that recording can be switched off and emptied before returning, which
    // leaves nothing behind for the next screen.
    QImage image = stage.grab(statistics);
    kx::DatabaseBenchmark::setEnabled(false);
    kx::DatabaseBenchmark::clearPerformanceStats();
    return image;
}
