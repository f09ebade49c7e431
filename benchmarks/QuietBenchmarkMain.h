#pragma once

#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

// The body of a benchmark program whose code logs: both loggers off, so the
// times are those of the work and not of writing log lines.
inline int runBenchmarksQuietly(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    kxlog::Logger::instance().setLevel(7);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
