/*
 * Forwards library log lines to the process logger after mapping their level, and renews the
 * session number. The second half keeps the configured level in the settings and derives from it
 * whether the record logs run; saving and loading both apply that switch at once.
 */
#include "duvoz/duvoz/log/KxLog.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/util/KxSettings.h"
#include "qslog/QsLog.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

namespace kxlog {

Logger& Logger::instance()
{
    static Logger logger;
    return logger;
}

Logger::Logger() : m_sessionId(static_cast<int32_t>(std::time(nullptr))) {}

void Logger::incrementSessionId()
{
    // Whole seconds, so two renewals within the same second give the same id.
    m_sessionId.store(static_cast<int32_t>(std::time(nullptr)), std::memory_order_relaxed);
}

int Logger::kxLevelToQsLevel(Level level)
{
    switch (level) {
    case 1: return QsLogging::DebugLevel;
    case 2: return QsLogging::InfoLevel;
    case 3: return QsLogging::WarnLevel;
    case 4: return QsLogging::SupportLevel;
    case 5: return QsLogging::ErrorLevel;
    case 6: return QsLogging::FatalLevel;
    case 7: return QsLogging::OffLevel;
    // Out-of-range levels such as 0 or 8 land here and become trace lines.
    default: return QsLogging::TraceLevel;
    }
}

int Logger::qsLevelToKxLevel(int level)
{
    // Values 0 to 7 pass unchanged; anything else, such as 9, becomes 4.
    return (level >= 0 && level <= 7) ? level : 4;
}

const char* Logger::skipProjectRootDir(const char* path)
{
    static const char marker[] = "duvoz";
    const char* last = nullptr;
    // Steps one character past each hit to find the last marker: "/src/duvoz/duvoz/log/KxLog.cpp"
    // gives "log/KxLog.cpp".
    for (const char* p = std::strstr(path, marker); p; p = std::strstr(p + 1, marker))
        last = p;
    if (!last)
        return path;
    const char* rest = last + sizeof(marker) - 1;
    // Skips the separator after the marker; a path that ends with the marker gives an empty
    // string.
    return *rest ? rest + 1 : rest;
}

void Logger::log(Level level, const char* file, int line, const char* format, ...)
{
    const auto qsLevel = static_cast<QsLogging::Level>(kxLevelToQsLevel(level));
    // Tested before formatting, so a suppressed line costs no string.
    if (QsLogging::Logger::instance().loggingLevel() > qsLevel)
        return;

    va_list args;
    va_start(args, format);
    const QString message = QString::vasprintf(format, args);
    va_end(args);

    QsLogging::Logger::Helper helper(qsLevel);
    // Written as bytes so quotes and control characters come out escaped.
    QsLogging::streamSourcePosition(helper.stream(), file, line) << message.toLocal8Bit();
}

void Logger::log(Level level, const char* file, int line, const std::string& message)
{
    const auto qsLevel = static_cast<QsLogging::Level>(kxLevelToQsLevel(level));
    QsLogging::Logger::Helper helper(qsLevel);
    // Up to the first NUL, like the C string the message is read as.
    QsLogging::streamSourcePosition(helper.stream(), file, line).noquote()
        << QString::fromUtf8(message.c_str());
}

} // namespace kxlog

namespace kx {

namespace {

const char levelKey[] = "kxLogLevel";
const char logDatabaseEnabledKey[] = "kxLogDatabaseEnabled";

// The server's own log-database flag is not consulted: the level decides.
bool recordLogsOn(int level)
{
    return level == 3;
}

} // namespace

void LogConfig::save(const LogConfig& config)
{
    // Derived from the level; the flag in the passed config is ignored.
    const bool enabled = recordLogsOn(config.level);
    KXLOG_SUPPO("Saving log config, level: {}, log.db enabled: {}", config.level, enabled);
    {
        Settings settings;
        settings.setValue(levelKey, config.level);
        settings.setValue(logDatabaseEnabledKey, enabled);
        if (!settings.save())
            KXLOG_ERROR("The log config was not saved: the next start reads the one saved before");
    }
    // Runs even when the settings could not be saved: this session follows the new level.
    LogDatabase::setAllLogsEnabled(enabled, "saved log config");
}

LogConfig LogConfig::load()
{
    LogConfig config;
    config.level = Settings().valueAsInt(levelKey, 1);
    // The stored flag is not read back, so it cannot disagree with the level.
    config.logDatabaseEnabled = recordLogsOn(config.level);
    KXLOG_SUPPO("Loaded log config, level: {}, log.db enabled: {}", config.level, config.logDatabaseEnabled);
    LogDatabase::setAllLogsEnabled(config.logDatabaseEnabled, "loaded log config");
    return config;
}

} // namespace kx
