#pragma once

#include "db/DebugSqlQuery.h"

#include <QAbstractTableModel>
#include <QWidget>

class QCheckBox;
class QPushButton;
class QTableView;

// "Database Performance": a snapshot of the query statistics both database
// sides collect while kx::DatabaseBenchmark is on, sortable, cleared,
// switched on and off, and exported as CSV. The view sorts and paints its own
// copy, so it never holds the statistics lock the querying threads take.
class DatabasePerformanceViewer : public QWidget
{
    Q_OBJECT

public:
    class StatsTableModel : public QAbstractTableModel
    {
    public:
        explicit StatsTableModel(QObject* parent = nullptr);

        // Replaces the copy and sorts it again by the stored column and order.
        void setStats(const QList<DebugSqlQuery::Stats>& stats);
        const QList<DebugSqlQuery::Stats>& stats() const { return m_stats; }
        int sortColumn() const { return m_sortColumn; }
        Qt::SortOrder sortOrder() const { return m_sortOrder; }

        int rowCount(const QModelIndex& parent = QModelIndex()) const override;
        int columnCount(const QModelIndex& parent = QModelIndex()) const override;
        QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
        QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
        // The same column and order again sorts nothing; an unknown column
        // sorts by total time, ascending.
        void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    private:
        void sortStats();

        QList<DebugSqlQuery::Stats> m_stats;
        int m_sortColumn = 1;
        Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    };

    explicit DatabasePerformanceViewer(QWidget* parent = nullptr);

    StatsTableModel* model() const { return m_model; }

public slots:
    void reload();
    void onResetClicked();
    void onExportClicked();
    void onEnableStatisticsClicked(bool enabled);

private:
    StatsTableModel* m_model;
    QTableView* m_tableView;
    QPushButton* m_reloadButton;
    QPushButton* m_resetButton;
    QCheckBox* m_enableStatsCheckBox;
    QPushButton* m_exportButton;
};
