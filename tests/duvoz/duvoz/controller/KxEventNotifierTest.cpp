#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kivo::test::LogCapture;
using kx::EventNotifier;

namespace {

class Recorder : public EventNotifier::Observer
{
public:
    Recorder(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void onEvent(const EventNotifier::Event& event) override
    {
        m_log.push_back(m_name + ":" + event.name() + (event.hasPayload() ? "+payload" : ""));
        if (then)
            then(event);
    }
    std::function<void(const EventNotifier::Event&)> then;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Stays inside onEvent until released (at most five seconds).
class Blocking : public EventNotifier::Observer
{
public:
    void onEvent(const EventNotifier::Event&) override
    {
        entered.store(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!release.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left.store(true);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
};

// True once the flag is set, false when the time ran out first.
bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(EventNotifierTest, ObserversRunInRegistrationOrderInsideThePostOnceEach)
{
    EventNotifier notifier;
    std::vector<std::string> log;
    Recorder b(log, "B");
    Recorder a(log, "A");
    notifier.addObserver(&a);
    notifier.addObserver(&b);
    notifier.addObserver(&a);

    notifier.postEvent("UserAdded");
    EXPECT_EQ(log, (std::vector<std::string>{"A:UserAdded", "B:UserAdded"}));
}

TEST(EventNotifierTest, EveryObserverSeesTheSamePayloadOfItsType)
{
    EventNotifier notifier;
    std::vector<std::string> log;
    Recorder a(log, "A");
    Recorder b(log, "B");
    std::vector<const std::string*> seen;
    a.then = b.then = [&seen](const EventNotifier::Event& event) {
        seen.push_back(event.payload<std::string>());
        EXPECT_EQ(event.payload<int>(), nullptr);
    };
    notifier.addObserver(&a);
    notifier.addObserver(&b);

    const EventNotifier::Event event("ChatMessageSent", std::string("uuid-1"));
    notifier.postEvent(event);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(*seen[0], "uuid-1");
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(log, (std::vector<std::string>{"A:ChatMessageSent+payload", "B:ChatMessageSent+payload"}));
}

TEST(EventNotifierTest, ChangesDuringAPostApplyFromTheNextPost)
{
    EventNotifier notifier;
    std::vector<std::string> log;
    Recorder a(log, "A");
    Recorder b(log, "B");
    Recorder late(log, "late");
    // A removes itself and adds another observer; B still gets this post.
    a.then = [&](const EventNotifier::Event&) {
        notifier.removeObserver(&a);
        notifier.addObserver(&late);
        log.push_back("A done");
    };
    notifier.addObserver(&a);
    notifier.addObserver(&b);

    notifier.postEvent("first");
    notifier.postEvent("second");
    EXPECT_EQ(log, (std::vector<std::string>{"A:first", "A done", "B:first", "B:second", "late:second"}));
}

TEST(EventNotifierTest, AnObserverRemovedBeforeItsTurnIsSkipped)
{
    EventNotifier notifier;
    std::vector<std::string> log;
    Recorder a(log, "A");
    Recorder b(log, "B");
    a.then = [&](const EventNotifier::Event&) { notifier.removeObserver(&b); };
    notifier.addObserver(&a);
    notifier.addObserver(&b);
    notifier.postEvent("x");
    EXPECT_EQ(log, std::vector<std::string>{"A:x"});
}

TEST(EventNotifierTest, StaticPostWithoutANotifierIsLoggedAndLost)
{
    LogCapture::instance().clear();
    EventNotifier notifier;
    std::vector<std::string> log;
    Recorder a(log, "A");
    notifier.addObserver(&a);

    ASSERT_EQ(EventNotifier::instance(), nullptr);
    EventNotifier::staticPostEvent("SecuritySettingsChanged");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::WarnLevel, "No EventNotifier::instance() to post event: SecuritySettingsChanged"));

    EventNotifier::setInstance(&notifier);
    EventNotifier::staticPostEvent("SecuritySettingsChanged");
    EventNotifier::setInstance(nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"A:SecuritySettingsChanged"});
}

TEST(EventNotifierTest, AStaticPostMayPostAgainFromAnObserver)
{
    EventNotifier notifier;
    std::vector<std::string> log;
    Recorder a(log, "A");
    a.then = [](const EventNotifier::Event& event) {
        if (event.name() == "outer")
            EventNotifier::staticPostEvent("inner");
    };
    notifier.addObserver(&a);
    EventNotifier::setInstance(&notifier);
    EventNotifier::staticPostEvent("outer");
    EventNotifier::setInstance(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"A:outer", "A:inner"}));
}

