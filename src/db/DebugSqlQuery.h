#pragma once

#include "db/DatabaseCorruptionHandler.h"
#include "duvoz/duvoz/db/DatabaseBenchmark.h"

#include <QList>
#include <QSqlQuery>
#include <QString>

class QSqlError;

// The query every desktop table-access function uses instead of a bare
// QSqlQuery. While SQLite reports the database busy or a table locked it
// retries (at once, then at intervals), warning at most once per warning
// interval and giving up after the give-up time; any other failure is logged
// once; corruption and schema errors go to the DatabaseCorruptionHandler; and
// every execution is timed for the query statistics.
//
// The retry loop sleeps on the calling thread, so a query on the GUI thread can
// block it for up to the give-up time.
//
// Prepared statements are kept per connection (and thread) by their SQL text:
// prepare() hands back an idle statement compiled earlier on the same
// connection, with its bound values cleared, and the destructor returns it.
// Compiling is most of what a short statement costs.
class DebugSqlQuery : public QSqlQuery
{
public:
    using Stats = kx::DatabaseBenchmark::Stats;

    struct RetryTimings
    {
        int retryIntervalMs = 50;
        int warnIntervalMs = 1000;
        int giveUpMs = 5000;
    };

    DebugSqlQuery(const QString& query, QSqlDatabase db);
    explicit DebugSqlQuery(QSqlDatabase db);
    explicit DebugSqlQuery(QSqlResult* result);
    explicit DebugSqlQuery(const QSqlQuery& other);
    DebugSqlQuery(const DebugSqlQuery&) = delete;
    DebugSqlQuery& operator=(const DebugSqlQuery& other);
    ~DebugSqlQuery();

    bool prepare(const QString& query);
    bool exec(const QString& query);
    bool exec();
    bool next();
    bool previous();
    bool first();
    bool last();

    // The column's value, or a null QVariant for a negative index (a column an older table lacks).
    QVariant optionalValue(int index) const;
    void printBoundValues() const;

    const QString& databaseName() const { return m_databaseName; }

    static void sleep(int milliseconds);
    static void debugBreakpointOnError() {}

    bool isCorruptionOrSchemaError(const QSqlError& error, DatabaseCorruptionHandler::ErrorType* type) const;

    static RetryTimings retryTimings();
    // For tests and tools; the defaults are those of the struct.
    static void setRetryTimings(const RetryTimings& timings);

    static QList<Stats> performanceStats();
    static bool hasPerformanceStats();
    static void clearPerformanceStats();
    static QString performanceStatsToString(const QString& separator);
    static void printDebugStats();
    static void printStillActiveQueries() {}

    // Statements the calling thread keeps prepared, over all its connections.
    static int keptStatementCount();

private:
    using Operation = bool (DebugSqlQuery::*)();

    bool debugCallWithRetry(Operation method, const char* label);
    bool timedCallWithRetry(Operation method, const char* label, const QString& registeredText);
    bool execWithArg();
    bool prepareWithArg();
    bool takeKeptStatement(const QString& query);
    void returnKeptStatement(bool detach = true);

    QString m_query;
    QString m_databaseName;
    // The result came from prepare() and no copy of this query shares it.
    bool m_keepable = false;
};
