#include "LogCapture.h"
#include "duvoz/duvoz/controller/KxAutomaticListenerRegistration.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using kivo::test::LogCapture;

namespace {

TEST(SessionTest, OneSessionForTheWholeRunFromAnyThread)
{
    std::vector<kx::Session*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = kx::Session::instance(); });
    for (auto& thread : threads)
        thread.join();
    for (kx::Session* session : seen)
        EXPECT_EQ(session, kx::Session::instance());
    EXPECT_NE(kx::Session::instance(), nullptr);
}

TEST(SessionTest, EachEmptyProfileFieldIsOneFatalLine)
{
    const QString lines[] = {
        "Assertion failed: !profile.kivoId.empty()",
        "Assertion failed: !profile.email.empty()",
        "Assertion failed: !profile.displayName.empty()",
        "Assertion failed: !profile.password.empty()",
    };
    const struct {
        kx::UserProfile profile;
        std::vector<int> expected; // indexes into lines
    } cases[] = {
        {{"k1", "a@b.example", "Ann", "secret"}, {}},
        {{"", "a@b.example", "Ann", "secret"}, {0}},
        {{"k1", "", "", "secret"}, {1, 2}},
        {{}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        kx::Session::instance()->setProfile(c.profile);
        int fatal = 0;
        for (const auto& line : LogCapture::instance().lines()) {
            if (line.level == QsLogging::FatalLevel)
                ++fatal;
        }
        EXPECT_EQ(fatal, static_cast<int>(c.expected.size()));
        for (int index : c.expected)
            EXPECT_TRUE(LogCapture::instance().contains(QsLogging::FatalLevel, lines[index])) << lines[index].toStdString();
    }
    // The password never reaches the log.
    LogCapture::instance().clear();
    kx::Session::instance()->setProfile({"", "a@b.example", "Ann", "hunter2-secret"});
    EXPECT_FALSE(LogCapture::instance().contains("hunter2-secret"));
}

// A stand-in subject, so the registration can be watched from outside.
class Subject
{
public:
    static Subject* instance()
    {
        static Subject subject;
        return &subject;
    }
    void addListener(kx::SessionListener* l) { listeners.insert(l); }
    void removeListener(kx::SessionListener* l) { listeners.erase(l); }
    std::set<kx::SessionListener*> listeners;
};

class Registered : public kx::AutomaticListenerRegistration<kx::SessionListener, Subject>
{
public:
    void onSessionStarted() override { ++started; }
    int started = 0;
};

TEST(AutomaticListenerRegistrationTest, RegisteredForExactlyItsLifetime)
{
    kx::SessionListener* address = nullptr;
    {
        Registered listener;
        address = &listener;
        EXPECT_EQ(Subject::instance()->listeners, std::set<kx::SessionListener*>{address});
        for (kx::SessionListener* l : Subject::instance()->listeners)
            l->onSessionStarted();
        EXPECT_EQ(listener.started, 1);
    }
    EXPECT_TRUE(Subject::instance()->listeners.empty());
}

// The real session: registering with it and leaving again, from the
// listeners' constructors and destructors, on several threads at once.
TEST(AutomaticListenerRegistrationTest, SessionListenersMayComeAndGoOnAnyThread)
{
    class SessionWatcher : public kx::AutomaticListenerRegistration<kx::SessionListener, kx::Session>
    {
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                SessionWatcher watcher;
        });
    }
    for (auto& thread : threads)
        thread.join();
    SUCCEED();
}

} // namespace