// kxlib's application object, destroyed by an observer of a static post,
// uninstalls and deletes the notifier on the posting thread, inside the post.
// The post runs on a thread of its own, so that a deadlock fails the test
// instead of hanging it.
TEST(EventNotifierTest, AnObserverMayUninstallTheNotifierFromInsideAStaticPost)
{
    const struct
    {
        const char* name;
        bool deleteNotifier;
        std::vector<std::string> delivered;
    } cases[] = {
        // The post goes on to the observers it started with...
        {"uninstalled", false, {"A:SessionEnded", "B:SessionEnded"}},
        // ...but none is called through a notifier that is gone.
        {"uninstalled and deleted", true, {"A:SessionEnded"}},
    };
    for (const auto& c : cases) {
        // Shared with the posting thread, which a deadlock would leave behind.
        struct State
        {
            std::vector<std::string> log;
            EventNotifier* notifier = new EventNotifier;
            Recorder a{log, "A"};
            Recorder b{log, "B"};
        };
        const auto state = std::make_shared<State>();
        state->a.then = [s = state.get(), deleteNotifier = c.deleteNotifier](const EventNotifier::Event&) {
            EventNotifier::setInstance(nullptr);
            if (deleteNotifier) {
                delete s->notifier;
                s->notifier = nullptr;
            }
        };
        state->notifier->addObserver(&state->a);
        state->notifier->addObserver(&state->b);
        EventNotifier::setInstance(state->notifier);

        std::promise<void> posted;
        std::future<void> done = posted.get_future();
        std::thread poster([state, posted = std::move(posted)]() mutable {
            EventNotifier::staticPostEvent("SessionEnded");
            posted.set_value();
        });
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            poster.detach();
            FAIL() << c.name << ": the post did not end; the notifier deadlocked on its own thread";
        }
        poster.join();
        EXPECT_EQ(state->log, c.delivered) << c.name;
        EXPECT_EQ(EventNotifier::instance(), nullptr) << c.name;
        EventNotifier::staticPostEvent("AfterTheSession");
        EXPECT_EQ(state->log, c.delivered) << c.name;
        delete state->notifier;
    }
}

// Once uninstalling returns, no static post on another thread is still
// delivering through the notifier, so its owner may delete it.
TEST(EventNotifierTest, UninstallingWaitsForAStaticPostOnAnotherThread)
{
    EventNotifier notifier;
    Blocking observer;
    notifier.addObserver(&observer);
    EventNotifier::setInstance(&notifier);
    std::thread poster([] { EventNotifier::staticPostEvent("x"); });
    ASSERT_TRUE(waitFor(observer.entered, std::chrono::seconds(5)));

    std::atomic<bool> uninstalled{false};
    std::atomic<bool> postEndedFirst{false};
    std::thread uninstaller([&] {
        EventNotifier::setInstance(nullptr);
        postEndedFirst.store(observer.left.load());
        uninstalled.store(true);
    });
    EXPECT_FALSE(waitFor(uninstalled, std::chrono::milliseconds(100)))
        << "uninstalling returned while a static post was still delivering";
    observer.release.store(true);
    uninstaller.join();
    poster.join();
    EXPECT_TRUE(postEndedFirst.load());
}

// Sessions come and go while another thread posts through whichever notifier
// is installed: an observer is never called once its notifier was
// uninstalled and deleted.
TEST(EventNotifierTest, NoStaticPostReachesAnObserverAfterItsSessionEnded)
{
    class Session : public EventNotifier::Observer
    {
    public:
        void onEvent(const EventNotifier::Event&) override
        {
            if (ended.load())
                late.fetch_add(1);
            calls.fetch_add(1);
        }
        std::atomic<bool> ended{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
    };

    std::atomic<bool> stop{false};
    std::thread poster([&] {
        // Mostly only while a session is installed: a post without one logs a warning.
        while (!stop.load()) {
            if (EventNotifier::instance())
                EventNotifier::staticPostEvent("PresenceChanged");
            else
                std::this_thread::yield();
        }
    });
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 200; ++i) {
        sessions.push_back(std::make_unique<Session>());
        Session& session = *sessions.back();
        auto notifier = std::make_unique<EventNotifier>();
        notifier->addObserver(&session);
        EventNotifier::setInstance(notifier.get());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (session.calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EventNotifier::setInstance(nullptr);
        notifier.reset();
        session.ended.store(true);
    }
    stop.store(true);
    poster.join();
    for (const auto& session : sessions)
        EXPECT_EQ(session->late.load(), 0);
}

// An observer whose onEvent is running on another thread: removal returns
// only after that call ended, so the owner may delete the observer at once.
TEST(EventNotifierTest, RemovalWaitsForACallRunningOnAnotherThread)
{
    EventNotifier notifier;
    auto observer = std::make_unique<Blocking>();
    notifier.addObserver(observer.get());
    std::thread poster([&] { notifier.postEvent("x"); });
    ASSERT_TRUE(waitFor(observer->entered, std::chrono::seconds(5)));

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        notifier.removeObserver(observer.get());
        removed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(removed.load()) << "removal returned while the observer was still running";
    observer->release.store(true);
    remover.join();
    EXPECT_TRUE(observer->left.load());
    observer.reset();
    poster.join();
}

// Observers come and go on one thread while another posts without pause; an
// observer is never called once removeObserver has returned.
TEST(EventNotifierTest, AnObserverRemovedAndDeletedIsNeverCalled)
{
    class Counting : public EventNotifier::Observer
    {
    public:
        explicit Counting(std::atomic<int>& late) : m_late(late) {}
        ~Counting() override { m_removed.store(true); }
        void onEvent(const EventNotifier::Event&) override
        {
            if (m_removed.load())
                ++m_late;
            calls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (m_removed.load())
                ++m_late;
        }
        void markRemoved() { m_removed.store(true); }
        std::atomic<int> calls{0};

    private:
        std::atomic<int>& m_late;
        std::atomic<bool> m_removed{false};
    };

    EventNotifier notifier;
    std::atomic<int> late{0};
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop.load())
            notifier.postEvent("NetworkActivity");
    });

    for (int i = 0; i < 200; ++i) {
        auto observer = std::make_unique<Counting>(late);
        notifier.addObserver(observer.get());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (observer->calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        notifier.removeObserver(observer.get());
        observer->markRemoved();
        observer.reset();
    }
    stop.store(true);
    poster.join();
    EXPECT_EQ(late.load(), 0);
}

} // namespace
