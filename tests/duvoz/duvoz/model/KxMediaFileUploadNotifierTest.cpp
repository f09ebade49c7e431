// The upload notifier: its subscriber list, and notifications that cross
// threads reaching each subscriber on its own thread.
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kx::MediaFileUploadNotifier;
using kx::MediaFileUploadSubscriber;
using Event = MediaFileUploadSubscriber::Event;

namespace {

// Everything a subscriber heard, with the thread it heard it on.
class Recorder : public MediaFileUploadSubscriber
{
public:
    struct Call
    {
        std::string name;
        Event event;
        int uploadId;
        QThread* thread;
    };

    Recorder(std::string name, std::vector<Call>* calls, std::mutex* mutex)
        : m_name(std::move(name)), m_calls(calls), m_mutex(mutex)
    {}

    void onMediaFileUploadEvent(Event event, int uploadId) override
    {
        {
            const std::lock_guard<std::mutex> lock(*m_mutex);
            m_calls->push_back({m_name, event, uploadId, QThread::currentThread()});
        }
        if (onCall)
            onCall();
    }

    std::function<void()> onCall;

private:
    std::string m_name;
    std::vector<Call>* m_calls;
    std::mutex* m_mutex;
};

class KxMediaFileUploadNotifierTest : public ::testing::Test
{
protected:
    Recorder recorder(const char* name) { return Recorder(name, &m_calls, &m_mutex); }

    std::vector<Recorder::Call> calls()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> callers()
    {
        std::vector<std::string> names;
        for (const Recorder::Call& call : calls())
            names.push_back(call.name);
        return names;
    }
    void forget()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

    MediaFileUploadNotifier notifier;

private:
    std::mutex m_mutex;
    std::vector<Recorder::Call> m_calls;
};

using Names = std::vector<std::string>;

TEST_F(KxMediaFileUploadNotifierTest, OneProcessWideNotifier)
{
    EXPECT_NE(MediaFileUploadNotifier::instance(), nullptr);
    EXPECT_EQ(MediaFileUploadNotifier::instance(), MediaFileUploadNotifier::instance());
}

TEST_F(KxMediaFileUploadNotifierTest, SubscribersHearEachNotificationOnceInTheOrderTheySubscribed)
{
    Recorder a = recorder("a"), b = recorder("b"), c = recorder("c"), stranger = recorder("stranger");
    notifier.subscribe(&a);
    notifier.subscribe(&b);
    notifier.subscribe(&c);
    notifier.subscribe(&a);
    notifier.notify(Event::Changed, 42);
    EXPECT_EQ(callers(), (Names{"a", "b", "c"}));
    EXPECT_EQ(calls().front().event, Event::Changed);
    EXPECT_EQ(calls().front().uploadId, 42);

    forget();
    notifier.unsubscribe(&b);
    notifier.unsubscribe(&stranger);
    notifier.notify(Event::Removed, 42);
    EXPECT_EQ(callers(), (Names{"a", "c"}));

    forget();
    notifier.subscribe(&b);
    notifier.notify(Event::Added, 43);
    EXPECT_EQ(callers(), (Names{"a", "c", "b"}));

    for (Recorder* r : {&a, &b, &c})
        notifier.unsubscribe(r);
    forget();
    notifier.notify(Event::Added, 44);
    EXPECT_TRUE(calls().empty());
}

TEST_F(KxMediaFileUploadNotifierTest, ASubscriberMayLeaveDuringItsOwnCall)
{
    Recorder a = recorder("a"), b = recorder("b"), c = recorder("c");
    a.onCall = [&] { notifier.unsubscribe(&a); };
    b.onCall = [&] { notifier.unsubscribe(&c); };
    for (Recorder* r : {&a, &b, &c})
        notifier.subscribe(r);
    notifier.notify(Event::Changed, 1);
    EXPECT_EQ(callers(), (Names{"a", "b"}));
    forget();
    notifier.notify(Event::Changed, 2);
    EXPECT_EQ(callers(), (Names{"b"}));
    notifier.unsubscribe(&b);
}

// The decryption for viewing notifies from the pool; the views that hear it
// live on the GUI thread and must be called there.
TEST_F(KxMediaFileUploadNotifierTest, ANotificationFromThePoolReachesAGuiSubscriberOnTheGuiThread)
{
    Recorder view = recorder("view");
    notifier.subscribe(&view);
    std::atomic<bool> notified{false};
    QThreadPool::globalInstance()->start([this, &notified] {
        notifier.notify(Event::Changed, 9);
        notified = true;
    });
    ASSERT_TRUE(processEventsUntil([this] { return !calls().empty(); }));
    EXPECT_TRUE(notified);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(calls()[0].event, Event::Changed);
    EXPECT_EQ(calls()[0].uploadId, 9);
    notifier.unsubscribe(&view);
}

TEST_F(KxMediaFileUploadNotifierTest, AQueuedNotificationIsDroppedOnceItsSubscriberLeft)
{
    auto view = std::make_unique<Recorder>(recorder("view"));
    Recorder other = recorder("other");
    notifier.subscribe(view.get());
    notifier.subscribe(&other);
    QThreadPool::globalInstance()->start([this] { notifier.notify(Event::Changed, 9); });
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));

    // Posted, not yet delivered: the view goes first, as a closing window would.
    notifier.unsubscribe(view.get());
    view.reset();
    ASSERT_TRUE(processEventsUntil([this] { return !calls().empty(); }));
    processEventsFor(20);
    EXPECT_EQ(callers(), (Names{"other"}));
    notifier.unsubscribe(&other);
}

