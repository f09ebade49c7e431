/*
 * Turns a table name, the filters and a sort column into a count statement and a select statement,
 * which run only once rows are asked for. A change of filter, sort or connection goes through
 * reload(), where the subclass's init() rebuilds both statements and puts the count back to -1;
 * the next rowCount() then counts, and readWindow() fetches rows by offset. Both statements share
 * one WHERE clause and one list of bound values, so a row number below the count is also an offset
 * into the select.
 */
#include "debug/logview/BaseLogTableModel.h"

#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"
#include "db/LogDatabase.h"
#include "qslog/QsLog.h"

#include <QDateTime>
#include <QSqlError>
#include <QThread>

namespace {

int s_timeZoneOffset = 0;

QSqlDatabase applicationLogDatabase()
{
    const LogDatabase* logDatabase = LogDatabase::instance();
    return logDatabase ? logDatabase->database() : QSqlDatabase();
}

// Prepares the statement on the query and binds the values in order.
bool prepareWith(DebugSqlQuery* query, const QString& sql, const QVariantList& values)
{
    if (!query->prepare(sql))
        return false;
    for (const QVariant& value : values)
        query->addBindValue(value);
    return true;
}

} // namespace

BaseLogTableModel::BaseLogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

BaseLogTableModel::~BaseLogTableModel() = default;

QSqlDatabase BaseLogTableModel::database() const
{
    // Each session opens its own log.db on a new connection of the same name.
    return m_followsApplicationLog ? applicationLogDatabase() : m_database;
}

void BaseLogTableModel::setDatabase(const QSqlDatabase& database)
{
    m_database = database;
    // Nothing sets this flag back, so the model stays on the given connection from here on. It has
    // to change before reload(), because the reset lets views count again through database().
    m_followsApplicationLog = false;
    reload();
}

// Works on the connection passed in and leaves the model's own alone, so a caller can test a file
// before switching to it. m_table must be set by then, which init() does through
// startStatements().
QString BaseLogTableModel::problemWith(const QSqlDatabase& database) const
{
    const QString name = database.databaseName();
    // Reading the schema is the first read of the file: a file that is no
    // database, or has the wrong key, or a damaged first page, fails here.
    QSqlQuery query(database);
    if (!query.prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table', 'view') "
                                      "AND name = ?"))) {
        return QStringLiteral("%1 cannot be read as a log database: %2")
            .arg(name, query.lastError().databaseText());
    }
    query.addBindValue(m_table);
    if (!query.exec() || !query.next()) {
        return QStringLiteral("%1 cannot be read as a log database: %2")
            .arg(name, query.lastError().databaseText());
    }
    if (query.value(0).toInt() == 0)
        return QStringLiteral("%1 holds no %2 table: it is not a log this viewer shows.").arg(name, m_table);
    return QString();
}

void BaseLogTableModel::noteFailure(const QSqlQuery& query) const
{
    // next() returns false both at the end of the rows and on a failed step. The error type tells
    // the two apart, so this can be called after a loop that ended normally.
    const QSqlError error = query.lastError();
    if (error.type() != QSqlError::NoError)
        emit readFailed(error.databaseText().isEmpty() ? error.text() : error.databaseText());
}

int BaseLogTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (m_rowCount < 0)
        fetch();
    return m_rowCount < 0 ? 0 : m_rowCount;
}

bool BaseLogTableModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_rowCount == -1;
}

void BaseLogTableModel::fetchMore(const QModelIndex& parent)
{
    if (!parent.isValid())
        fetch();
}

void BaseLogTableModel::sort(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    reload();
}

void BaseLogTableModel::setSessionFilter(int session)
{
    if (session == m_sessionFilter)
        return;
    m_sessionFilter = session;
    reload();
}

void BaseLogTableModel::setTimeZoneOffset(int hours)
{
    s_timeZoneOffset = hours;
}

int BaseLogTableModel::timeZoneOffset()
{
    return s_timeZoneOffset;
}

QString BaseLogTableModel::toDateTimeString(unsigned int secs)
{
    // Widened to 64 bits before the sum, so a negative offset cannot wrap the unsigned seconds:
    // 3600 seconds with an offset of -2 gives 3600 - 7200 = -3600.
    const qint64 shown = static_cast<qint64>(secs) + static_cast<qint64>(s_timeZoneOffset) * 3600;
    return QDateTime::fromSecsSinceEpoch(shown).toString(QStringLiteral("MM-dd HH:mm:ss"));
}

void BaseLogTableModel::reload()
{
    Q_ASSERT(QThread::currentThread() == thread());
    beginResetModel();
    // Has to run inside the reset: when views ask for rowCount() afterwards, they must find the
    // new statements and the count of -1.
    init();
    endResetModel();
}

void BaseLogTableModel::setAutoReload(bool on)
{
    if (on == m_autoReload)
        return;
    m_autoReload = on;
    onAutoReloadChanged(on);
}

void BaseLogTableModel::fetch() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QSqlDatabase connection = database();
    // Without a statement or a connection the count stays as it is and no failure is signalled,
    // since nothing was tried.
    if (m_countStatement.isEmpty() || !connection.isValid())
        return;
    DebugSqlQuery query(connection);
    if (prepareWith(&query, m_countStatement, m_boundValues) && query.exec() && query.next())
        m_rowCount = query.value(0).toInt();
    else
        noteFailure(query);
}

