#include "duvoz/duvoz/util/KxTerminateHandler.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kx {

namespace {

// How long the log line may take to reach the log file before the process goes.
constexpr int logDrainMsecs = 2000;

[[noreturn]] void handle_terminate()
{
    // A failure while reporting ends here rather than in a second report.
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    if (entered.test_and_set())
        std::abort();

    // std::terminate called without an exception in flight has nothing to report;
    // rethrowing a null exception would be undefined.
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::fputs("Uncaught exception called terminate handler, what: ", stderr);
            std::fputs(e.what(), stderr);
            std::fflush(stderr);
            KXLOG_PRINTF(6, "Uncaught exception called terminate handler, what: %s", e.what());
            // Lines are written by the logger's own thread; without waiting, the
            // one line that explains the crash would die with the process.
            QsLogging::Logger::instance().waitForQueuedLines(logDrainMsecs);
            QsLogging::Logger::flushInstance();
        } catch (...) {
        }
    }
    std::abort();
}

} // namespace

std::terminate_handler TerminateHandler::install()
{
    return std::set_terminate(&handle_terminate);
}

} // namespace kx
