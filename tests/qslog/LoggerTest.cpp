/*
 * Tests the process-wide logger from the QLOG statements to the lines its destinations receive:
 * level filter, mask, line format, saved level and threading. Tests log, then read the text back
 * from LogCapture, which is shared by them all. The fixture therefore empties the capture before
 * each test and puts the logging level back afterwards. Lines pass through a queue to a writer
 * thread, so tests that change the mask or watch that thread wait for the queue first. A
 * destination of the tests' own can stop the writer, which makes the queued state visible.
 */
#include "LogCapture.h"
#include "TempHome.h"
#include "qslog/QsLog.h"
#include "qslog/QsLogLineMask.h"

#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace QsLogging;
using kivo::test::LogCapture;

namespace {

// Logger and capture outlive each test, so whatever a test changes beyond the level, such as the
// mask, it has to undo itself.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        m_savedLevel = Logger::instance().loggingLevel();
    }
    void TearDown() override { Logger::instance().setLoggingLevel(m_savedLevel); }

    static QStringList captured()
    {
        QStringList texts;
        for (const auto& line : LogCapture::instance().lines())
            texts << line.text;
        return texts;
    }

    // One statement per level, in rising order, so the lines that come out show exactly where the
    // minimum cuts.
    static void logAtEveryLevel()
    {
        QLOG_TRACE() << "t";
        QLOG_DEBUG() << "d";
        QLOG_INFO() << "i";
        QLOG_SUPPO() << "s";
        QLOG_WARN() << "w";
        QLOG_ERROR() << "e";
        QLOG_FATAL() << "f";
    }

private:
    Level m_savedLevel = InfoLevel;
};

// Holds in any test order only because TearDown restores the level that SetUp found.
TEST_F(LoggerTest, StartsAtInfoBeforeSetUpChangesIt)
{
    EXPECT_EQ(Logger::instance().loggingLevel(), InfoLevel);
}

TEST_F(LoggerTest, MinimumLevelDecidesWhichStatementsAreWritten)
{
    // The minimum itself is included: SupportLevel lets four of the seven statements through,
    // FatalLevel one. OffLevel lets none through, not even fatal ones.
    const struct {
        Level minimum;
        QStringList levelTexts;
    } cases[] = {
        {OffLevel, {}},
        {TraceLevel, {"TRACE", "DEBUG", "INFO ", "SUPPO", "WARN ", "ERROR", "FATAL"}},
        {SupportLevel, {"SUPPO", "WARN ", "ERROR", "FATAL"}},
        {FatalLevel, {"FATAL"}},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        Logger::instance().setLoggingLevel(c.minimum);
        logAtEveryLevel();
        QStringList levels;
        // Level texts are padded to five characters, so INFO and WARN are compared with their
        // trailing space.
        for (const QString& line : captured())
            levels << line.left(5);
        EXPECT_EQ(levels, c.levelTexts) << "minimum level " << c.minimum;
    }
}

// The mask the program installs sees every line, of every thread, before any
// destination does; without one the lines go as they are.
TEST_F(LoggerTest, EveryLineGoesThroughTheMaskBeforeAnyDestination)
{
    Logger::instance().setLoggingLevel(TraceLevel);
    setLineMask([](const QString& line) {
        return QString(line).replace(QStringLiteral("secret"), QStringLiteral("[x]"));
    });
    QLOG_INFO() << "a secret";
    // Logged from a second thread and joined at once, which fixes the order of the lines checked
    // below.
    std::thread([] { QLOG_ERROR() << "another secret"; }).join();
    // Both lines must be through before the mask is taken away; the third is then logged without
    // one.
    Logger::instance().waitForQueuedLines(5000);
    setLineMask({});
    QLOG_INFO() << "the secret again";
    Logger::instance().waitForQueuedLines(5000);
    const QStringList lines = captured();
    ASSERT_EQ(lines.size(), 3);
    // The bracket closes the thread number in front of the message, and each logged item is
    // followed by a space, hence the space at the end.
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("] a [x] "))) << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("] another [x] "))) << lines.at(1).toStdString();
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("] the secret again "))) << lines.at(2).toStdString();
}

