#include "util/platform/CrashReport.h"

#include "EventLoopWait.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

// A thread that stops answering: it spins until told to end. One that blocks
// signals keeps a dump signal pending until it ends, which loses it as an
// ending thread loses a signal sent in its last moments.
class SpinningThread
{
public:
    enum Signals { Handled, Blocked };

    explicit SpinningThread(Signals handling = Handled)
        : m_thread([this, handling] {
              if (handling == Blocked) {
                  sigset_t all;
                  sigfillset(&all);
                  pthread_sigmask(SIG_BLOCK, &all, nullptr);
              }
              m_id = platform::currentThreadId();
              while (!m_stop.load())
                  m_rounds.fetch_add(1);
          })
    {
        kivo::test::processEventsUntil([this] { return m_id.load() != 0; });
    }
    ~SpinningThread() { join(); }

    quint32 id() const { return m_id.load(); }
    long long rounds() const { return m_rounds.load(); }
    void join()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<quint32> m_id{0};
    std::atomic<long long> m_rounds{0};
    std::thread m_thread;
};

// A joined thread's id stays with the kernel for a moment after join returns,
// while the thread finishes ending; it is gone once its task entry is.
bool waitUntilGone(quint32 threadId)
{
    return kivo::test::processEventsUntil(
        [threadId] { return !QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(threadId)); });
}

class ThreadStackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(platform::setThreadStackPath(path));
    }

    // The dump is written from the thread's signal handler; it is complete
    // once the backtrace follows its heading.
    bool waitForDump()
    {
        return kivo::test::processEventsUntil([this] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QList<QByteArray> lines = file.readAll().split('\n');
            return lines.size() >= 4 && lines[2] == "Backtrace:" && !lines[3].isEmpty();
        });
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("blocked_main_thread_stacktrace.txt"));
};

TEST_F(ThreadStackTest, AnUnansweringThreadWritesItsStackToAPrivateFileAndGoesOn)
{
    SpinningThread thread;
    ASSERT_NE(thread.id(), 0u);
    ASSERT_TRUE(platform::dumpThreadStack(thread.id()));
    ASSERT_TRUE(waitForDump());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_TRUE(lines[0].startsWith("Stack of thread " + QByteArray::number(thread.id()) + " of process "));
    EXPECT_TRUE(lines[1].startsWith("Time: "));
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);

    // Interrupted, not stopped: it keeps spinning after the dump.
    const long long before = thread.rounds();
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return thread.rounds() > before; }));

    // A later block is dumped again, over the earlier one.
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return platform::dumpThreadStack(thread.id()); }));
    ASSERT_TRUE(waitForDump());
}

TEST_F(ThreadStackTest, AThreadThatNoLongerExistsIsNotDumped)
{
    SpinningThread thread;
    const quint32 id = thread.id();
    thread.join();
    ASSERT_TRUE(waitUntilGone(id));
    EXPECT_FALSE(platform::dumpThreadStack(id));
    EXPECT_FALSE(QFileInfo::exists(path));
    // The dump is free again for the next request.
    SpinningThread next;
    EXPECT_TRUE(platform::dumpThreadStack(next.id()));
    EXPECT_TRUE(waitForDump());
}

TEST_F(ThreadStackTest, ADumpLostWithItsEndingThreadStopsNoLaterDump)
{
    SpinningThread deaf(SpinningThread::Blocked);
    SpinningThread other;
    const quint32 id = deaf.id();
    ASSERT_TRUE(platform::dumpThreadStack(id));
    // While the thread lives its dump may still come, so no other starts.
    EXPECT_FALSE(platform::dumpThreadStack(other.id()));

    deaf.join();
    ASSERT_TRUE(waitUntilGone(id));
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_TRUE(platform::dumpThreadStack(other.id()));
    ASSERT_TRUE(waitForDump());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readLine().startsWith("Stack of thread " + QByteArray::number(other.id()) + " of process "));
}

// An id held by a thread that keeps the signal blocked (an ended target's id
// taken over by such a thread) holds the dump back only for a while.
TEST_F(ThreadStackTest, AClaimThatIsNeverAnsweredHoldsBackNoDumpForLong)
{
    SpinningThread deaf(SpinningThread::Blocked);
    SpinningThread other;
    ASSERT_TRUE(platform::dumpThreadStack(deaf.id()));
    EXPECT_FALSE(platform::dumpThreadStack(other.id()));
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return platform::dumpThreadStack(other.id()); }, 10000));
    ASSERT_TRUE(waitForDump());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readLine().startsWith("Stack of thread " + QByteArray::number(other.id()) + " of process "));
}

TEST_F(ThreadStackTest, WithoutAPathNothingIsDumped)
{
    ASSERT_TRUE(platform::setThreadStackPath(QString()));
    SpinningThread thread;
    EXPECT_FALSE(platform::dumpThreadStack(thread.id()));
}

} // namespace
