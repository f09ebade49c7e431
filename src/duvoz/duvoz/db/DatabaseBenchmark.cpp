/*
 * Collects run times of SQL statements, grouped by the shape of their text, and prints them as a
 * table. While the switch is on, a caller takes a time() reading before and after a query and
 * passes both to registerTimedInvocation, which leads to registerInvocation(QString). There the
 * text is normalised into a key and the matching entry is updated under the registry's mutex.
 * Readers get copies of the entries, so sorting and formatting run without the lock.
 */
#include "duvoz/duvoz/db/DatabaseBenchmark.h"

#include "qslog/QsLog.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace kx {

namespace {

// Relaxed order is enough in the accessors: the flag publishes no other data, and the registry has
// its own mutex.
std::atomic<bool> s_enabled{false};

struct Registry
{
    // Queries run on many threads (SIP, database, pool); a plain mutex is one
    // ThreadSanitizer sees, unlike QMutex inside the uninstrumented QtCore.
    std::mutex mutex;
    QMap<QString, DatabaseBenchmark::Stats> entries;
    int sequence = 0; // advanced under the mutex only
};

Registry& registry()
{
    // Built on the first call; C++ makes that initialisation thread-safe.
    static Registry instance;
    return instance;
}

// Compiled once per thread: matching runs on every querying thread at once.
const QRegularExpression& offsetPattern()
{
    // The leading space belongs to the match, so removal leaves no double blank behind.
    static thread_local const QRegularExpression pattern(QStringLiteral(" OFFSET\\s+\\d+"));
    return pattern;
}

const QRegularExpression& limitPattern()
{
    static thread_local const QRegularExpression pattern(QStringLiteral(" LIMIT\\s+(\\d+)"));
    return pattern;
}

const QRegularExpression& literalPattern()
{
    // A literal with a doubled quote matches in pieces: 'it''s' becomes :removed:removed.
    static thread_local const QRegularExpression pattern(QStringLiteral("'[^']+'"));
    return pattern;
}

const QRegularExpression& keyPattern()
{
    // PRAGMA [schema.]key / rekey / hexkey / hexrekey, and ATTACH ... KEY.
    static thread_local const QRegularExpression pattern(
        QStringLiteral("^\\s*(PRAGMA\\s+(\\w+\\s*\\.\\s*)?(hex)?(re)?key\\b|ATTACH\\b.*\\bKEY\\b)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Dots match line breaks here, so an ATTACH spread over several lines is still recognised by
    // its KEY clause.
    return pattern;
}

} // namespace

void DatabaseBenchmark::Stats::registerInvocation(double seconds)
{
    // The caller holds the registry mutex, because the shared sequence counter is advanced along
    // with this entry.
    ++invocationCount;
    sequenceNumber = nextSequenceNumber();
    totalTime += seconds;
}

double DatabaseBenchmark::Stats::averageTime() const
{
    return invocationCount == 0 ? 0.0 : totalTime / invocationCount;
}

int DatabaseBenchmark::Stats::nextSequenceNumber()
{
    // Does not lock by itself: registerInvocation already holds the non-recursive mutex, and a
    // second lock on the same thread would deadlock.
    return ++registry().sequence;
}

QString& DatabaseBenchmark::Stats::queryRemoveWhereArgValues(QString& text)
{
    return text.replace(literalPattern(), QStringLiteral(":removed"));
}

bool DatabaseBenchmark::isEnabled()
{
    return s_enabled.load(std::memory_order_relaxed);
}

void DatabaseBenchmark::setEnabled(bool enabled)
{
    s_enabled.store(enabled, std::memory_order_relaxed);
}

double DatabaseBenchmark::time()
{
    // The 0 doubles as the mark for "switched off" that registerTimedInvocation looks for.
    if (!isEnabled())
        return 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

bool DatabaseBenchmark::carriesKey(const QString& query)
{
    return keyPattern().match(query).hasMatch();
}

QString DatabaseBenchmark::normalise(const QString& query)
{
    // "SELECT a FROM t WHERE b = 'x' LIMIT 50 OFFSET 100" becomes "SELECT a FROM t WHERE b =
    // :removed LIMIT N", so the pages of one list share an entry. LIMIT 1 stays as it is, which
    // keeps single-row lookups apart from lists. Unquoted numbers in conditions stay too and give
    // separate entries.
    QString text = query;
    text.remove(offsetPattern());
    const QRegularExpressionMatch limit = limitPattern().match(text);
    if (limit.hasMatch() && limit.captured(1).toLongLong() > 1)
        text.replace(limitPattern(), QStringLiteral(" LIMIT N"));
    return Stats::queryRemoveWhereArgValues(text);
}

void DatabaseBenchmark::registerInvocation(const QString& query, double seconds)
{
    // The key check comes before the slow-query warning as well as the registry, because both take
    // the unmodified text.
    if (!isEnabled() || carriesKey(query))
        return;
    if (seconds >= 1.0)
        QLOG_WARN() << "Query " << query << "took" << seconds << "s";

    // The regular expressions run before the lock is taken, which keeps the time under the mutex
    // short.
    const QString key = normalise(query);
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    // operator[] creates a zeroed entry for a new shape; its query text is then filled in once.
    Stats& entry = r.entries[key];
    if (entry.query.isEmpty())
        entry.query = key;
    entry.registerInvocation(seconds);
    entry.queryWithArguments = query;
}

void DatabaseBenchmark::registerInvocation(const std::string& query, double seconds)
{
    // Checked here too, to spare the string conversion while collection is off.
    if (isEnabled())
        registerInvocation(QString::fromStdString(query), seconds);
}

void DatabaseBenchmark::registerTimedInvocation(const QString& query, double start, double end)
{
    // If collection is switched on during a query, start is 0 and end may be 5000; without this
    // test the query would count as 5000 seconds.
    if (start > 0 && end > 0)
        registerInvocation(query, end - start);
}

void DatabaseBenchmark::registerTimedInvocation(const std::string& query, double start, double end)
{
    if (start > 0 && end > 0)
        registerInvocation(query, end - start);
}

QList<DatabaseBenchmark::Stats> DatabaseBenchmark::performanceStats()
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.entries.values();
}

bool DatabaseBenchmark::hasPerformanceStats()
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return !r.entries.isEmpty();
}

void DatabaseBenchmark::clearPerformanceStats()
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.clear();
}

QString DatabaseBenchmark::performanceStatsToString(const QString& separator)
{
    // Read by spreadsheets and CSV readers: one separator throughout, and a
    // query text holding it, a quote or a line break goes between quotes.
    const auto field = [&separator](const QString& text) {
        if (!text.contains(separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
            !text.contains(QLatin1Char('\r')))
            return text;
        return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    };
    QList<Stats> stats = performanceStats();
    // Entries arrive in key order from the map, and the stable sort keeps that order among equal
    // totals.
    std::stable_sort(stats.begin(), stats.end());
    // arg() replaces all three %1 marks with the separator.
    QString text = QStringLiteral("Total Time%1Average Time%1Invocation Count%1Query\n").arg(separator);
    for (const Stats& entry : qAsConst(stats)) {
        text += QString::number(entry.totalTime, 'g', 6) + separator + QString::number(entry.averageTime(), 'g', 6) +
                separator + QString::number(entry.invocationCount) + separator + field(entry.query) +
                QLatin1Char('\n');
    }
    return text;
}

} // namespace kx

double getDatabaseBenchmarkTime()
{
    return kx::DatabaseBenchmark::time();
}