TEST_F(LoggerTest, SuppressedStatementDoesNotEvaluateItsMessage)
{
    // INFO lies below SUPPO, so the first statement must skip its operands as well; only the
    // second raises the count. Callers may thus log costly values, but must not rely on side
    // effects in a statement.
    Logger::instance().setLoggingLevel(SupportLevel);
    int evaluations = 0;
    auto expensive = [&] {
        ++evaluations;
        return 1;
    };
    QLOG_INFO() << expensive();
    QLOG_SUPPO() << expensive();
    EXPECT_EQ(evaluations, 1);
}

TEST_F(LoggerTest, LineHasLevelTimeSourcePositionThreadAndQuotedItems)
{
    Logger::instance().setLoggingLevel(TraceLevel);
    // Must stay directly above the log statement, whose line number it works out.
    const int line = __LINE__ + 1;
    QLOG_INFO() << "plain" << 42 << QStringLiteral("say \"hi\"");
    const QStringList lines = captured();
    ASSERT_EQ(lines.size(), 1);

    // The C string and the number appear bare, while the QString is put in quotes with its inner
    // quotes escaped: say "hi" becomes "say \"hi\"".
    const QString expectedTail =
        QStringLiteral("%1 @ %2 [ %3 ] plain 42 \"say \\\"hi\\\"\" ")
            .arg(QString::fromUtf8(Logger::Helper::skipProjectRootDir(__FILE__)))
            .arg(line)
            .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    // Two spaces follow INFO: one pads the level to five characters, the other separates it from
    // the time, which has milliseconds. The group captures everything after the time.
    const QRegularExpression format(
        QStringLiteral("^INFO  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
    const auto match = format.match(lines.first());
    ASSERT_TRUE(match.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(match.captured(1), expectedTail);
}

TEST_F(LoggerTest, SkipProjectRootDirKeepsTextAfterFirstSourceFolder)
{
    // The cut comes after the first "src" folder, so a second one further down stays in the text.
    // A path without such a folder is returned whole, and an empty one stays empty.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/work/main/src/db/Database.cpp", "db/Database.cpp"},
        {"/a/src/b/src/c.cpp", "b/src/c.cpp"},
        {"/work/main/tests/x.cpp", "/work/main/tests/x.cpp"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Logger::Helper::skipProjectRootDir(c.path), c.expected) << c.path;
}

TEST_F(LoggerTest, LevelFromLogMessageReadsTheLevelText)
{
    // The level must be a whole padded word in capitals: "ERROR" alone is enough, but "INFOx" has
    // a letter where the padding belongs. Failure gives OffLevel with ok false.
    const struct {
        const char* line;
        Level level;
        bool ok;
    } cases[] = {
        {"TRACE x", TraceLevel, true}, {"DEBUG x", DebugLevel, true}, {"INFO  x", InfoLevel, true},
        {"SUPPO x", SupportLevel, true}, {"WARN  x", WarnLevel, true}, {"ERROR", ErrorLevel, true},
        {"FATAL x", FatalLevel, true}, {"INFOx", OffLevel, false}, {"", OffLevel, false},
        {"info  x", OffLevel, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so the check fails if the function leaves
        // ok untouched.
        bool ok = !c.ok;
        EXPECT_EQ(Logger::levelFromLogMessage(QString::fromLatin1(c.line), &ok), c.level) << c.line;
        EXPECT_EQ(ok, c.ok) << c.line;
    }
}

// The settings file's writer (above this library) saves the level under the key.
TEST_F(LoggerTest, SavedLevelRoundTripsThroughSettingsWithSupportAsDefault)
{
    kivo::test::TempHome home;
    // With no level saved yet the default is SupportLevel, which differs from the InfoLevel the
    // running logger starts with.
    EXPECT_EQ(Logger::loadLoggingLevel(), SupportLevel);
    EXPECT_EQ(Logger::loggingLevelSettingsKey(), QStringLiteral("QsLog/loggingLevel"));
    QSettings().setValue(Logger::loggingLevelSettingsKey(), int(ErrorLevel));
    EXPECT_EQ(Logger::loadLoggingLevel(), ErrorLevel);
    // Saving does not change the running logger.
    EXPECT_EQ(Logger::instance().loggingLevel(), InfoLevel);
}

TEST_F(LoggerTest, LinesFromSeveralThreadsKeepEachThreadsOrder)
{
    Logger::instance().setLoggingLevel(TraceLevel);
    // Four threads with 500 lines each must give exactly 2000 lines, so a lost or doubled line
    // fails before the order is looked at.
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                QLOG_SUPPO() << "thread" << t << "line" << i;
        });
    }
    for (auto& worker : workers)
        worker.join();

    const QStringList lines = captured();
    ASSERT_EQ(lines.size(), threads * perThread);
    // next[t] is the number due from thread t. Lines of different threads may mix freely; within
    // one thread they must count up from 0 without a gap.
    std::vector<int> next(threads, 0);
    const QRegularExpression item(QStringLiteral("thread (\\d+) line (\\d+) $"));
    for (const QString& line : lines) {
        const auto match = item.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int t = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[t]++);
    }
}

