#include "qslog/QsLog.h"

#include <QRunnable>
#include <QSettings>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QVector>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace QsLogging {

namespace {

constexpr char settingsGroup[] = "QsLog";
constexpr char settingsLevelKey[] = "loggingLevel";
constexpr int defaultSavedLevel = SupportLevel;

Logger* sInstance = nullptr;

// Local time as "yyyy-MM-ddThh:mm:ss.zzz". Formatted by hand: QDateTime's
// local-time conversion, called from many threads at once, now and then gives
// an invalid time and so a line without its time stamp.
QString currentLocalTimeText()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return QString::fromLatin1(text);
}

} // namespace

const char* levelToText(Level level)
{
    switch (level) {
    case TraceLevel: return TraceString;
    case DebugLevel: return DebugString;
    case InfoLevel: return InfoString;
    case SupportLevel: return SupportString;
    case WarnLevel: return WarnString;
    case ErrorLevel: return ErrorString;
    case FatalLevel: return FatalString;
    case OffLevel: break;
    }
    return "";
}

class LoggerImpl
{
public:
    LoggerImpl()
    {
        // One writer thread that never expires keeps the lines in queue order.
        threadPool.setMaxThreadCount(1);
        threadPool.setExpiryTimeout(-1);
        destList.reserve(2);
    }

    QThreadPool threadPool;
    // std::mutex rather than QMutex: ThreadSanitizer sees through it, so the
    // hand-over of lines to the writer thread checks clean.
    std::mutex logMutex;
    QAtomicInt level{InfoLevel};
    QVector<DestinationPtr> destList;
};

class LogWriterRunnable : public QRunnable
{
public:
    LogWriterRunnable(const QString& message, Level level) : m_message(message), m_level(level)
    {
        m_handedOver.store(true, std::memory_order_release);
    }
    void run() override
    {
        // The pool's own lock already orders this; the pair makes that visible
        // to ThreadSanitizer, which cannot see into QtCore.
        (void)m_handedOver.load(std::memory_order_acquire);
        Logger::instance().write(m_message, m_level);
    }

private:
    QString m_message;
    Level m_level;
    std::atomic<bool> m_handedOver{false};
};

Logger::Logger() : d(std::make_unique<LoggerImpl>()) {}

Logger::~Logger()
{
    d->threadPool.waitForDone();
}

Logger& Logger::instance()
{
    // The first call happens during single-threaded start-up.
    if (!sInstance) {
        sInstance = new Logger;
        // The writer thread may still be starting when the program returns
        // from main; once the exit handlers have taken Qt's statics away, a
        // thread starting then crashes. The application object's end waits
        // for the lines queued so far instead.
        qAddPostRoutine([] {
            if (sInstance)
                sInstance->waitForQueuedLines(-1);
        });
    }
    return *sInstance;
}

void Logger::destroyInstance()
{
    delete sInstance;
    sInstance = nullptr;
}

void Logger::flushInstance()
{
    if (sInstance)
        sInstance->flush();
}

Level Logger::loadLoggingLevel()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(settingsGroup));
    const int value = settings.value(QLatin1String(settingsLevelKey), defaultSavedLevel).toInt();
    return (value >= TraceLevel && value <= OffLevel) ? static_cast<Level>(value) : static_cast<Level>(defaultSavedLevel);
}

void Logger::saveLoggingLevel(Level level)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(settingsGroup));
    settings.setValue(QLatin1String(settingsLevelKey), static_cast<int>(level));
}

Level Logger::levelFromLogMessage(const QString& line, bool* ok)
{
    static const struct {
        const char* text;
        Level level;
    } prefixes[] = {
        {TraceString, TraceLevel}, {DebugString, DebugLevel},     {InfoString, InfoLevel},
        {WarnString, WarnLevel},   {SupportString, SupportLevel}, {ErrorString, ErrorLevel},
        {FatalString, FatalLevel},
    };
    for (const auto& prefix : prefixes) {
        if (line.startsWith(QLatin1String(prefix.text))) {
            if (ok)
                *ok = true;
            return prefix.level;
        }
    }
    if (ok)
        *ok = false;
    return OffLevel;
}

void Logger::setLoggingLevel(Level level)
{
    d->level.storeRelaxed(level);
}

Level Logger::loggingLevel() const
{
    return static_cast<Level>(d->level.loadRelaxed());
}

void Logger::addDestination(DestinationPtr destination)
{
    Q_ASSERT(destination.data());
    std::lock_guard<std::mutex> lock(d->logMutex);
    d->destList.push_back(destination);
}

void Logger::flush()
{
    std::lock_guard<std::mutex> lock(d->logMutex);
    for (const DestinationPtr& destination : qAsConst(d->destList))
        destination->flush();
}

void Logger::enqueueWrite(const QString& message, Level level)
{
    d->threadPool.start(new LogWriterRunnable(message, level), 0);
}

void Logger::write(const QString& message, Level level)
{
    // Only the writer thread gets here, so waiting for a long flush costs no
    // caller anything, and no line is dropped.
    std::lock_guard<std::mutex> lock(d->logMutex);
    writeWithoutLocking(message, level);
}

void Logger::writeWithoutLocking(const QString& message, Level level)
{
    for (const DestinationPtr& destination : qAsConst(d->destList))
        destination->write(message, level);
}

bool Logger::waitForQueuedLines(int msecs)
{
    return d->threadPool.waitForDone(msecs);
}

Logger::Helper::Helper(Level level) : m_level(level), m_stream(&m_buffer) {}

Logger::Helper::~Helper()
{
    writeToLog();
}

void Logger::Helper::writeToLog()
{
    const QString line = QStringLiteral("%1 %2 %3")
                             .arg(QLatin1String(levelToText(m_level)),
                                  currentLocalTimeText(),
                                  m_buffer);
    Logger::instance().enqueueWrite(line, m_level);
}

const char* Logger::Helper::skipProjectRootDir(const char* path)
{
    static const char marker[] = "/src/";
    const char* found = std::strstr(path, marker);
    return found ? found + sizeof(marker) - 1 : path;
}

QDebug& streamSourcePosition(QDebug& stream, const char* file, int line)
{
    return stream << Logger::Helper::skipProjectRootDir(file) << '@' << line << '['
                  << static_cast<qulonglong>(reinterpret_cast<quintptr>(QThread::currentThreadId()))
                  << ']';
}

} // namespace QsLogging
