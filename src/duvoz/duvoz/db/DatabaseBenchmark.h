#pragma once

#include <QList>
#include <QString>

#include <string>

namespace kx {

// Process-wide timing statistics of the SQL that both database sides run,
// grouped by query shape. Off at start; the tester mode and the performance
// viewer switch it on. The desktop's logged query and kxlib's connection feed
// the one registry kept here, below both of them.
class DatabaseBenchmark
{
public:
    // The statistics of one query shape.
    struct Stats
    {
        QString query;              // normalised text, the registry key
        QString queryWithArguments; // text of the latest execution as registered
        int sequenceNumber = 0;     // process-wide counter at the latest execution
        double totalTime = 0;       // seconds
        unsigned int invocationCount = 0;

        void registerInvocation(double seconds);
        double averageTime() const;
        // Largest total first in an ascending sort.
        bool operator<(const Stats& other) const { return totalTime > other.totalTime; }

        static int nextSequenceNumber();
        // Replaces every non-empty single-quoted literal by ":removed".
        static QString& queryRemoveWhereArgValues(QString& text);
    };

    static bool isEnabled();
    static void setEnabled(bool enabled);

    // Seconds on a monotonic high-resolution clock while collection is on; 0 while off.
    static double time();

    static void registerInvocation(const std::string& query, double seconds);
    static void registerInvocation(const QString& query, double seconds);
    // Registers an execution timed by two time() readings. A reading of 0 means
    // the switch was off at that end, and such a run is not registered: its
    // duration would be measured from 0.
    static void registerTimedInvocation(const QString& query, double start, double end);
    static void registerTimedInvocation(const std::string& query, double start, double end);

    // Statements that carry key material never reach the registry.
    static bool carriesKey(const QString& query);
    static QString normalise(const QString& query);

    static QList<Stats> performanceStats();
    static bool hasPerformanceStats();
    static void clearPerformanceStats();
    // CSV with the separator: a header line, then one line per query shape,
    // the largest total first; fields holding the separator, a quote or a
    // line break are quoted. Lines end in LF.
    static QString performanceStatsToString(const QString& separator);
};

} // namespace kx

double getDatabaseBenchmarkTime();