// A thread that subscribes, runs its event loop and leaves when it ends;
// what it shares with the test passes through its start and its end, which
// the thread sanitizer sees (a queued call into it would not be).
class SubscribingThread : public QThread
{
public:
    SubscribingThread(MediaFileUploadNotifier& notifier, MediaFileUploadSubscriber& subscriber)
        : m_notifier(notifier), m_subscriber(subscriber)
    {}
    std::atomic<bool> subscribed{false};

protected:
    void run() override
    {
        m_notifier.subscribe(&m_subscriber);
        subscribed.store(true, std::memory_order_release);
        exec();
        m_notifier.unsubscribe(&m_subscriber);
    }

private:
    MediaFileUploadNotifier& m_notifier;
    MediaFileUploadSubscriber& m_subscriber;
};

TEST_F(KxMediaFileUploadNotifierTest, ASubscriberOnAWorkerThreadIsCalledThere)
{
    Recorder subscriber = recorder("worker");
    SubscribingThread worker(notifier, subscriber);
    worker.start();
    ASSERT_TRUE(processEventsUntil([&worker] { return worker.subscribed.load(std::memory_order_acquire); }));

    notifier.notify(Event::Added, 5);
    ASSERT_TRUE(processEventsUntil([this] { return !calls().empty(); }));
    EXPECT_EQ(calls()[0].thread, &worker);
    worker.quit();
    ASSERT_TRUE(worker.wait(5000));
}

// Pool threads notify while the GUI thread keeps subscribing and leaving:
// every call lands on the GUI thread, none after a subscriber left. Run
// under ThreadSanitizer, this is the notifier's race check.
TEST_F(KxMediaFileUploadNotifierTest, NotificationsFromManyThreadsWhileSubscribersComeAndGo)
{
    Recorder steady = recorder("steady");
    notifier.subscribe(&steady);
    std::atomic<int> running{4};
    for (int job = 0; job < 4; ++job) {
        QThreadPool::globalInstance()->start([this, job, &running] {
            for (int i = 0; i < 200; ++i)
                notifier.notify(Event::Changed, job * 1000 + i);
            --running;
        });
    }
    std::atomic<bool> transientSubscribed{false};
    int rounds = 0;
    while (running > 0 && rounds < 10000) {
        Recorder transient = recorder("transient");
        transient.onCall = [&transientSubscribed] { EXPECT_TRUE(transientSubscribed); };
        notifier.subscribe(&transient);
        transientSubscribed = true;
        QCoreApplication::processEvents();
        notifier.unsubscribe(&transient);
        transientSubscribed = false;
        QCoreApplication::processEvents();
        ++rounds;
    }
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    ASSERT_TRUE(processEventsUntil([this] {
        int steadyCalls = 0;
        for (const Recorder::Call& call : calls())
            steadyCalls += call.name == "steady" ? 1 : 0;
        return steadyCalls == 800;
    }));
    for (const Recorder::Call& call : calls())
        EXPECT_EQ(call.thread, QCoreApplication::instance()->thread());
    notifier.unsubscribe(&steady);
}

} // namespace
