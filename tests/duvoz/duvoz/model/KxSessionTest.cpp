/*
 * Drives the one session of the process through its state changes, listeners, profile, tester
 * mode, retention period and data directory, and checks what it reports and logs. Because that
 * object is shared, the fixture finishes and resets it around each of its tests, and a listener
 * has to be removed before it goes out of scope. Log checks read a captured list, so a test clears
 * the capture just before the call it measures. The last tests cover the registration helper,
 * first with a small local subject and then with the real session on several threads.
 */
#include "duvoz/duvoz/model/KxSession.h"
#include "../util/FakePlatformHooks.h"
#include "LogCapture.h"
#include "VerboseLogs.h"
#include "duvoz/duvoz/controller/KxAutomaticListenerRegistration.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

using kivo::test::LogCapture;

namespace {

// A failed check is logged at fatal level and the program goes on, so this counts the checks that
// failed since the last clear().
int fatalLines()
{
    int fatal = 0;
    for (const auto& line : LogCapture::instance().lines())
        fatal += line.level == QsLogging::FatalLevel ? 1 : 0;
    return fatal;
}

// The session outlives each test: every test starts without a session,
// profile or tester mode and leaves none behind.
class SessionStateTest : public ::testing::Test
{
protected:
    void SetUp() override { clean(); }
    // Runs after the locals of the test body are gone, so a ScopedListener does not hear the
    // finish sent from here.
    void TearDown() override { clean(); }
    static void clean()
    {
        // reset() leaves the state as it is, so the session is finished separately. If it is None
        // already, nobody is notified.
        kx::Session::instance()->notifySessionFinished();
        kx::Session::instance()->reset();
        // Leaving tester mode does not switch the record logs off. Without this line they would
        // stay on for the tests that follow.
        kx::LogDatabase::setAllLogsEnabled(false, "test");
    }
    kx::Session& session = *kx::Session::instance();
    kivo::test::VerboseLogs verbose;
};

// Counts every callback and the state the session reported inside it.
class CountingListener : public kx::SessionListener
{
public:
    void onSessionStarted() override { record(started); }
    void onSessionFinishing() override { record(finishing); }
    void onSessionFinished() override { record(finished); }
    void onForegroundStatusChanged(bool foreground) override
    {
        ++foregroundCalls;
        lastForeground = foreground;
    }
    int started = 0;
    int finishing = 0;
    int finished = 0;
    int foregroundCalls = 0;
    bool lastForeground = false;
    // One state number for each callback, in the order of arrival: 1 is Started, 2 finishing, 0
    // None.
    std::vector<int> statesSeen;

private:
    // Asks the session for its state while the callback is still running. A session that notified
    // first and changed its state afterwards would leave the old number here.
    void record(int& counter)
    {
        ++counter;
        statesSeen.push_back(kx::Session::instance()->state());
    }
};

// Registered for the scope of one test.
class ScopedListener : public CountingListener
{
public:
    ScopedListener() { kx::Session::instance()->addListener(this); }
    // The session was given a plain pointer, so the listener has to leave before its memory does.
    ~ScopedListener() override { kx::Session::instance()->removeListener(this); }
};

TEST_F(SessionStateTest, EachTransitionIsReportedOnceWithTheNewStateAlreadySet)
{
    ScopedListener listener;
    EXPECT_EQ(session.state(), kx::Session::None);

    session.notifySessionStarted();
    // Finds the session already Started, so nobody is notified a second time.
    session.notifySessionStarted();
    EXPECT_EQ(listener.started, 1);
    EXPECT_EQ(session.state(), kx::Session::Started);

    // Any state may follow any other; each is reported once however often asked for.
    const struct
    {
        void (kx::Session::*call)();
        int state;
        // Running totals that include the start above, which is why the fifth row expects 2
        // starts.
        int started, finishing, finished;
    } steps[] = {
        {&kx::Session::notifySessionFinishing, 2, 1, 1, 0},
        {&kx::Session::notifySessionFinishing, 2, 1, 1, 0},
        {&kx::Session::notifySessionFinished, 0, 1, 1, 1},
        {&kx::Session::notifySessionFinished, 0, 1, 1, 1},
        {&kx::Session::notifySessionStarted, 1, 2, 1, 1},
        {&kx::Session::notifySessionFinished, 0, 2, 1, 2}, // straight from Started: only "finished"
    };
    int index = 0;
    for (const auto& step : steps) {
        // std::invoke rather than (session.*step.call)(): GCC 12's null and
        // alignment checks test the member function's address as if it were
        // the fixture there (the call itself is right; clang's checks agree).
        std::invoke(step.call, session);
        EXPECT_EQ(session.state(), step.state) << "step " << index;
        EXPECT_EQ(listener.started, step.started) << "step " << index;
        EXPECT_EQ(listener.finishing, step.finishing) << "step " << index;
        EXPECT_EQ(listener.finished, step.finished) << "step " << index;
        ++index;
    }
    // One entry for each real change: started, finishing, finished, started, finished. The
    // repeated calls in the table add nothing.
    EXPECT_EQ(listener.statesSeen, (std::vector<int>{1, 2, 0, 1, 0}));
}

TEST_F(SessionStateTest, ForegroundChangesReachListenersOnlyWhileStarted)
{
    ScopedListener listener;
    // The state is None, so this is dropped, not kept for later: after the start below, the count
    // reaches 1 and not 2.
    session.notifyForegroundStatusChanged(true);
    EXPECT_EQ(listener.foregroundCalls, 0);

    session.notifySessionStarted();
    session.notifyForegroundStatusChanged(true);
    EXPECT_EQ(listener.foregroundCalls, 1);
    EXPECT_TRUE(listener.lastForeground);
    session.notifyForegroundStatusChanged(false);
    EXPECT_EQ(listener.foregroundCalls, 2);
    EXPECT_FALSE(listener.lastForeground);

    session.notifySessionFinishing();
    // Finishing no longer counts as started, so the count stays at 2.
    session.notifyForegroundStatusChanged(true);
    EXPECT_EQ(listener.foregroundCalls, 2);
}

TEST_F(SessionStateTest, AListenerAddedTwiceAndRemovedOnceIsSilent)
{
    CountingListener listener;
    CountingListener other;
    session.addListener(&listener);
    // The second add changes nothing, because the listeners form a set. One removal is therefore
    // enough, however often a listener was added.
    session.addListener(&listener);
    session.addListener(&other);
    session.removeListener(&listener);
    session.notifySessionStarted();
    EXPECT_EQ(listener.started, 0);
    EXPECT_EQ(other.started, 1);
    // The session is still Started, so the finish in TearDown() would call this local object after
    // its end if it stayed registered.
    session.removeListener(&other);
    session.removeListener(&other); // absent: ignored
}

// A listener may leave, or bring another one in, from inside its callback:
// the walk runs over a copy of the set taken when it began.
TEST_F(SessionStateTest, ListenersMayRegisterAndLeaveFromInsideACallback)
{
    class Leaving : public CountingListener
    {
    public:
        void onSessionStarted() override
        {
            CountingListener::onSessionStarted();
            // Both calls change the set while the session is in the middle of notifying. On the
            // set itself they could break the loop that called this method.
            kx::Session::instance()->removeListener(this);
            kx::Session::instance()->addListener(newcomer);
        }
        CountingListener* newcomer = nullptr;
    };
    CountingListener newcomer;
    Leaving leaving;
    leaving.newcomer = &newcomer;
    session.addListener(&leaving);

    session.notifySessionStarted();
    EXPECT_EQ(leaving.started, 1);
    EXPECT_EQ(newcomer.started, 0); // not in the copy being walked

    // This change takes a new copy, which holds newcomer and no longer holds leaving.
    session.notifySessionFinishing();
    EXPECT_EQ(leaving.finishing, 0);
    EXPECT_EQ(newcomer.finishing, 1);
    // leaving has already removed itself. newcomer has to go too, or the finish in TearDown()
    // would reach it after its end.
    session.removeListener(&newcomer);
}

TEST_F(SessionStateTest, ResetClearsTheUserButKeepsTheStateAndTheListeners)
{
    ScopedListener listener;
    session.notifySessionStarted();
    session.setProfile({"k-7", "ann@clinic.example", "Ann", "pw-secret"});
    session.setIsTesterMode(true);
    session.setMessageRetentionPeriodDays(30);

    session.reset();
    EXPECT_EQ(session.state(), kx::Session::Started);
    EXPECT_FALSE(session.isTesterMode());
    EXPECT_EQ(session.messageRetentionPeriodDays(), 0);

    // Drops what the calls above logged, so that the four fatal lines below come from profile()
    // alone.
    LogCapture::instance().clear();
    // Empty fields do not stop the read: the profile is returned as it is, and each empty field
    // logs one failed check.
    const kx::UserProfile profile = session.profile();
    EXPECT_TRUE(profile.kivoId.empty() && profile.email.empty() && profile.displayName.empty() &&
                profile.password.empty());
    EXPECT_EQ(fatalLines(), 4);
    for (const char* field : {"kivoId", "email", "displayName", "password"}) {
        // The text names the stored profile, "d->profile". The checks in setProfile() name its
        // argument, "profile", so the log tells a bad read from a bad write.
        EXPECT_TRUE(LogCapture::instance().contains(
            QsLogging::FatalLevel, QStringLiteral("Assertion failed: !d->profile.%1.empty()").arg(field)))
            << field;
    }

    // Arrives only if the listener is still registered and the state is still Started, so one call
    // proves both.
    session.notifyForegroundStatusChanged(true);
    EXPECT_EQ(listener.foregroundCalls, 1);
}

TEST_F(SessionStateTest, ACompleteProfileIsReadWithoutComplaint)
{
    session.setProfile({"k-7", "ann@clinic.example", "Ann", "pw-secret"});
    // Cleared after setProfile(), so the zero below speaks for the read alone.
    LogCapture::instance().clear();
    const kx::UserProfile profile = session.profile();
    EXPECT_EQ(profile.kivoId, "k-7");
    EXPECT_EQ(profile.password, "pw-secret");
    EXPECT_EQ(fatalLines(), 0);
}

TEST_F(SessionStateTest, TesterModeSwitchesTheRecordLogsOnButNeverOff)
{
    LogCapture::instance().clear();
    session.setIsTesterMode(true);
    EXPECT_TRUE(session.isTesterMode());
    EXPECT_TRUE(kx::LogDatabase::isSipEnabled());
    EXPECT_TRUE(kx::LogDatabase::isWebEnabled());
    EXPECT_TRUE(kx::LogDatabase::isChangeNotificationEnabled());
    EXPECT_TRUE(kx::LogDatabase::isPushNotificationEnabled());
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::SupportLevel, QStringLiteral("Tester Mode is enabled")));

    // Takes back the flag only. The logs stay on until setAllLogsEnabled(false) is called, as
    // clean() does.
    session.setIsTesterMode(false);
    EXPECT_FALSE(session.isTesterMode());
    EXPECT_TRUE(kx::LogDatabase::isSipEnabled());
    EXPECT_TRUE(kx::LogDatabase::isPushNotificationEnabled());
}