// Records which thread writes each line and can hold the writer on a line
// until the test lets it go. Destinations stay for the process, so it is
// only active while a test switches it on.
class WatchingDestination : public Destination
{
public:
    // Registered once, on first use. The deleter does nothing and the object is never freed, so
    // the logger's pointer stays valid until the process ends.
    static WatchingDestination& instance()
    {
        static WatchingDestination* watcher = [] {
            auto* created = new WatchingDestination;
            Logger::instance().addDestination(DestinationPtr(created, [](Destination*) {}));
            return created;
        }();
        return *watcher;
    }

    void write(const QString& message, Level) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!watching)
            return;
        // Noted before the hold, so the held line's thread is counted too.
        writers.insert(std::this_thread::get_id());
        // wait() gives up the mutex while it blocks, which lets the test take it and clear the
        // flag; the predicate guards against spurious wake-ups.
        if (message.contains(QLatin1String("hold the writer")))
            released.wait(lock, [this] { return !holding; });
    }
    bool isValid() override { return true; }
    void flush() override {}

    // Guards the flags and the set below, which the test and the writer thread both use.
    std::mutex mutex;
    std::condition_variable released;
    bool watching = false;
    bool holding = false;
    std::set<std::thread::id> writers;
};

// Stops the writer on one line to show that logging goes on, that waiting for the queue ends at
// its time limit with false, and that one thread other than the caller writes all lines.
TEST_F(LoggerTest, OneLongLivedThreadWritesEveryLineAndWaitingForItIsBounded)
{
    Logger::instance().setLoggingLevel(TraceLevel);
    WatchingDestination& watcher = WatchingDestination::instance();
    {
        std::lock_guard<std::mutex> lock(watcher.mutex);
        watcher.watching = true;
        watcher.holding = true;
        watcher.writers.clear();
    }
    QLOG_SUPPO() << "hold the writer";
    // The join returns although the writer is held: a thread that logs does not wait for the
    // destination.
    std::thread([] { QLOG_SUPPO() << "from another thread"; }).join();
    // The writer is held on the first line: the second is still queued.
    EXPECT_FALSE(Logger::instance().waitForQueuedLines(50));
    {
        std::lock_guard<std::mutex> lock(watcher.mutex);
        // Changed under the mutex, so the writer can't miss it between testing the flag and going
        // to sleep.
        watcher.holding = false;
    }
    watcher.released.notify_all();
    ASSERT_TRUE(Logger::instance().waitForQueuedLines(10000));
    // Later lines, long after the first batch, go to the same thread.
    for (int i = 0; i < 3; ++i) {
        QLOG_SUPPO() << "later line" << i;
        // Waiting inside the loop empties the queue after every line, so each line finds the
        // writer idle; a thread started per batch would show up as a further id.
        ASSERT_TRUE(Logger::instance().waitForQueuedLines(10000));
    }
    std::lock_guard<std::mutex> lock(watcher.mutex);
    // The destination stays registered, so it has to be switched off for the tests that follow.
    watcher.watching = false;
    ASSERT_EQ(watcher.writers.size(), 1u);
    EXPECT_NE(*watcher.writers.begin(), std::this_thread::get_id());
}

} // namespace
