/*
 * Shows query statistics in a six-column table that sorts its own copy, and writes them to a CSV
 * file. The table starts empty: reload() fetches a list from DebugSqlQuery, setStats() sorts it by
 * the stored column and order, and the view reads the cells through data(). A header click takes
 * the same path through sort(), without fetching again. Export asks DebugSqlQuery for fresh text,
 * so the file can differ from the rows on screen.
 */
#include "debug/dbview/DatabasePerformanceViewer.h"

#include "widget/ModalLoop.h"
#include "widget/WidgetUtil.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Stats = DebugSqlQuery::Stats;
using Compare = bool (*)(const Stats&, const Stats&);

// The comparisons are strict both ways. A descending order made by negating this one would call
// equal rows ordered, which std::sort does not allow.
bool statsSequenceNumberLessThen(const Stats& a, const Stats& b)
{
    // Compared as unsigned, just as data() prints it: a counter that has gone past the signed
    // range, say to -1, sorts last as 4294967295 instead of first.
    return unsigned(a.sequenceNumber) < unsigned(b.sequenceNumber);
}
bool statsSequenceNumberGreaterThen(const Stats& a, const Stats& b)
{
    return unsigned(a.sequenceNumber) > unsigned(b.sequenceNumber);
}
bool statsTotalTimeLessThen(const Stats& a, const Stats& b)
{
    return a.totalTime < b.totalTime;
}
bool statsTotalTimeGreaterThen(const Stats& a, const Stats& b)
{
    return a.totalTime > b.totalTime;
}
bool statsAvgTimeLessThen(const Stats& a, const Stats& b)
{
    return a.averageTime() < b.averageTime();
}
bool statsAvgTimeGreaterThen(const Stats& a, const Stats& b)
{
    return a.averageTime() > b.averageTime();
}
bool statsInvocationsLessThen(const Stats& a, const Stats& b)
{
    return a.invocationCount < b.invocationCount;
}
bool statsInvocationsGreaterThen(const Stats& a, const Stats& b)
{
    return a.invocationCount > b.invocationCount;
}
// Column 5 shows the text with its arguments but sorts by the shape, as column 4.
bool statsQueryLessThen(const Stats& a, const Stats& b)
{
    // Rows that differ only in their arguments tie here, and std::sort leaves tied rows in no
    // fixed order.
    return a.query < b.query;
}
bool statsQueryGreaterThen(const Stats& a, const Stats& b)
{
    return a.query > b.query;
}

// Both arrays are indexed by column number, so their order must match the cases in data() and the
// names in headerData(). A new column needs an entry in each of them and a higher limit here and
// in columnCount().
Compare comparator(int column, Qt::SortOrder order)
{
    static const Compare ascending[] = {statsSequenceNumberLessThen, statsTotalTimeLessThen, statsAvgTimeLessThen,
                                        statsInvocationsLessThen,    statsQueryLessThen,     statsQueryLessThen};
    static const Compare descending[] = {statsSequenceNumberGreaterThen, statsTotalTimeGreaterThen,
                                         statsAvgTimeGreaterThen,        statsInvocationsGreaterThen,
                                         statsQueryGreaterThen,          statsQueryGreaterThen};
    // Must come before the lookups: Qt uses column -1 for "no sort column", which would read in
    // front of the arrays.
    if (column < 0 || column > 5)
        return statsTotalTimeLessThen;
    return order == Qt::DescendingOrder ? descending[column] : ascending[column];
}

// Lives as long as the process, so a viewer opened later starts its file dialog in the folder used
// last.
QString s_lastStatisticsExportFolder;

} // namespace

DatabasePerformanceViewer::StatsTableModel::StatsTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

// Sorting happens between the reset calls, so the view never reads rows that are half in order. A
// reset also drops the view's selection.
void DatabasePerformanceViewer::StatsTableModel::setStats(const QList<DebugSqlQuery::Stats>& stats)
{
    beginResetModel();
    m_stats = stats;
    // begin() detaches the list from the one passed in, so the caller's order stays as it was.
    std::sort(m_stats.begin(), m_stats.end(), comparator(m_sortColumn, m_sortOrder));
    endResetModel();
}

int DatabasePerformanceViewer::StatsTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for the children of a cell, and a flat table has none.
    return parent.isValid() ? 0 : m_stats.size();
}

int DatabasePerformanceViewer::StatsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 6;
}

QVariant DatabasePerformanceViewer::StatsTableModel::data(const QModelIndex& index, int role) const
{
    // checkIndex() turns away foreign and out-of-range indexes, which at() below relies on.
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Stats& stats = m_stats.at(index.row());
    switch (index.column()) {
    case 0:
        return QString::number(unsigned(stats.sequenceNumber));
    case 1:
        // Only the text is rounded: 0.0126 shows as 0.013, while sorting uses the full value. Rows
        // that look equal can therefore still have an order.
        return QString::number(stats.totalTime, 'f', 3);
    case 2:
        return QString::number(stats.averageTime(), 'f', 3);
    case 3:
        return QString::number(stats.invocationCount);
    case 4:
        return stats.query;
    case 5:
        return stats.queryWithArguments;
    default:
        return QVariant();
    }
}

