#include "qslog/QsLog.h"
#include "qslog/QsLogLineMask.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <QVector>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace QsLogging {

namespace {

constexpr char settingsGroup[] = "QsLog";
constexpr char settingsLevelKey[] = "loggingLevel";
constexpr int defaultSavedLevel = SupportLevel;

Logger* sInstance = nullptr;

// Set by the program, read by the writer thread for each batch.
struct Mask
{
    std::mutex mutex;
    LineMask mask;
};

Mask& lineMask()
{
    static Mask mask;
    return mask;
}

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

// The writer thread's queue. Callers append under `queueMutex` and wake the
// writer only when the queue was empty, so a burst of lines costs one wake-up;
// the writer takes the whole batch at once and writes it outside that lock.
// Plain std::mutex and std::condition_variable rather than Qt's: the
// hand-over is then visible to ThreadSanitizer, which cannot see into QtCore.
class LoggerImpl
{
public:
    struct Line
    {
        QString message;
        Level level;
    };

    LoggerImpl()
    {
        destList.reserve(2);
        writer = std::thread([this] { writeQueuedLines(); });
    }

    ~LoggerImpl()
    {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            stopping = true;
        }
        linesQueued.notify_one();
        writer.join();
    }

    void enqueue(QString message, Level level)
    {
        bool wasEmpty = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            wasEmpty = queue.empty();
            queue.push_back({std::move(message), level});
            ++queuedCount;
        }
        if (wasEmpty)
            linesQueued.notify_one();
    }

    bool waitUntilWritten(int msecs)
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        const quint64 target = queuedCount;
        const auto done = [&] { return writtenCount >= target; };
        if (msecs < 0) {
            linesWritten.wait(lock, done);
            return true;
        }
        return linesWritten.wait_for(lock, std::chrono::milliseconds(msecs), done);
    }

    void writeQueuedLines()
    {
        pthread_setname_np(pthread_self(), "QsLogWriter");
        std::vector<Line> batch;
        std::unique_lock<std::mutex> lock(queueMutex);
        for (;;) {
            linesQueued.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty())
                return; // stopping, and every line is written
            batch.swap(queue);
            lock.unlock();
            {
                // Only this thread writes, so waiting here for a long flush
                // costs no caller anything, and no line is dropped.
                LineMask mask;
                {
                    std::lock_guard<std::mutex> guard(lineMask().mutex);
                    mask = lineMask().mask;
                }
                std::lock_guard<std::mutex> destinations(logMutex);
                for (const Line& line : batch) {
                    const QString message = mask ? mask(line.message) : line.message;
                    for (const DestinationPtr& destination : qAsConst(destList))
                        destination->write(message, line.level);
                }
            }
            const quint64 written = batch.size();
            batch.clear();
            lock.lock();
            writtenCount += written;
            linesWritten.notify_all();
        }
    }

    std::mutex queueMutex;
    std::condition_variable linesQueued;
    std::condition_variable linesWritten;
    std::vector<Line> queue;
    quint64 queuedCount = 0;
    quint64 writtenCount = 0;
    bool stopping = false;

    // Guards the destinations: the writer thread, flush() and addDestination().
    std::mutex logMutex;
    QAtomicInt level{InfoLevel};
    QVector<DestinationPtr> destList;

    std::thread writer;
};

Logger::Logger() : d(std::make_unique<LoggerImpl>()) {}

Logger::~Logger() = default;

Logger& Logger::instance()
{
    // The first call happens during single-threaded start-up.
    if (!sInstance) {
        sInstance = new Logger;
        // Lines still queued when the application object ends are written
        // while Qt's statics, which the destinations use, still exist.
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
    const QSettings settings;
    const int value = settings.value(loggingLevelSettingsKey(), defaultSavedLevel).toInt();
    return (value >= TraceLevel && value <= OffLevel) ? static_cast<Level>(value) : static_cast<Level>(defaultSavedLevel);
}

QString Logger::loggingLevelSettingsKey()
{
    return QLatin1String(settingsGroup) + QLatin1Char('/') + QLatin1String(settingsLevelKey);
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

void setLineMask(LineMask mask)
{
    std::lock_guard<std::mutex> guard(lineMask().mutex);
    lineMask().mask = std::move(mask);
}

void Logger::flush()
{
    std::lock_guard<std::mutex> lock(d->logMutex);
    for (const DestinationPtr& destination : qAsConst(d->destList))
        destination->flush();
}

void Logger::enqueueWrite(const QString& message, Level level)
{
    d->enqueue(message, level);
}

bool Logger::waitForQueuedLines(int msecs)
{
    return d->waitUntilWritten(msecs);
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
