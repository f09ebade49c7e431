/*
 * Times a log statement below the logger's level and one that goes to a rotating file in a
 * temporary directory; both use the one shared logger, so each sets the level for itself.
 */
#include "qslog/QsLog.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

// Cost on the calling thread: a suppressed statement is one comparison; a
// written one formats and queues without waiting for the file.
static void BM_SuppressedStatement(benchmark::State& state)
{
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    for (auto _ : state)
        QLOG_DEBUG() << "never formatted" << state.iterations();
}
BENCHMARK(BM_SuppressedStatement);

static void BM_WrittenStatement(benchmark::State& state)
{
    // The library may call this function several times to settle the iteration count; a
    // destination added on each call would get every line again.
    static QTemporaryDir dir;
    static bool added = false;
    if (!added) {
        QsLogging::Logger::instance().addDestination(QsLogging::DestinationFactory::MakeFileDestination(
            dir.filePath(QStringLiteral("bench.log")), QsLogging::SizeRotation,
            QsLogging::MaxSizeBytes(5 * 1024 * 1024), QsLogging::MaxOldLogCount(3)));
        added = true;
    }
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    for (auto _ : state)
        QLOG_SUPPO() << "a support line with a number" << 42 << QStringLiteral("and a text");
    // Outside the timed loop, so the wait for the file does not count.
    QsLogging::Logger::instance().waitForQueuedLines();
}
BENCHMARK(BM_WrittenStatement);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