QVariant DatabasePerformanceViewer::StatsTableModel::headerData(int section, Qt::Orientation orientation,
                                                                int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char* const headers[] = {"Seq#", "Total Time", "Avg Time", "Invocations", "Query",
                                          "Query with arguments"};
    return section >= 0 && section < 6 ? QVariant(tr(headers[section])) : QVariant();
}

void DatabasePerformanceViewer::StatsTableModel::sort(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    // Stored before the call below, because setStats() takes the column and order from these
    // members.
    m_sortColumn = column;
    m_sortOrder = order;
    // Passing the model's own list makes the assignment in setStats() a no-op, which leaves just
    // the sort and the reset.
    setStats(m_stats);
}

DatabasePerformanceViewer::DatabasePerformanceViewer(QWidget* parent)
    : QWidget(parent)
    , m_model(new StatsTableModel(this))
    , m_tableView(new QTableView(this))
    , m_reloadButton(new QPushButton(tr("Reload"), this))
    , m_resetButton(new QPushButton(tr("Clear"), this))
    , m_enableStatsCheckBox(new QCheckBox(tr("Enable performance statistics"), this))
    , m_exportButton(new QPushButton(tr("Export..."), this))
{
    setObjectName(QStringLiteral("DatabasePerformanceViewer"));
    setWindowTitle(tr("Database Performance"));
    resize(652, 300);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_enableStatsCheckBox->setObjectName(QStringLiteral("enableStatsCheckBox"));
    m_exportButton->setObjectName(QStringLiteral("exportButton"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tableView);
    auto* row = new QHBoxLayout;
    row->addWidget(m_reloadButton);
    row->addWidget(m_resetButton);
    row->addWidget(m_enableStatsCheckBox);
    row->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_exportButton);
    layout->addLayout(row);

    m_tableView->setModel(m_model);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->setCascadingSectionResizes(true);
    // The model already holds column 1 descending: this only sets the indicator.
    m_tableView->sortByColumn(1, Qt::DescendingOrder);
    // Turning sorting on makes the view sort at once by the header's current indicator, so the
    // indicator has to be set before this line.
    m_tableView->setSortingEnabled(true);
    m_enableStatsCheckBox->setChecked(kx::DatabaseBenchmark::isEnabled());

    connect(m_reloadButton, &QPushButton::clicked, this, &DatabasePerformanceViewer::reload);
    connect(m_resetButton, &QPushButton::clicked, this, &DatabasePerformanceViewer::onResetClicked);
    connect(m_exportButton, &QPushButton::clicked, this, &DatabasePerformanceViewer::onExportClicked);
    // clicked() fires on user action but not on setChecked(), so showing the current state in the
    // box never switches the statistics.
    connect(m_enableStatsCheckBox, &QCheckBox::clicked, this, &DatabasePerformanceViewer::onEnableStatisticsClicked);
}

void DatabasePerformanceViewer::reload()
{
    m_model->setStats(DebugSqlQuery::performanceStats());
}

void DatabasePerformanceViewer::onResetClicked()
{
    // This empties the shared statistics, not just this table. Another viewer keeps its old rows
    // until it reloads.
    DebugSqlQuery::clearPerformanceStats();
    reload();
}

void DatabasePerformanceViewer::onEnableStatisticsClicked(bool enabled)
{
    // The switch holds for the whole program. Rows already shown stay as they are.
    kx::DatabaseBenchmark::setEnabled(enabled);
}

void DatabasePerformanceViewer::onExportClicked()
{
    // The file dialog runs its own event loop, in which this viewer can be destroyed. No member
    // may be used after it until self has been checked.
    const QPointer<DatabasePerformanceViewer> self(this);
    const QString path = ModalLoop::getSaveFileName(this, tr("Export performance statistics to file"),
                                                    s_lastStatisticsExportFolder, tr("CSV Files (*.csv);; All Files (*.*)"));
    if (!self || path.isEmpty())
        return;
    // Remembered before anything is written, so a failed export keeps the folder too:
    // /tmp/a/stats.csv leaves /tmp/a.
    s_lastStatisticsExportFolder = QFileInfo(path).absolutePath();

    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed export
    // leaves an existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ModalLoop::message(QMessageBox::Warning, this, WidgetUtil::defaultWindowTitle(),
                           tr("Cannot open file for writing"));
        return;
    }
    // UTF-8 with LF line ends, whatever the locale: CSV readers take it so.
    const QByteArray bytes = DebugSqlQuery::performanceStatsToString(QStringLiteral(";")).toUtf8();
    // A short write, or -1 on error, skips commit(), and the temporary file is then discarded when
    // file goes out of scope.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        ModalLoop::message(QMessageBox::Warning, this, WidgetUtil::defaultWindowTitle(),
                           tr("Cannot write the file: %1").arg(file.errorString()));
    }
}
