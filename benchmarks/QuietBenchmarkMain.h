#pragma once

#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <functional>

// The body of a benchmark program whose code logs: both loggers off, so the
// times are those of the work and not of writing log lines. A program of
// widgets names QApplication and runs offscreen unless a platform was chosen;
// `done` lets go of its fixture while the application object still exists.
template<typename Application = QCoreApplication>
inline int runBenchmarksQuietly(int argc, char** argv, const std::function<void()>& done = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    kxlog::Logger::instance().setLevel(7);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (done)
        done();
    return 0;
}
