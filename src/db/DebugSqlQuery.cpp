#include "db/DebugSqlQuery.h"

#include "qslog/QsLog.h"

#include <QElapsedTimer>
#include <QMapIterator>
#include <QSqlError>
#include <QThread>

#include <atomic>

namespace {

constexpr int sqliteError = 1;
constexpr int sqliteBusy = 5;
constexpr int sqliteLocked = 6;
constexpr int sqliteCorrupt = 11;
constexpr int sqliteNotADatabase = 26;

std::atomic<int> s_retryIntervalMs{50};
std::atomic<int> s_warnIntervalMs{1000};
std::atomic<int> s_giveUpMs{5000};

// SQLite's primary result code; the driver reports it as the native error code.
int primaryCode(const QSqlError& error, bool* ok = nullptr)
{
    bool parsed = false;
    const int code = error.nativeErrorCode().toInt(&parsed);
    if (ok)
        *ok = parsed;
    return parsed ? (code & 0xff) : 0;
}

} // namespace

DebugSqlQuery::DebugSqlQuery(const QString& query, QSqlDatabase db)
    : QSqlQuery(query, db), m_query(query), m_databaseName(db.databaseName())
{
}

DebugSqlQuery::DebugSqlQuery(QSqlDatabase db) : QSqlQuery(db), m_databaseName(db.databaseName()) {}

DebugSqlQuery::DebugSqlQuery(QSqlResult* result) : QSqlQuery(result) {}

DebugSqlQuery::DebugSqlQuery(const QSqlQuery& other) : QSqlQuery(other) {}

DebugSqlQuery& DebugSqlQuery::operator=(const DebugSqlQuery& other)
{
    if (this != &other) {
        finish();
        QSqlQuery::operator=(other);
        m_query = other.m_query;
    }
    return *this;
}

DebugSqlQuery::~DebugSqlQuery()
{
    finish();
}

bool DebugSqlQuery::prepare(const QString& query)
{
    m_query = query;
    return debugCallWithRetry(&DebugSqlQuery::prepareWithArg, "prepare(query)");
}

bool DebugSqlQuery::exec(const QString& query)
{
    m_query = query;
    return timedCallWithRetry(&DebugSqlQuery::execWithArg, "exec(query)", query);
}

bool DebugSqlQuery::exec()
{
    return timedCallWithRetry(static_cast<Operation>(static_cast<bool (QSqlQuery::*)()>(&QSqlQuery::exec)),
                              "exec()", m_query);
}

bool DebugSqlQuery::next()
{
    return debugCallWithRetry(static_cast<Operation>(&QSqlQuery::next), "next()");
}

bool DebugSqlQuery::previous()
{
    return debugCallWithRetry(static_cast<Operation>(&QSqlQuery::previous), "previous()");
}

bool DebugSqlQuery::first()
{
    return debugCallWithRetry(static_cast<Operation>(&QSqlQuery::first), "first()");
}

bool DebugSqlQuery::last()
{
    return debugCallWithRetry(static_cast<Operation>(&QSqlQuery::last), "last()");
}

bool DebugSqlQuery::execWithArg()
{
    return QSqlQuery::exec(m_query);
}

bool DebugSqlQuery::prepareWithArg()
{
    return QSqlQuery::prepare(m_query);
}

QVariant DebugSqlQuery::optionalValue(int index) const
{
    return index >= 0 ? value(index) : QVariant();
}

void DebugSqlQuery::printBoundValues() const
{
    const QMap<QString, QVariant> bound = boundValues();
    for (auto it = bound.constBegin(); it != bound.constEnd(); ++it)
        QLOG_DEBUG() << "bound value:" << it.key() << ": " << it.value().toString();
}

