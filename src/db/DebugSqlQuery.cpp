#include "db/DebugSqlQuery.h"

#include "qslog/QsLog.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMapIterator>
#include <QPointer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlResult>
#include <QThread>
#include <QVector>

#include <atomic>
#include <thread>
#include <unordered_map>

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

// Bounds on what one connection keeps: statements built with varying text
// (lists of values spelt into the SQL) must not grow it without end.
constexpr int maxKeptPerConnection = 256;
constexpr int maxIdlePerText = 4;

// The statements one connection keeps idle, by SQL text. A connection is used
// on one thread at a time, so each thread keeps its own.
struct KeptStatements
{
    QPointer<QSqlDriver> driver;
    QHash<QString, QVector<QSqlQuery>> idle;
    int count = 0;
};

using KeptByDriver = std::unordered_map<const QSqlDriver*, KeptStatements>;

// Set once the thread's kept statements are destroyed at its end; a plain flag,
// so it can still be read by what the thread destroys after them.
thread_local bool t_keptStatementsGone = false;

struct ThreadKeptStatements
{
    KeptByDriver byDriver;
    ~ThreadKeptStatements() { t_keptStatementsGone = true; }
};

// The thread's kept statements; null once they are gone at the thread's end,
// for queries and drivers destroyed after them.
KeptByDriver* keptStatements()
{
    if (t_keptStatementsGone)
        return nullptr;
    thread_local ThreadKeptStatements kept;
    return &kept.byDriver;
}

// A connection's kept statements go with its driver, on the thread that kept
// them, rather than at the thread's end: a closed connection's statements never
// run again, and a query destroyed once Qt's SQL module has torn down its own
// data at process exit no longer frees its result (a worker ending late).
void releaseWithDriver(QSqlDriver* driver)
{
    const std::thread::id keeper = std::this_thread::get_id();
    QObject::connect(driver, &QObject::destroyed, [driver, keeper] {
        if (std::this_thread::get_id() != keeper)
            return;
        if (KeptByDriver* all = keptStatements())
            all->erase(driver);
    });
}

// The driver finalizes every statement when its connection closes; such a
// statement cannot run again even once the connection is reopened.
bool statementAlive(const QSqlQuery& query)
{
    const QSqlResult* result = query.result();
    if (!result)
        return false;
    const QVariant handle = result->handle();
    return handle.isValid() && handle.constData() && *static_cast<void* const*>(handle.constData());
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
        returnKeptStatement();
        finish();
        QSqlQuery::operator=(other);
        m_query = other.m_query;
        // Two queries share the statement now; neither may hand it out again.
        m_keepable = false;
        const_cast<DebugSqlQuery&>(other).m_keepable = false;
    }
    return *this;
}

DebugSqlQuery::~DebugSqlQuery()
{
    returnKeptStatement(false);
    finish();
}

bool DebugSqlQuery::prepare(const QString& query)
{
    returnKeptStatement();
    m_query = query;
    if (takeKeptStatement(query))
        return true;
    const bool prepared = debugCallWithRetry(&DebugSqlQuery::prepareWithArg, "prepare(query)");
    m_keepable = prepared;
    return prepared;
}

bool DebugSqlQuery::takeKeptStatement(const QString& query)
{
    const QSqlDriver* connection = driver();
    KeptByDriver* all = connection ? keptStatements() : nullptr;
    if (!all)
        return false;
    const auto found = all->find(connection);
    if (found == all->end())
        return false;
    KeptStatements& kept = found->second;
    if (kept.driver.isNull()) {
        // A new driver at the address of one that is gone.
        all->erase(found);
        return false;
    }
    const auto idle = kept.idle.find(query);
    if (idle == kept.idle.end())
        return false;
    while (!idle->isEmpty()) {
        QSqlQuery statement = idle->takeLast();
        --kept.count;
        if (!statementAlive(statement))
            continue;
        const bool forwardOnly = isForwardOnly();
        const QSql::NumericalPrecisionPolicy precision = numericalPrecisionPolicy();
        QSqlQuery::operator=(statement);
        setForwardOnly(forwardOnly);
        setNumericalPrecisionPolicy(precision);
        // A value the caller does not bind this time is NULL, as on a fresh statement.
        const QMap<QString, QVariant> bound = boundValues();
        for (auto it = bound.constBegin(); it != bound.constEnd(); ++it)
            bindValue(it.key(), QVariant());
        m_keepable = true;
        if (idle->isEmpty())
            kept.idle.erase(idle);
        return true;
    }
    kept.idle.erase(idle);
    return false;
}

void DebugSqlQuery::returnKeptStatement(bool detach)
{
    if (!m_keepable)
        return;
    m_keepable = false;
    QSqlDriver* connection = const_cast<QSqlDriver*>(driver());
    if (!connection || !connection->isOpen() || !statementAlive(*this))
        return;
    KeptByDriver* all = keptStatements();
    if (!all)
        return;
    finish();
    KeptStatements& kept = (*all)[connection];
    if (kept.driver != connection) {
        kept = KeptStatements{};
        kept.driver = connection;
        releaseWithDriver(connection);
    }
    if (kept.count >= maxKeptPerConnection) {
        kept.idle.clear();
        kept.count = 0;
    }
    QVector<QSqlQuery>& idle = kept.idle[m_query];
    if (idle.size() >= maxIdlePerText)
        return;
    idle.append(*this);
    ++kept.count;
    if (detach) {
        // This query goes on with a statement of its own; the kept one stays untouched.
        const bool forwardOnly = isForwardOnly();
        const QSql::NumericalPrecisionPolicy precision = numericalPrecisionPolicy();
        QSqlQuery::operator=(QSqlQuery(connection->createResult()));
        setForwardOnly(forwardOnly);
        setNumericalPrecisionPolicy(precision);
    }
}

int DebugSqlQuery::keptStatementCount()
{
    int count = 0;
    if (const KeptByDriver* all = keptStatements())
        for (const auto& entry : *all)
            count += entry.second.count;
    return count;
}

bool DebugSqlQuery::exec(const QString& query)
{
    // The statement prepared before gives way to this one.
    returnKeptStatement();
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