TEST_F(SessionStateTest, RetentionPeriodIsKeptAsGiven)
{
    // The value is neither clamped nor refused, so 0 and -1 reach the reader unchanged.
    for (int days : {0, -1, 1, 365}) {
        session.setMessageRetentionPeriodDays(days);
        EXPECT_EQ(session.messageRetentionPeriodDays(), days);
    }
}

TEST_F(SessionStateTest, DataDirectoryIsTheRootJoinedWithTheKivoId)
{
    // The root is shared by the whole test program, so it is put back at the end. A failed EXPECT
    // does not leave the test, so that last line is still reached.
    const std::string savedRoot = kivo::test::hooks::dataDirectoryRootPath;
    const struct
    {
        // A slash at the end of the root is not doubled, and an empty part adds no slash:
        // "/data/kivo" with "" stays "/data/kivo", and "" with "k-7" gives "k-7".
        const char* root;
        const char* kivoId;
        const char* expected;
    } cases[] = {
        {"/data/kivo", "k-7", "/data/kivo/k-7"},
        {"/data/kivo/", "k-7", "/data/kivo/k-7"},
        {"/data/kivo", "", "/data/kivo"},
        {"", "k-7", "k-7"},
    };
    for (const auto& c : cases) {
        kivo::test::hooks::dataDirectoryRootPath = c.root;
        session.setProfile({c.kivoId, "ann@clinic.example", "Ann", "pw"});
        // In the row with the empty id, setProfile() itself logs a failed check. Clearing any
        // earlier would count that line against dataDirectoryPath().
        LogCapture::instance().clear();
        EXPECT_EQ(session.dataDirectoryPath(), c.expected) << c.root << " + " << c.kivoId;
        EXPECT_EQ(fatalLines(), 0); // unlike profile(), no checks
    }
    kivo::test::hooks::dataDirectoryRootPath = savedRoot;
}

