/*
 * Checks how GuiThread carries jobs from other threads, or from the GUI thread itself, to the
 * event loop. A post adds an entry to a queue and schedules one execute call, which takes the
 * oldest entry. A job may name a parent object, whose destruction removes the entries still
 * waiting for it. The test bodies run on the GUI thread, so a posted job cannot start until they
 * process events, and the queue can be inspected before that.
 */
#include "EventLoopWait.h"
#include "LogCapture.h"
#include "QtMessageCapture.h"
#include "util/UiThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;

namespace {

class GuiThreadTest : public ::testing::Test
{
protected:
    // The poster registers itself as GuiThread::instance(), which staticPost relies on, so it has
    // to exist before a test body posts.
    void SetUp() override { poster = new GuiThread; }
    void TearDown() override { delete poster; }

    GuiThread* poster = nullptr;
};

// Exposes how many connections watch the object's destruction.
class Parent : public QObject
{
public:
    // QObject::receivers() is protected, hence the subclass. The signature must match the one the
    // poster connects to.
    int destroyedWatchers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

TEST_F(GuiThreadTest, JobsFromAWorkerRunOnTheGuiThreadInPostingOrder)
{
    std::vector<int> order;
    std::vector<QThread*> threads;
    std::thread worker([&] {
        for (int i = 1; i <= 3; ++i) {
            GuiThread::staticPost([&, i] {
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            });
        }
    });
    // Joined before events are processed, so the three jobs are queued by then. They run on this
    // thread, which is why the vectors need no lock.
    worker.join();

    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    for (QThread* thread : threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST_F(GuiThreadTest, AJobRunsAfterPostReturnsOnePerEventLoopTurn)
{
    QStringList log;
    QObject other;
    poster->post([&] { log << "A"; });
    EXPECT_TRUE(log.isEmpty()) << "ran inside post";
    // An event queued between two jobs runs between them.
    QMetaObject::invokeMethod(&other, [&] { log << "other event"; }, Qt::QueuedConnection);
    poster->post([&] { log << "B"; });

    ASSERT_TRUE(processEventsUntil([&] { return log.size() == 3; }));
    // If one execute call drained the whole queue, B would come before the other event.
    EXPECT_EQ(log, (QStringList{"A", "other event", "B"}));
}

TEST_F(GuiThreadTest, DestroyingAParentDropsOnlyItsQueuedJobs)
{
    kivo::test::QtMessageCapture messages;
    QStringList ran;
    auto* parent = new QObject;
    poster->post([&] { ran << "A"; }, parent, "A");
    poster->post([&] { ran << "B"; }, nullptr, "B");
    poster->post([&] { ran << "C"; }, parent, "C");
    delete parent;

    // The removal happens inside the delete, without an event loop turn. Each label is followed by
    // "; ", so a single entry left reads "B; ".
    EXPECT_EQ(poster->debugLabelsInQeueue(), "B; ");
    EXPECT_TRUE(messages.contains("GuiThread::onObjectDestroyed() removed 2 entries")) << messages.messages().join('\n').toStdString();
    // The two surplus execute calls find nothing to run.
    processEventsFor(50);
    EXPECT_EQ(ran, QStringList{"B"});
}

TEST_F(GuiThreadTest, AParentIsWatchedOnlyWhileItHasJobs)
{
    Parent parent;
    int runs = 0;
    poster->post([&] { ++runs; }, &parent);
    poster->post([&] { ++runs; }, &parent);
    // Two jobs of one parent share a single connection; a second one would run the removal twice.
    EXPECT_EQ(parent.destroyedWatchers(), 1);

    ASSERT_TRUE(processEventsUntil([&] { return runs == 2; }));
    // The connection goes with the parent's last job, and the next post has to set it up anew.
    EXPECT_EQ(parent.destroyedWatchers(), 0);

    poster->post([&] { ++runs; }, &parent);
    EXPECT_EQ(parent.destroyedWatchers(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return runs == 3; }));
    EXPECT_EQ(parent.destroyedWatchers(), 0);
}

TEST_F(GuiThreadTest, LabelsListTheQueueOldestFirstAndEmptyJobsAreConsumed)
{
    poster->post({}, nullptr, "first");
    poster->post({}, nullptr, "second");
    poster->post({});
    // The third job has no label and shows as a bare "; ". Calling an empty std::function throws,
    // so the poster has to take such a job off the queue without calling it.
    EXPECT_EQ(poster->debugLabelsInQeueue(), "first; second; ; ");
    EXPECT_TRUE(processEventsUntil([&] { return poster->debugLabelsInQeueue().isEmpty(); }));
}

TEST_F(GuiThreadTest, AJobMayDestroyItsOwnParentAndPostMore)
{
    auto* parent = new QObject;
    QStringList ran;
    poster->post(
        [&] {
            // The destruction removes the parent's second job but must leave the running one
            // alive, since it still uses its captures on the following lines. Posting from inside
            // a job must not block either.
            delete parent;
            poster->post([&] { ran << "posted by the job"; }, nullptr);
            ran << "job";
        },
        parent);
    poster->post([&] { ran << "second job of the parent"; }, parent);

    ASSERT_TRUE(processEventsUntil([&] { return ran.size() == 2; }));
    // Gives the dropped second job time to show up if it were still queued.
    processEventsFor(20);
    EXPECT_EQ(ran, (QStringList{"job", "posted by the job"}));
}

TEST_F(GuiThreadTest, AParentDestroyedOnAnotherThreadDropsItsJobAtOnce)
{
    bool ran = false;
    std::thread worker([&] {
        QObject parent;
        poster->post([&] { ran = true; }, &parent);
    });
    worker.join();
    // No events were processed since the post, so the entry can only have been removed on the
    // worker's thread, during the destruction itself.
    EXPECT_TRUE(poster->debugLabelsInQeueue().isEmpty());
    processEventsFor(50);
    EXPECT_FALSE(ran);
}

// A worker keeps making parents, posting a job for each and destroying the
// parent while the GUI thread runs those jobs. A job may finish before its
// parent's destruction completes, or not run at all, but never start after.
TEST_F(GuiThreadTest, NoJobStartsAfterItsParentWasDestroyedOnAnotherThread)
{
    constexpr int rounds = 300;
    std::vector<std::atomic<bool>> destroyed(rounds);
    std::atomic<int> ran{0};
    std::atomic<int> late{0};
    std::atomic<bool> workerDone{false};

    std::thread worker([&] {
        for (int i = 0; i < rounds; ++i) {
            auto* parent = new QObject;
            poster->post(
                [&, i] {
                    // Set here, the flag means the job started after its parent was gone.
                    if (destroyed[i].load())
                        ++late;
                    ++ran;
                    // Long enough that destructions regularly overlap a running job.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    // The flag is set only once delete has returned. Finding it set here means the
                    // destruction did not wait for the job that was running.
                    if (destroyed[i].load())
                        ++late;
                },
                parent);
            // Pauses from 0 to 360 microseconds against a job of at least 200: with i = 0 the
            // parent tends to die before its job starts, with i = 3 (180) during it, with i = 6
            // (360) after it.
            std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 60));
            delete parent;
            destroyed[i].store(true);
        }
        workerDone.store(true);
    });

