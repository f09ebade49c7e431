#include "LogCapture.h"

#include "qslog/QsLog.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kivo::test {

namespace {

// The logger's writer thread outlives the capture at process exit.
std::atomic<bool> capturing{false};

// The capture exists before the first test of a process that can use it:
// made at a test's first look instead, it would miss every line the writer
// thread had written by then.
class CaptureFromTheStart : public ::testing::Environment
{
public:
    void SetUp() override { LogCapture::instance(); }
};

// NestedLoop's warning that a window or the session waits for a nested loop
// that nothing could close: an ending that hangs until the user answers, or
// (before the guard waited for every loop) a deletion under the loop, so any
// test in which it appears fails.
const QLatin1String unguardedLoopWarning("ends inside an unguarded nested event loop");

// The writer thread hands lines over late: each test's lines reach the
// capture, and so its failures, before the test's result is written.
class LinesBeforeTheResult : public ::testing::EmptyTestEventListener
{
public:
    void OnTestEnd(const ::testing::TestInfo&) override { QsLogging::Logger::instance().waitForQueuedLines(10000); }
};

[[maybe_unused]] const bool captureRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new CaptureFromTheStart);
    return true;
}();

// Ahead of gtest's printer and XML writer, which report the result.
void listenBeforeTheReports()
{
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    ::testing::TestEventListener* xml = listeners.Release(listeners.default_xml_generator());
    listeners.Append(new LinesBeforeTheResult);
    if (printer)
        listeners.Append(printer);
    if (xml)
        listeners.Append(xml);
}

} // namespace

LogCapture& LogCapture::instance()
{
    static LogCapture capture;
    return capture;
}

LogCapture::LogCapture()
{
    listenBeforeTheReports();
    QsLogging::Logger::instance().addDestination(
        QsLogging::DestinationFactory::MakeFunctorDestination(&LogCapture::capture));
    capturing = true;
}

LogCapture::~LogCapture()
{
    // Lines still queued at exit would land in a destroyed capture: let the
    // writer finish them first, then take no more.
    QsLogging::Logger::instance().waitForQueuedLines(10000);
    std::lock_guard<std::mutex> lock(m_mutex);
    capturing = false;
}

void LogCapture::capture(const QString& message, QsLogging::Level level)
{
    if (!capturing)
        return;
    // On the writer thread: gtest takes failures from any thread and gives
    // them to the test that runs.
    if (message.contains(unguardedLoopWarning))
        ADD_FAILURE() << message.toStdString();
    LogCapture& self = instance();
    std::lock_guard<std::mutex> lock(self.m_mutex);
    self.m_lines.push_back({message, level});
}

QVector<CapturedLine> LogCapture::lines()
{
    QsLogging::Logger::instance().waitForQueuedLines(10000);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy of its own, not one sharing the capture's data: the writer thread
    // appends in place as soon as the caller's copy lets go, and Qt's check
    // of whether the data is still shared orders nothing between the threads.
    return QVector<CapturedLine>(m_lines.constBegin(), m_lines.constEnd());
}

void LogCapture::clear()
{
    QsLogging::Logger::instance().waitForQueuedLines(10000);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

bool LogCapture::contains(QsLogging::Level level, const QString& text)
{
    for (const CapturedLine& line : lines()) {
        if (line.level == level && line.text.contains(text))
            return true;
    }
    return false;
}

bool LogCapture::contains(const QString& text)
{
    for (const CapturedLine& line : lines()) {
        if (line.text.contains(text))
            return true;
    }
    return false;
}

} // namespace kivo::test
