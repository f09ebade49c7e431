#pragma once

#include "qslog/QsLogDest.h"
#include "qslog/QsLogLevel.h"

#include <QDebug>
#include <QString>

#include <memory>

namespace QsLogging {

class LoggerImpl;

// The process-wide text logger. Lines are built on the calling thread and
// handed, in queue order, to the destinations by one long-lived writer thread.
class Logger
{
public:
    static Logger& instance();
    static void destroyInstance();
    static void flushInstance();

    static Level loadLoggingLevel();
    // The key of the saved level in the per-user settings; the settings
    // file's one writer (kx::SettingsFile) saves it.
    static QString loggingLevelSettingsKey();
    static Level levelFromLogMessage(const QString& line, bool* ok = nullptr);

    void setLoggingLevel(Level level);
    Level loggingLevel() const;

    void addDestination(DestinationPtr destination);
    void flush();

    // Hands a finished line to the writer thread.
    void enqueueWrite(const QString& message, Level level);

    // Waits until every line queued so far has reached the destinations.
    // Used where a caller must read what was just logged (support archives, tests).
    bool waitForQueuedLines(int msecs = -1);

    // Builds one line; the destructor formats it and queues it.
    class Helper
    {
    public:
        explicit Helper(Level level);
        ~Helper();
        Helper(const Helper&) = delete;
        Helper& operator=(const Helper&) = delete;

        QDebug& stream() { return m_stream; }

        static const char* skipProjectRootDir(const char* path);

    private:
        void writeToLog();

        Level m_level;
        QString m_buffer;
        QDebug m_stream;
    };

private:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    std::unique_ptr<LoggerImpl> d;
};

// The source position every line starts with: path after the source root,
// '@', line, and the calling thread's id in brackets.
QDebug& streamSourcePosition(QDebug& stream, const char* file, int line);

// Lets a whole stream expression stand in one branch of a conditional.
struct LogVoidify
{
    void operator&(QDebug&) {}
};

} // namespace QsLogging

// The level test comes first: a suppressed statement never evaluates its
// message. A conditional expression rather than an if, so the macro is safe
// inside an unbraced if/else of the caller.
#define QLOG_AT(level)                                                                           \
    (QsLogging::Logger::instance().loggingLevel() > (level))                                     \
        ? (void)0                                                                                \
        : QsLogging::LogVoidify() & QsLogging::streamSourcePosition(                             \
              QsLogging::Logger::Helper(level).stream(), __FILE__, __LINE__)

#define QLOG_TRACE() QLOG_AT(QsLogging::TraceLevel)
#define QLOG_DEBUG() QLOG_AT(QsLogging::DebugLevel)
#define QLOG_INFO() QLOG_AT(QsLogging::InfoLevel)
#define QLOG_SUPPO() QLOG_AT(QsLogging::SupportLevel)
#define QLOG_WARN() QLOG_AT(QsLogging::WarnLevel)
#define QLOG_ERROR() QLOG_AT(QsLogging::ErrorLevel)
#define QLOG_FATAL() QLOG_AT(QsLogging::FatalLevel)