void BaseLogTableModel::startStatements(const QString& table, const QString& columns)
{
    m_table = table;
    m_countStatement = QStringLiteral("SELECT COUNT(*) FROM ") + table;
    m_selectStatement = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + table;
    m_whereClause.clear();
    m_boundValues.clear();
    m_rowCount = -1;
    // Added before the subclass's conditions, so the session value is the first in m_boundValues
    // and meets the first placeholder.
    if (m_sessionFilter != 0)
        addCondition(QStringLiteral("session = ?"), {m_sessionFilter});
}

// Binding is by position, so clause and values have to grow in the same order. After "session = ?"
// and "url = ?" the clause reads " session = ? AND url = ?", with the leading space that
// finishStatements() relies on. A condition with OR in it needs its own parentheses, as AND binds
// tighter.
void BaseLogTableModel::addCondition(const QString& condition, const QVariantList& values)
{
    if (!m_whereClause.isEmpty())
        m_whereClause += QStringLiteral(" AND");
    m_whereClause += QLatin1Char(' ') + condition;
    m_boundValues += values;
}

void BaseLogTableModel::setTextFilter(QString* filter, const QString& text)
{
    if (text == *filter)
        return;
    *filter = text;
    reload();
}

void BaseLogTableModel::addPrefixFilter(const QString& column, const QString& text)
{
    if (!text.isEmpty())
        addCondition(column + QStringLiteral(" LIKE ? ESCAPE '\\'"), {DaoUtil::likePrefix(text)});
}

void BaseLogTableModel::addContainsFilter(const QString& column, const QString& text)
{
    // The outer '%' signs are added after the escaping, so they remain wildcards while one inside
    // the text does not.
    if (!text.isEmpty())
        addCondition(column + QStringLiteral(" LIKE ? ESCAPE '\\'"),
                     {QLatin1Char('%') + DaoUtil::likeEscaped(text) + QLatin1Char('%')});
}

void BaseLogTableModel::finishStatements(const QString& sortColumnName)
{
    if (!m_whereClause.isEmpty()) {
        const QString where = QStringLiteral(" WHERE") + m_whereClause;
        m_countStatement += where;
        m_selectStatement += where;
    }
    if (m_sortColumn != -1 && !sortColumnName.isEmpty()) {
        const QString direction = m_sortOrder == Qt::DescendingOrder ? QStringLiteral(" DESC") : QString();
        m_selectStatement += QStringLiteral(" ORDER BY ") + sortColumnName + direction;
        // The id takes the direction of the sort column: descending by timestamp gives " ORDER BY
        // timestamp DESC, id DESC". Sorting by id itself needs no second key.
        if (sortColumnName != QLatin1String("id"))
            m_selectStatement += QStringLiteral(", id") + direction;
    }
}

void BaseLogTableModel::logWindowMiss(int row, bool read) const
{
    if (!read)
        QLOG_ERROR() << "Query or seek failed, startRow" << row << "m_rowCount" << m_rowCount;
    QLOG_ERROR() << "Entry not in cache for row:" << row;
}

bool BaseLogTableModel::readWindow(int row, const std::function<void(int, const QSqlQuery&)>& take) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QSqlDatabase connection = database();
    if (m_selectStatement.isEmpty() || !connection.isValid() || row < 0)
        return false;
    // With a count of 100, row 95 gives last = 99 and 99 - 95 + 1 = 5 rows; row 100 gives 0, which
    // is no failure and reads nothing. While the count is unknown, last is placed so that a full
    // window of 30 is asked for.
    const int last = m_rowCount >= 0 ? m_rowCount - 1 : row + windowRows - 1;
    const int rows = qMin(windowRows, last - row + 1);
    if (rows <= 0)
        return true;
    // The window's own LIMIT and OFFSET: positioning a result on the row would
    // step through, and keep, every row before it.
    DebugSqlQuery query(connection);
    query.setForwardOnly(true);
    if (!prepareWith(&query, m_selectStatement + DaoUtil::pagingClause(rows, row), m_boundValues) ||
        !query.exec()) {
        noteFailure(query);
        return false;
    }
    // The select may yield fewer rows than asked for, so next() can end the loop early. Rows
    // handed over before a failed step stay with the caller, even though the result is then false.
    for (int current = row; current < row + rows && query.next(); ++current)
        take(current, query);
    // A damaged page shows only when the step reaches it.
    noteFailure(query);
    return query.lastError().type() == QSqlError::NoError;
}

// Uses the condition and values passed in, not the model's filters, so the list is not narrowed to
// the session the model is filtered by.
BaseLogTableModel::SessionCounts BaseLogTableModel::sessionsWithCountIn(const QString& table,
                                                                       const QString& condition,
                                                                       const QVariantList& values) const
{
    SessionCounts sessions;
    const QSqlDatabase connection = database();
    if (!connection.isValid())
        return sessions;
    DebugSqlQuery query(connection);
    query.setForwardOnly(true);
    const QString where = condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition;
    if (!prepareWith(&query,
                     QStringLiteral("SELECT session, COUNT(*) FROM ") + table + where +
                         QStringLiteral(" GROUP BY session ORDER BY session DESC"),
                     values) ||
        !query.exec()) {
        noteFailure(query);
        return sessions;
    }
    while (query.next())
        sessions.append({query.value(0).toInt(), query.value(1).toInt()});
    noteFailure(query);
    return sessions;
}
