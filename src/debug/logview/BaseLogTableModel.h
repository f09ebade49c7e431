#pragma once

#include <QAbstractTableModel>
#include <QCache>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>

class QSqlQuery;

// The table model under every log viewer: one table of the log database,
// counted lazily, filtered by logging session, sorted and reloaded as a whole.
//
// A subclass supplies the columns, the cells and init(), in which it builds
// its statements with the helpers below (every filter value is bound, never
// written into the SQL) and empties its row cache. It reads its rows in
// windows of `windowRows` starting at the row asked for (readWindow) into a
// QCache of that many rows, so a table of any size never costs more memory
// than one window.
//
// A log session is the value of the tables' session column: the Unix time in
// seconds at which the logging session started. GUI thread only.
class BaseLogTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Session id and its row count, newest session first.
    using SessionCounts = QList<QPair<int, int>>;

    static constexpr int windowRows = 30;

    // On the application's log-database connection, the running session's
    // (each session opens its own), until setDatabase gives another; between
    // sessions on none (an invalid connection counts nothing).
    explicit BaseLogTableModel(QObject* parent = nullptr);
    ~BaseLogTableModel() override;

    QSqlDatabase database() const;
    // Reads another connection from now on (reloads). The model never closes
    // a connection: its owner does.
    void setDatabase(const QSqlDatabase& database);
    // The table the statements read; set by init().
    const QString& logTable() const { return m_table; }
    // Why this model cannot show the database: it is no SQLite database, its
    // schema cannot be read, or it lacks the model's table; empty when it can.
    QString problemWith(const QSqlDatabase& database) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Reloads only when the column or the order changes.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int sessionFilter() const { return m_sessionFilter; }
    // 0 shows every session; reloads only when the value changes.
    void setSessionFilter(int session);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    bool autoReload() const { return m_autoReload; }

    // Rebuilds the statements from the filters and forgets the count and the
    // cached rows. Runs inside reload()'s reset; called directly only before
    // a view is attached.
    virtual void init() = 0;
    // The sessions of the shown table on the model's own connection.
    virtual SessionCounts sessionsWithCount() const = 0;

    // Hours added to every shown time; 0 at start, process-wide.
    static void setTimeZoneOffset(int hours);
    static int timeZoneOffset();
    // Unix seconds as local "MM-dd HH:mm:ss" (no year), offset included.
    static QString toDateTimeString(unsigned int secs);

signals:
    // A statement on the model's connection failed (a damaged page, a file
    // that changed under the viewer); the text says what SQLite reported.
    void readFailed(const QString& text) const;

public slots:
    void reload();
    // Calls onAutoReloadChanged only when the value changes.
    void setAutoReload(bool on);

protected:
    // On: reload whenever the table's source announces a new row; off: stop.
    // The switch starts on, so a subclass subscribes in its constructor.
    virtual void onAutoReloadChanged(bool on) = 0;

    // Counts the rows under the current statements; on failure the count
    // stays unknown (rowCount 0, canFetchMore true) and is tried again.
    void fetch() const;

    // Building the statements in init(), in this order:
    //   startStatements("web_log", "id, timestamp, url");
    //   addContainsFilter("url", m_urlFilter);            (any number of conditions)
    //   finishStatements("timestamp");                     (the sort column's table column)
    // start also adds the session condition and sets the count back to unknown.
    void startStatements(const QString& table, const QString& columns);
    // A condition with "?" placeholders, one value per placeholder.
    void addCondition(const QString& condition, const QVariantList& values = QVariantList());
    // Rows whose column begins with, or contains, the text taken literally
    // ('%', '_' and the escape character match only themselves; ASCII letter
    // case is ignored, as SQLite's LIKE does). An empty text adds nothing.
    void addPrefixFilter(const QString& column, const QString& text);
    void addContainsFilter(const QString& column, const QString& text);
    // Sets a filter's text; reloads only when it changed.
    void setTextFilter(QString* filter, const QString& text);
    // The WHERE clause and, while a sort column is set, the ORDER BY of the
    // given table column (with the row id after it, so equal values keep one
    // order from window to window).
    void finishStatements(const QString& sortColumnName);

    // Reads up to `windowRows` rows from `row` on (never past the count) and
    // hands each to `take` with its row number; false when the select failed.
    bool readWindow(int row, const std::function<void(int row, const QSqlQuery& query)>& take) const;
    // The row's entry from `cache`; when it is not there, the cache is
    // emptied and the row's window read into it, `make` turning one row of
    // the query into an entry. Null past the count or when the read failed.
    template <typename E>
    E* cachedEntry(QCache<int, E>& cache, int row, const std::function<E*(const QSqlQuery& query)>& make) const
    {
        if (E* cached = cache.object(row))
            return cached;
        if (row >= rowCount())
            return nullptr;
        cache.clear();
        const bool read =
            readWindow(row, [&](int number, const QSqlQuery& query) { cache.insert(number, make(query)); });
        E* found = cache.object(row);
        if (!found)
            logWindowMiss(row, read);
        return found;
    }
    // sessionsWithCount() for a log table: its sessions and their rows on the
    // model's connection, of the rows that meet the condition when one is
    // given ("?" placeholders, one value each); empty when the statement fails.
    SessionCounts sessionsWithCountIn(const QString& table, const QString& condition = QString(),
                                      const QVariantList& values = QVariantList()) const;

    const QString& countStatement() const { return m_countStatement; }
    const QString& selectStatement() const { return m_selectStatement; }
    const QString& whereClause() const { return m_whereClause; }
    const QVariantList& boundValues() const { return m_boundValues; }

    // The log line of a row cachedEntry() could not find.
    void logWindowMiss(int row, bool read) const;

    // Rows under the current statements; -1 while not counted.
    mutable int m_rowCount = -1;

private:
    // Tells of a statement that failed on the connection (not of a query
    // that found no rows).
    void noteFailure(const QSqlQuery& query) const;

    QSqlDatabase m_database;
    QString m_table;
    bool m_followsApplicationLog = true;
    QString m_countStatement;
    QString m_selectStatement;
    QString m_whereClause;
    QVariantList m_boundValues;
    int m_sessionFilter = 0;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_autoReload = true;
};
