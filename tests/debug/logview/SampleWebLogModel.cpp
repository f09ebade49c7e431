/*
 * Shows web_log rows from a cache that holds one window of the result at a time. init() builds the
 * statements from the URL filter and sort column, and data() reads the window around a row when
 * that row is not cached. Row numbers are the cache's keys, so they are valid only for the
 * statements they were read with, and init() empties the cache for that reason.
 */
#include "SampleWebLogModel.h"

#include <QSqlQuery>

// Each record is inserted at the default cost of 1, so the limit is a number of rows.
SampleWebLogModel::SampleWebLogModel(QObject* parent) : BaseLogTableModel(parent), m_cache(windowRows) {}

int SampleWebLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SampleWebLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount())
        return QVariant();
    const int row = index.row();
    // A miss drops the old window and reads a new one, so scrolling within a window costs no
    // query. The counter lets tests see how many reads were needed.
    if (!m_cache.contains(row)) {
        m_cache.clear();
        ++m_windowsRead;
        readWindow(row, [this](int number, const QSqlQuery& query) {
            auto* record = new Row;
            record->id = query.value(0).toLongLong();
            record->timestamp = query.value(1).toUInt();
            record->url = query.value(2).toString();
            record->responseCode = query.value(3).toInt();
            // The cache owns the record from here on and deletes it on clear() or eviction. The
            // value positions above follow the column list in init().
            m_cache.insert(number, record);
        });
    }
    const Row* record = m_cache.object(row);
    // The read may not have delivered this row, for example when the query failed; the cell is
    // then empty.
    if (!record)
        return QVariant();
    switch (index.column()) {
    case Time:
        return toDateTimeString(record->timestamp);
    case Url:
        return record->url;
    case Code:
        return record->responseCode;
    default:
        return QVariant();
    }
}

QVariant SampleWebLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Time:
        return QStringLiteral("Time");
    case Url:
        return QStringLiteral("URL");
    case Code:
        return QStringLiteral("Code");
    default:
        return QVariant();
    }
}

void SampleWebLogModel::init()
{
    startStatements(QStringLiteral("web_log"), QStringLiteral("id, timestamp, url, response_code"));
    addContainsFilter(QStringLiteral("url"), m_urlFilter);
    // In the order of enum Column: sort column 2 gives "response_code". A value outside 0 to 2,
    // such as -1, passes an empty sort column instead of reading past the array.
    static const char* const sortColumns[] = {"timestamp", "url", "response_code"};
    const int column = sortColumn();
    finishStatements(column >= 0 && column < ColumnCount ? QLatin1String(sortColumns[column]) : QString());
    m_cache.clear();
}

BaseLogTableModel::SessionCounts SampleWebLogModel::sessionsWithCount() const
{
    return sessionsWithCountIn(QStringLiteral("web_log"));
}

void SampleWebLogModel::setUrlFilter(const QString& text)
{
    if (text == m_urlFilter)
        return;
    // Stored before the reload, because init() takes the filter from this member.
    m_urlFilter = text;
    reload();
}
