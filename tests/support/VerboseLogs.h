#pragma once

#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

namespace kivo::test {

// Lets every line of both loggers through for its lifetime, so LogCapture
// sees them, and puts the levels back afterwards.
class VerboseLogs
{
public:
    VerboseLogs()
        : m_processLevel(QsLogging::Logger::instance().loggingLevel()), m_libraryLevel(kxlog::Logger::instance().level())
    {
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
        kxlog::Logger::instance().setLevel(1);
    }
    ~VerboseLogs()
    {
        // Lines still queued must not reach a capture that the process is destroying.
        QsLogging::Logger::instance().waitForQueuedLines(10000);
        QsLogging::Logger::instance().setLoggingLevel(m_processLevel);
        kxlog::Logger::instance().setLevel(m_libraryLevel);
    }
    VerboseLogs(const VerboseLogs&) = delete;
    VerboseLogs& operator=(const VerboseLogs&) = delete;

private:
    QsLogging::Level m_processLevel;
    kxlog::Level m_libraryLevel;
};

} // namespace kivo::test