// The kivo id comes from the server: one that could name another folder is
// refused rather than joined.
TEST_F(SessionStateTest, AKivoIdThatIsNoPlainNameGivesNoDataDirectory)
{
    const std::string savedRoot = kivo::test::hooks::dataDirectoryRootPath;
    kivo::test::hooks::dataDirectoryRootPath = "/data/kivo";
    // Two dots in a row are refused even inside a name ("k..7"), and so is a leading dot (".k7"),
    // while the single inner dot of "k.7-x_y" below passes. The last entry gives its length,
    // because a string built from the bare literal would end at the zero byte and be a plain "k".
    const std::string refused[] = {"../other", "..", "a/b", "/etc", "a\\b", "k..7", ".k7", std::string("k\0x", 3)};
    for (const std::string& kivoId : refused) {
        session.setProfile({kivoId, "ann@clinic.example", "Ann", "pw"});
        LogCapture::instance().clear();
        // A refusal is an empty path and a log line, not an exception, so a caller has to look for
        // the empty result.
        EXPECT_EQ(session.dataDirectoryPath(), "") << kivoId;
        EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("not a plain name"))) << kivoId;
    }
    session.setProfile({"k.7-x_y", "ann@clinic.example", "Ann", "pw"});
    EXPECT_EQ(session.dataDirectoryPath(), "/data/kivo/k.7-x_y");
    kivo::test::hooks::dataDirectoryRootPath = savedRoot;
}

