#pragma once

#include "debug/dbview/SqlConsole.h"

#include <QPersistentModelIndex>
#include <QWidget>

class DatabasePerformanceViewer;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSqlTableModel;
class QTableView;
class SqlResultModel;

// "Database Viewer" over the signed-in user's database (Database::instance()):
// its tables in a read-only grid, one SELECT or PRAGMA statement at a time in
// the console (see SqlConsole: a connection of its own that cannot write),
// values copied or inserted into the statement as SQL literals, a plaintext
// copy exported after a warning, and the query statistics. The console and
// the export run on a worker while a busy bar shows.
class DatabaseViewerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DatabaseViewerWidget(QWidget* parent = nullptr);
    ~DatabaseViewerWidget() override;

    // A statement or an export is running on a worker.
    bool isBusy() const;
    DatabasePerformanceViewer* performanceViewer() const { return m_performanceViewer; }

public slots:
    void onTableCurrentIndexChanged(const QString& tableName);
    void onLoadTableClicked();
    void onExecClicked();
    void onViewPerformanceClicked();
    void onExportClicked();
    void onTableViewCustomMenuRequested(QPoint pos);
    void onCopyTriggered();
    void onInsertIntoQueryTriggered();
    void onInsertColumnValueIntoQueryTriggered();
    void onSelectWhereColumnValueTriggered();

private:
    void buildForm();
    void setBusy(bool busy);
    void onConsoleFinished(const SqlConsole::Result& result);
    void onExportFinished(const QString& error);
    QVariant contextValue() const;
    QString contextHeader() const;
    // "column = value", or "column IS NULL": "= NULL" matches no row.
    QString columnCondition() const;

    QSqlTableModel* m_tableModel;
    SqlResultModel* m_queryModel;
    QPersistentModelIndex m_contextIndex;
    DatabasePerformanceViewer* m_performanceViewer = nullptr;
    int m_runningJobs = 0;

    QComboBox* m_tableComboBox;
    QPushButton* m_loadTableButton;
    QPushButton* m_execButton;
    QLabel* m_queryTimeLabel;
    QProgressBar* m_busyBar;
    QPushButton* m_viewPerformanceButton;
    QPushButton* m_exportButton;
    QPlainTextEdit* m_queryTextEdit;
    QTableView* m_tableView;
};