    const bool finished = processEventsUntil([&] { return workerDone.load(); }, 30000);
    // Joined before the assertion, because a failing ASSERT_TRUE returns from the test and
    // destroying a joinable std::thread terminates the process.
    worker.join();
    ASSERT_TRUE(finished);
    processEventsFor(20);
    EXPECT_EQ(late.load(), 0);
    EXPECT_TRUE(poster->debugLabelsInQeueue().isEmpty());
    // Recorded but not checked: how many of the 300 jobs run depends on timing.
    RecordProperty("jobsRun", ran.load());
}

// Outside the fixture, because it needs a process without a poster. instance() then logs an error
// and returns null, and staticPost drops the job instead of keeping it for a later poster.
TEST(GuiThreadInstance, NoPosterIsAnErrorAndPostsNothing)
{
    kivo::test::LogCapture::instance().clear();
    EXPECT_EQ(GuiThread::instance(), nullptr);
    EXPECT_TRUE(kivo::test::LogCapture::instance().contains(
        QsLogging::ErrorLevel, "GuiThread object not created by the application!"));

    bool ran = false;
    GuiThread::staticPost([&] { ran = true; });
    processEventsFor(20);
    EXPECT_FALSE(ran);

    {
        GuiThread poster;
        EXPECT_EQ(GuiThread::instance(), &poster);
    }
    EXPECT_EQ(GuiThread::instance(), nullptr);
    // The error line is written by the logger's thread; let it finish before
    // the capture goes away at exit.
    kivo::test::LogCapture::instance().clear();
}

TEST(GuiThreadInstance, QueuedJobsDieUnrunWithThePoster)
{
    auto poster = std::make_unique<GuiThread>();
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> watch = witness;
    bool ran = false;
    poster->post([&ran, witness] { ran = true; }, nullptr, "queued");
    // From here only the queued job keeps the witness alive, so its expiry proves that the
    // poster's destructor freed the job.
    witness.reset();
    poster.reset();
    EXPECT_TRUE(watch.expired());
    // An execute call scheduled before the destruction must not reach the dead poster.
    processEventsFor(20);
    EXPECT_FALSE(ran);
}

} // namespace
