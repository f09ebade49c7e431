#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace kxlog {

// 1 DEBUG, 2 INFO, 3 WARN, 4 SUPPO, 5 ERROR, 6 FATAL, 7 off; anything else is TRACE.
using Level = int;

// kxlib's logger has no destinations of its own: it writes through the
// process logger so library lines share the same file and layout. It also
// owns the two numbers stamped on every log-database row.
class Logger
{
public:
    static Logger& instance();

    void setLevel(Level level) { m_level.store(level, std::memory_order_relaxed); }
    Level level() const { return m_level.load(std::memory_order_relaxed); }

    // printf form: written only when the process logger lets the mapped level through.
    void log(Level level, const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 5, 6)))
#endif
        ;
    // Ready-message form: the caller has tested level() already.
    void log(Level level, const char* file, int line, const std::string& message);

    int32_t sessionId() const { return m_sessionId.load(std::memory_order_relaxed); }
    void incrementSessionId();
    int32_t nextSequenceId() { return m_sequenceId.fetch_add(1, std::memory_order_relaxed); }

    static int qsLevelToKxLevel(int level);
    static int kxLevelToQsLevel(Level level);
    static const char* skipProjectRootDir(const char* path);

private:
    Logger();

    std::atomic<Level> m_level{2};
    // Read by the SIP thread while the web client renews it on the GUI thread.
    std::atomic<int32_t> m_sessionId;
    std::atomic<int32_t> m_sequenceId{0};
};

} // namespace kxlog

namespace kx {

// kxlib's log settings as the server configures them, kept in the library
// settings ("kxLogLevel", "kxLogDatabaseEnabled"). The record logs of the log
// database are on exactly when the level is 3; the stored flag only records
// that choice.
struct LogConfig
{
    int level = 1;
    bool logDatabaseEnabled = false;

    // Stores the configuration and switches the record logs.
    static void save(const LogConfig& config);
    // Reads the stored level (1 when none), switches the record logs and
    // returns the level with the switch.
    static LogConfig load();
};

} // namespace kx

#define KXLOG_PRINTF(kxLevel, ...) kxlog::Logger::instance().log((kxLevel), __FILE__, __LINE__, __VA_ARGS__)

// fmt-style statement; the message is formatted only when the library level passes.
#define KXLOG(kxLevel, ...)                                                                        \
    do {                                                                                           \
        if (kxlog::Logger::instance().level() <= (kxLevel))                                        \
            kxlog::Logger::instance().log((kxLevel), __FILE__, __LINE__, fmt::format(__VA_ARGS__)); \
    } while (false)

#define KXLOG_DEBUG(...) KXLOG(1, __VA_ARGS__)
#define KXLOG_INFO(...) KXLOG(2, __VA_ARGS__)
#define KXLOG_WARN(...) KXLOG(3, __VA_ARGS__)
#define KXLOG_SUPPO(...) KXLOG(4, __VA_ARGS__)
#define KXLOG_ERROR(...) KXLOG(5, __VA_ARGS__)
#define KXLOG_FATAL(...) KXLOG(6, __VA_ARGS__)
