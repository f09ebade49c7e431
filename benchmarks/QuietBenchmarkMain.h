#pragma once

#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <functional>
#include <memory>

// A benchmark program's fixture: made by the first benchmark that asks for it
// and let go in runBenchmarksQuietly's `done`, while the application object
// still stands. A run that only lists the cases, or filters every benchmark
// of the fixture out, never makes one: a fixture made after the application
// object is gone opens its database with no event loop to answer it.
template<typename Fixture>
class BenchmarkFixture
{
public:
    static Fixture& instance()
    {
        if (!slot())
            slot() = std::make_unique<Fixture>();
        return *slot();
    }
    static bool made() { return slot() != nullptr; }
    static void release() { slot().reset(); }

private:
    static std::unique_ptr<Fixture>& slot()
    {
        static std::unique_ptr<Fixture> fixture;
        return fixture;
    }
};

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