void DebugSqlQuery::sleep(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

bool DebugSqlQuery::isCorruptionOrSchemaError(const QSqlError& error, DatabaseCorruptionHandler::ErrorType* type) const
{
    bool ok = false;
    const int code = primaryCode(error, &ok);
    if (!ok)
        return false;
    if (code == sqliteCorrupt || code == sqliteNotADatabase) {
        *type = DatabaseCorruptionHandler::CorruptionError;
        return true;
    }
    const QString text = error.databaseText();
    if (code == sqliteError &&
        (text.startsWith(QLatin1String("no such column")) || text.startsWith(QLatin1String("no such table")))) {
        *type = DatabaseCorruptionHandler::SchemaError;
        return true;
    }
    return false;
}

DebugSqlQuery::RetryTimings DebugSqlQuery::retryTimings()
{
    return RetryTimings{s_retryIntervalMs.load(), s_warnIntervalMs.load(), s_giveUpMs.load()};
}

void DebugSqlQuery::setRetryTimings(const RetryTimings& timings)
{
    s_retryIntervalMs.store(timings.retryIntervalMs);
    s_warnIntervalMs.store(timings.warnIntervalMs);
    s_giveUpMs.store(timings.giveUpMs);
}

bool DebugSqlQuery::timedCallWithRetry(Operation method, const char* label, const QString& registeredText)
{
    const double start = kx::DatabaseBenchmark::time();
    const bool result = debugCallWithRetry(method, label);
    kx::DatabaseBenchmark::registerTimedInvocation(registeredText, start, kx::DatabaseBenchmark::time());
    return result;
}

bool DebugSqlQuery::debugCallWithRetry(Operation method, const char* label)
{
    if ((this->*method)())
        return true;
    if (lastError().type() == QSqlError::NoError)
        return false; // e.g. next() past the last row

    const QString query = lastQuery().isEmpty() ? m_query : lastQuery();
    const RetryTimings timings = retryTimings();
    int attempt = 1;
    bool logged = false;
    QElapsedTimer overall;
    QElapsedTimer warning;
    for (;;) {
        const QSqlError error = lastError();
        const int code = primaryCode(error);
        if (error.type() == QSqlError::NoError || (code != sqliteBusy && code != sqliteLocked))
            break;
        if (attempt == 1) {
            overall.start();
            warning.start();
            logged = false;
        } else if (overall.elapsed() > timings.giveUpMs) {
            QLOG_FATAL() << "Table is still locked or db busy after retry #" << attempt << "and " << overall.elapsed()
                         << "miliseconds for query:" << query << "and method" << label << "error:" << code
                         << " giving up";
            logged = true;
            break;
        } else if (warning.elapsed() > timings.warnIntervalMs) {
            QLOG_WARN() << "Table is locked or db busy, doing retry #" << attempt << "and " << overall.elapsed()
                        << "miliseconds for query:" << query << "and method" << label << "error:" << code;
            warning.restart();
            logged = true;
        } else {
            logged = false;
        }

        const bool succeeded = (this->*method)();
        ++attempt;
        if (succeeded) {
            QLOG_SUPPO() << "DB retry succeeded after attempt" << attempt << "for query:" << query << "and method"
                         << label;
            return true;
        }
        sleep(timings.retryIntervalMs);
    }

    const QSqlError error = lastError();
    if (error.type() == QSqlError::NoError)
        return false;
    if (!logged) {
        QLOG_ERROR() << "DB failed after attempt" << attempt << "for query:" << query << "and method" << label
                     << "error type:" << static_cast<int>(error.type()) << "error number:" << primaryCode(error)
                     << "db text:" << error.databaseText() << "driver text:" << error.driverText();
    }
    DatabaseCorruptionHandler::ErrorType type;
    if (isCorruptionOrSchemaError(error, &type))
        DatabaseCorruptionHandler::report(type, m_databaseName.toStdString());
    return false;
}

QList<DebugSqlQuery::Stats> DebugSqlQuery::performanceStats()
{
    return kx::DatabaseBenchmark::performanceStats();
}

bool DebugSqlQuery::hasPerformanceStats()
{
    return kx::DatabaseBenchmark::hasPerformanceStats();
}

void DebugSqlQuery::clearPerformanceStats()
{
    kx::DatabaseBenchmark::clearPerformanceStats();
}

QString DebugSqlQuery::performanceStatsToString(const QString& separator)
{
    return kx::DatabaseBenchmark::performanceStatsToString(separator);
}

void DebugSqlQuery::printDebugStats()
{
    qDebug("Printing of Database query statistics is disabled");
}