// The GUI thread replaces the profile while the SIP worker reads it: every
// read is one whole profile, never a mix of two (and ThreadSanitizer sees no race).
TEST_F(SessionStateTest, AProfileReadWhileAnotherThreadReplacesItIsWhole)
{
    // The two profiles differ in every field, and the name and password change between short and
    // long. A mixed read therefore matches neither of them, and each replacement changes the size
    // of the strings.
    const kx::UserProfile first{"k-1", "one@clinic.example", "Dr. One", std::string(64, '1')};
    const kx::UserProfile second{"k-2222222222", "two@clinic.example", std::string(80, 'T'), "p2"};
    // Set before the reader starts. An empty profile would match neither of the two and count as
    // torn.
    session.setProfile(first);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const kx::UserProfile p = session.profile();
            const bool isFirst = p.kivoId == first.kivoId && p.email == first.email &&
                                 p.displayName == first.displayName && p.password == first.password;
            const bool isSecond = p.kivoId == second.kivoId && p.email == second.email &&
                                  p.displayName == second.displayName && p.password == second.password;
            if (!isFirst && !isSecond)
                ++torn;
            // Reads the profile again, perhaps after another replacement, so the folder may belong
            // to the other profile than p. Only a folder with neither id is torn.
            const std::string folder = session.dataDirectoryPath();
            if (folder.find(first.kivoId) == std::string::npos &&
                folder.find(second.kivoId) == std::string::npos)
                ++torn;
            ++reads;
        }
    });
    // Replaces the profile until the reader has read it often, within a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Counts reads, not rounds, so a slow reader still gets its 2000. Round 0 stores second, which
    // already differs from what was set before the thread began.
    for (int i = 0; reads.load() < 2000 && std::chrono::steady_clock::now() < deadline; ++i)
        session.setProfile(i % 2 ? first : second);
    // Has to come before join(), since the reader loops until it sees the flag.
    done = true;
    reader.join();
    // If the deadline ended the loop, this fails and the test does not hang.
    EXPECT_GE(reads.load(), 2000);
    EXPECT_EQ(torn.load(), 0);
}

TEST(SessionTest, OneSessionForTheWholeRunFromAnyThread)
{
    // Sized before the threads start, so the elements never move. Each thread writes only its own
    // slot, and the slots are read after the joins, so no lock is needed.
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
    // The texts logged by setProfile(), in the order of the fields, so that a case can name them
    // by index.
    const QString lines[] = {
        "Assertion failed: !profile.kivoId.empty()",
        "Assertion failed: !profile.email.empty()",
        "Assertion failed: !profile.displayName.empty()",
        "Assertion failed: !profile.password.empty()",
    };
    const struct
    {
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
        // The count finds lines too many, the loop below finds wrong ones. An empty email and
        // name, for example, must give exactly two fatal lines, those at 1 and 2.
        EXPECT_EQ(fatal, static_cast<int>(c.expected.size()));
        for (int index : c.expected)
            EXPECT_TRUE(LogCapture::instance().contains(QsLogging::FatalLevel, lines[index]))
                << lines[index].toStdString();
    }
    // The password never reaches the log.
    LogCapture::instance().clear();
    // The empty id forces a failed check, so something is logged in which the password could have
    // appeared.
    kx::Session::instance()->setProfile({"", "a@b.example", "Ann", "hunter2-secret"});
    EXPECT_FALSE(LogCapture::instance().contains("hunter2-secret"));
}

// A stand-in subject, so the registration can be watched from outside.
class Subject
{
public:
    // The registration is given only the type of its subject, so it needs a static way to reach
    // the object, as kx::Session has.
    static Subject* instance()
    {
        static Subject subject;
        return &subject;
    }
    void addListener(kx::SessionListener* l) { listeners.insert(l); }
    void removeListener(kx::SessionListener* l) { listeners.erase(l); }
    std::set<kx::SessionListener*> listeners;
};

// Gets the listener interface through the registration, so it can override the callbacks and be
// used as a kx::SessionListener pointer.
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
        // Compares the listener as its kx::SessionListener base, the type under which it is added
        // and later erased.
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
            // Each round builds and destroys one watcher, so the four threads together add and
            // remove 800 times.
            for (int i = 0; i < 200; ++i)
                SessionWatcher watcher;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // There is no result to compare: the test passes when the threads finish without a crash or a
    // hang.
    SUCCEED();
}

} // namespace
