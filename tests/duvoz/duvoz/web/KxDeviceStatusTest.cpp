/*
 * Checks how a device's lock, wipe and log orders are read from the server's JSON, passed on to
 * listeners and reported back. A reply enters through GetDeviceStatusWebService: a readable status
 * has its log settings saved and goes to the registered listeners and the caller's callback, while
 * a failed or unreadable one reaches the callback alone. The listener set, the log capture and the
 * log database switch are shared by the whole process, so the fixture and the Listener helper
 * clean up after themselves. The tests of call() use a recording client, where a reply comes only
 * when the test answers the request.
 */
#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/util/KxSettings.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "duvoz/duvoz/web/KxSetDeviceStatusWebService.h"

#include "LogCapture.h"
#include "RecordingWebClient.h"
#include "TempHome.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace kivo::test;
using kx::DeviceStatus;
using kx::Json;
using namespace kx::web;

namespace {

class KxDeviceStatusTest : public TempHomeTest
{
protected:
    // The captured lines sit in one shared instance, so lines left by an earlier test would add to
    // this test's error counts.
    void SetUp() override { LogCapture::instance().clear(); }
    // A status with log level 3 turns the log database on through static state, which would
    // otherwise stay on for the next test in the same process.
    void TearDown() override { kx::LogDatabase::setAllLogsEnabled(false, "test ends"); }

    // Counts the captured lines at error level that contain the text, so a test can demand exactly
    // one error as well as none. The same text at another level does not count.
    static int errorLines(const char* text)
    {
        int count = 0;
        for (const CapturedLine& line : LogCapture::instance().lines())
            count += line.level == QsLogging::ErrorLevel && line.text.contains(QLatin1String(text)) ? 1 : 0;
        return count;
    }

    VerboseLogs verbose;
};

// Hears every status; registered for its whole life.
class Listener : public kx::DeviceStatusListener
{
public:
    // Registering here means a living Listener hears replies without further setup. When an order
    // vector is given, each notification also appends this listener's address to it, so the vector
    // must outlive the notifications.
    explicit Listener(std::vector<const Listener*>* order = nullptr) : m_order(order)
    {
        GetDeviceStatusWebService::addListener(this);
    }
    // The service is given a plain pointer, so leaving the set here keeps a later reply from
    // calling a destroyed listener.
    ~Listener() override { GetDeviceStatusWebService::removeListener(this); }
    void onDeviceStatusChanged(const DeviceStatus& status) override
    {
        // Recorded before onCall runs, because onCall may change the set of listeners; the record
        // stands whatever the hook does.
        heard.push_back(status);
        if (m_order)
            m_order->push_back(this);
        if (onCall)
            onCall();
    }
    std::vector<DeviceStatus> heard;
    // Optional action run inside the notification, used to destroy or unregister listeners while
    // the service is still walking its set.
    std::function<void()> onCall;

private:
    std::vector<const Listener*>* m_order;
};

TEST_F(KxDeviceStatusTest, FromJsonReadsStatesAndLogSettings)
{
    using L = DeviceStatus;
    // level and logDatabase count only where hasLogConfig is true. The log_level key is what
    // creates the log settings: logdb_enabled alone gives none. Levels 2 and 3 are kept, while 7,
    // 0, the text "2" and null become 1. Level 3 has the database on even with logdb_enabled
    // false, and level 0 without that flag has it off. A wipe_state of "wiped" reads as None, so
    // only "wiping" carries an order.
    const struct
    {
        const char* json;
        DeviceStatus::LockState lock;
        DeviceStatus::WipeState wipe;
        bool hasLogConfig;
        int level;
        bool logDatabase;
    } cases[] = {
        {R"({"lock_state":"locking","wipe_state":"wiped"})", L::Locking, L::None, false, 0, false},
        {R"({"lock_state":"locked","wipe_state":"wiping"})", L::Locked, L::Wiping, false, 0, false},
        {R"({"lock_state":"unlocking"})", L::Unlocking, L::None, false, 0, false},
        {R"({"lock_state":"unlocked","wipe_state":"none"})", L::Unlocked, L::None, false, 0, false},
        {R"({"lock_state":"unlocked","log_level":3,"logdb_enabled":false})", L::Unlocked, L::None, true, 3,
         true},
        {R"({"lock_state":"unlocked","log_level":2,"logdb_enabled":true})", L::Unlocked, L::None, true, 2,
         true},
        {R"({"lock_state":"unlocked","log_level":7,"logdb_enabled":true})", L::Unlocked, L::None, true, 1,
         true},
        {R"({"lock_state":"unlocked","log_level":0})", L::Unlocked, L::None, true, 1, false},
        {R"({"lock_state":"unlocked","log_level":"2"})", L::Unlocked, L::None, true, 1, false},
        {R"({"lock_state":"unlocked","log_level":null})", L::Unlocked, L::None, true, 1, false},
        {R"({"lock_state":"unlocked","logdb_enabled":true})", L::Unlocked, L::None, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const DeviceStatus status = DeviceStatus::fromJson(Json::parse(c.json));
        EXPECT_TRUE(status.lockStated);
        EXPECT_EQ(status.lockState, c.lock);
        EXPECT_EQ(status.wipeState, c.wipe);
        // Stops the test on a mismatch, because the checks below dereference the optional and must
        // not do so when it is empty.
        ASSERT_EQ(status.logConfig.has_value(), c.hasLogConfig);
        if (c.hasLogConfig) {
            EXPECT_EQ(status.logConfig->level, c.level);
            EXPECT_EQ(status.logConfig->logDatabaseEnabled, c.logDatabase);
        }
    }
    EXPECT_EQ(errorLines("Unsupported lock_state"), 0);

    // Without a lock state the status orders nothing about the lock, and is
    // read for the rest: heard by the listeners, its log settings saved.
    Listener listener;
    const Json noLock = Json::parse(R"({"wipe_state":"wiping","log_level":2})");
    const DeviceStatus status = DeviceStatus::fromJson(noLock);
    EXPECT_FALSE(status.lockStated);
    EXPECT_FALSE(status.shouldLock());
    EXPECT_TRUE(status.shouldWipe());
    // The same JSON now takes the whole path of a reply. The empty braces mean no callback, so the
    // listener and the saved settings are the evidence.
    GetDeviceStatusWebService::handleResponse(KivoWebError(200), noLock, {});
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_FALSE(listener.heard[0].lockStated);
    EXPECT_TRUE(listener.heard[0].shouldWipe());
    // A fresh Settings object reads the stored value; the default 0 would show that nothing had
    // been saved.
    EXPECT_EQ(kx::Settings().valueAsInt("kxLogLevel", 0), 2);
    // A missing lock_state is not logged as an error, unlike one with an unknown value.
    EXPECT_EQ(errorLines("Unsupported lock_state"), 0);
}

TEST_F(KxDeviceStatusTest, LockAndWipeOrdersAndTheirTexts)
{
    // "wiped" from the server reads as None and so gives neither a wipe order nor a text, while
    // "locking" already counts as a lock order and shares its text with Locked.
    const DeviceStatus locking =
        DeviceStatus::fromJson(Json::parse(R"({"lock_state":"locking","wipe_state":"wiped"})"));
    EXPECT_TRUE(locking.shouldLock());
    EXPECT_FALSE(locking.shouldWipe());
    EXPECT_EQ(DeviceStatus::lockStateToDisplayString(locking.lockState), "The device is locked.");
    EXPECT_EQ(DeviceStatus::wipeStateToDisplayString(locking.wipeState), "");

    const DeviceStatus unlocking = DeviceStatus::fromJson(Json::parse(R"({"lock_state":"unlocking"})"));
    EXPECT_FALSE(unlocking.shouldLock());
    EXPECT_EQ(DeviceStatus::lockStateToDisplayString(unlocking.lockState), "");

    EXPECT_EQ(DeviceStatus::lockStateToDisplayString(DeviceStatus::Locked), "The device is locked.");
    EXPECT_EQ(DeviceStatus::wipeStateToDisplayString(DeviceStatus::Wiping),
              "Your Kivo app data has been remotely wiped.");
    EXPECT_EQ(DeviceStatus::wipeStateToDisplayString(DeviceStatus::Wiped), "");
    // Wiped is set by hand because fromJson turns the server's "wiped" into None. Even then it
    // orders nothing: only Wiping asks for a wipe.
    DeviceStatus wiped;
    wiped.wipeState = DeviceStatus::Wiped;
    EXPECT_FALSE(wiped.shouldWipe());
}

TEST_F(KxDeviceStatusTest, AnUnknownLockStateIsLoggedAndReadsUnlocked)
{
    // The match is case-sensitive, so "LOCKED" is unknown. fromJson falls back to Unlocked and
    // logs the value; it is handleResponse that refuses a reply with an unknown lock state.
    const DeviceStatus status = DeviceStatus::fromJson(Json::parse(R"({"lock_state":"LOCKED"})"));
    EXPECT_EQ(status.lockState, DeviceStatus::Unlocked);
    EXPECT_EQ(errorLines("Unsupported lock_state: 'LOCKED'"), 1);
}

TEST_F(KxDeviceStatusTest, AReadableStatusSavesItsLogSettingsAndReachesEveryListenerOnce)
{
    Listener first;
    Listener second;
    GetDeviceStatusWebService::addListener(&first); // a second time: still told once
    // Removing null must leave the registered listeners alone: both are still told below.
    GetDeviceStatusWebService::removeListener(nullptr);

    int calls = 0;
    DeviceStatus told;
    // The callback runs before handleResponse returns, so it can capture locals by reference and
    // calls can be checked straight afterwards.
    GetDeviceStatusWebService::handleResponse(
        KivoWebError(200), Json::parse(R"({"lock_state":"locked","wipe_state":"none","log_level":3})"),
        [&](const KivoWebError& error, const DeviceStatus& status) {
            ++calls;
            EXPECT_TRUE(error.isSuccess());
            told = status;
        });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(told.lockState, DeviceStatus::Locked);
    ASSERT_EQ(first.heard.size(), 1u);
    ASSERT_EQ(second.heard.size(), 1u);
    EXPECT_EQ(first.heard[0].lockState, DeviceStatus::Locked);
    EXPECT_EQ(kx::Settings().valueAsInt("kxLogLevel", 0), 3);
    // Level 3 alone switches this on; the JSON above has no logdb_enabled.
    EXPECT_TRUE(kx::LogDatabase::isWebEnabled());

    // Without log settings in the data the saved ones stay; no callback is fine.
    GetDeviceStatusWebService::handleResponse(KivoWebError(200), Json::parse(R"({"lock_state":"unlocked"})"),
                                              {});
    EXPECT_EQ(kx::Settings().valueAsInt("kxLogLevel", 0), 3);
    // Listeners are told of a status without log settings too: two replies, two entries.
    EXPECT_EQ(first.heard.size(), 2u);
}

TEST_F(KxDeviceStatusTest, ListenersAreToldInAddressOrder)
{
    std::vector<const Listener*> order;
    // The vector owns the listeners through pointers, so its growth moves the pointers and not the
    // objects, and the registered addresses stay valid.
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < 6; ++i)
        listeners.push_back(std::make_unique<Listener>(&order));
    GetDeviceStatusWebService::handleResponse(KivoWebError(200), Json::parse(R"({"lock_state":"unlocked"})"),
                                              {});
    // The count comes first, since an empty vector would also pass as sorted.
    ASSERT_EQ(order.size(), 6u);
    // std::less gives a total order even for pointers to separate objects, for which a plain <
    // promises none.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), std::less<const Listener*>()));
}

// The application logs out on a lock order, which destroys other listeners
// while the set is being walked.
TEST_F(KxDeviceStatusTest, ListenersMayLeaveDuringTheWalk)
{
    auto a = std::make_unique<Listener>();
    auto b = std::make_unique<Listener>();
    // Listeners are told by ascending address, so the lower one runs first and can destroy the
    // other before its turn. Which of the two that is depends on the allocator, hence the
    // comparison.
    Listener* lower = std::min(a.get(), b.get());
    // Refers to the owning pointer, not to the listener: reset() through it destroys the object,
    // which unregisters itself, and leaves the null checked below.
    std::unique_ptr<Listener>& higher = a.get() == lower ? b : a;
    lower->onCall = [&higher] { higher.reset(); };
    GetDeviceStatusWebService::handleResponse(KivoWebError(200), Json::parse(R"({"lock_state":"locking"})"),
                                              {});
    EXPECT_EQ(lower->heard.size(), 1u);
    EXPECT_EQ(higher, nullptr);

    // And a listener may remove itself.
    Listener self;
    // lower is still registered and hears the next replies too; its hook then resets an already
    // empty pointer, which does nothing.
    self.onCall = [&self] { GetDeviceStatusWebService::removeListener(&self); };
    GetDeviceStatusWebService::handleResponse(KivoWebError(200), Json::parse(R"({"lock_state":"locking"})"),
                                              {});
    GetDeviceStatusWebService::handleResponse(KivoWebError(200), Json::parse(R"({"lock_state":"locking"})"),
                                              {});
    // Two replies were handled, but self left during the first, so it holds one status.
    EXPECT_EQ(self.heard.size(), 1u);
}

TEST_F(KxDeviceStatusTest, AFailedOrUnreadableReplyTellsNobody)
{
    {
        // Stores a known level before any reply. It differs from the 3 that two of the refused
        // replies carry, so a level saved from them would show at the end.
        kx::Settings settings;
        settings.setValue("kxLogLevel", 2);
        ASSERT_TRUE(settings.save());
    }
    Listener listener;
    // A 200 reply without a usable object is turned into code 1, and so is an unknown lock_state
    // such as "open", whereas a reply that merely lacks that key is accepted. Errors that arrive
    // with their own status or code keep them, as 500 and 103 do.
    const struct
    {
        const char* name;
        KivoWebError error;
        Json data;
        int status;
        int jsonError;
    } cases[] = {
        {"HTTP error", KivoWebError(500), Json::parse(R"({"lock_state":"unlocked","log_level":3})"), 500, 0},
        {"server error", KivoWebError(103, "Gone"), Json(), 200, 103},
        {"no data", KivoWebError(200), Json(), 200, 1},
        {"not an object", KivoWebError(200), Json::parse(R"(["unlocked"])"), 200, 1},
        {"unknown lock state", KivoWebError(200), Json::parse(R"({"lock_state":"open","log_level":3})"), 200,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        GetDeviceStatusWebService::handleResponse(c.error, c.data,
                                                  [&](const KivoWebError& error, const DeviceStatus& status) {
                                                      ++calls;
                                                      EXPECT_EQ(error.status(), c.status);
                                                      EXPECT_EQ(error.jsonError(), c.jsonError);
                                                      // On an error the callback still gets a status that
                                                      // reads Unlocked. That is a default and not the
                                                      // server's word, so a callback has to look at the
                                                      // error first.
                                                      EXPECT_EQ(status.lockState, DeviceStatus::Unlocked);
                                                      EXPECT_FALSE(status.logConfig.has_value());
                                                  });
        EXPECT_EQ(calls, 1);
    }
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_EQ(kx::Settings().valueAsInt("kxLogLevel", 0), 2);
}

// A raw reply text that does not parse must never read as "unlocked".
TEST_F(KxDeviceStatusTest, ProcessResponseOfARawReplyText)
{
    Listener listener;
    EXPECT_EQ(GetDeviceStatusWebService::processResponse("{not json").jsonError(), 1);
    EXPECT_EQ(GetDeviceStatusWebService::processResponse("").jsonError(), 1);
    EXPECT_EQ(GetDeviceStatusWebService::processResponse(R"({"Message":{}})").jsonError(), 1);
    // These free functions give no result to check here, so the silent listener is the evidence. A
    // null text is accepted and tells nobody.
    kx_GetDeviceStatusWebService_processResponse("{not json");
    kx_GetDeviceStatusWebService_processResponse(nullptr);
    EXPECT_TRUE(listener.heard.empty());

    // A raw reply wraps the status in Message and Data, unlike the bare object that handleResponse
    // takes. This entry and the free function below each add one status to the listener.
    EXPECT_TRUE(GetDeviceStatusWebService::processResponse(
                    R"({"Message":{"Data":{"lock_state":"locked","wipe_state":"wiping"}}})")
                    .isSuccess());
    kx_GetDeviceStatusWebService_processResponse(R"({"Message":{"Data":{"lock_state":"unlocking"}}})");
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_TRUE(listener.heard[0].shouldWipe());
    EXPECT_EQ(listener.heard[1].lockState, DeviceStatus::Unlocking);
}

TEST_F(KxDeviceStatusTest, GetDeviceStatusCallReportsToItsListener)
{
    struct Result : GetDeviceStatusWebService::ResultCallback
    {
        void onResult(std::unique_ptr<KivoWebError> error, const DeviceStatus& status) override
        {
            // The error is owned by this call and ends with it, so a copy is kept.
            heard.emplace_back(*error, status);
        }
        std::vector<std::pair<KivoWebError, DeviceStatus>> heard;
    };
    RecordingWebClient client;
    GetDeviceStatusWebService service(&client);
    Result result;
    // This only sends the request; result hears nothing until the test answers it.
    service.call(&result);
    EXPECT_EQ(client.last().path, "/services/get_device_status");
    EXPECT_TRUE(client.last().data.is_null());
    client.answerLast(KivoWebError(200), Json::parse(R"({"lock_state":"locked"})"));
    ASSERT_EQ(result.heard.size(), 1u);
    EXPECT_EQ(result.heard[0].second.lockState, DeviceStatus::Locked);

    // The cast gives the null pointer a listener type, so that this form of call is chosen.
    service.call(static_cast<GetDeviceStatusWebService::ResultCallback*>(nullptr));
    client.answerLast(KivoWebError(200),
                      Json::parse(R"({"lock_state":"locked"})")); // nobody to hear, no crash
    EXPECT_EQ(result.heard.size(), 1u);
}

TEST_F(KxDeviceStatusTest, SetDeviceStatusReportsOnlyFinishedStates)
{
    using L = DeviceStatus;
    // States still in progress are not sent as such: Locking and Unlocking go out as unlocked,
    // Wiping as none. Extras are text, but exactly "true" and "false" become JSON booleans, so
    // "False" stays a string. An extra named like a fixed key replaces it, as the last row shows
    // with lock_state.
    const struct
    {
        DeviceStatus::LockState lock;
        DeviceStatus::WipeState wipe;
        SetDeviceStatusWebService::Extras extras;
        const char* json;
    } cases[] = {
        {L::Locking, L::Wiping, {}, R"({"lock_state":"unlocked","wipe_state":"none"})"},
        {L::Unlocking, L::None, {}, R"({"lock_state":"unlocked","wipe_state":"none"})"},
        {L::Locked, L::Wiped, {}, R"({"lock_state":"locked","wipe_state":"wiped"})"},
        {L::Locked,
         L::None,
         {{"offline", "false"}},
         R"({"lock_state":"locked","wipe_state":"none","offline":false})"},
        {L::Unlocked,
         L::None,
         {{"offline", "true"}, {"note", "False"}},
         R"({"lock_state":"unlocked","wipe_state":"none","offline":true,"note":"False"})"},
        {L::Unlocked, L::None, {{"lock_state", "locked"}}, R"({"lock_state":"locked","wipe_state":"none"})"},
    };
    RecordingWebClient client;
    SetDeviceStatusWebService service(&client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        service.call(c.lock, c.wipe, c.extras, SetDeviceStatusWebService::Callback());
        EXPECT_EQ(client.last().path, "/services/set_device_status");
        EXPECT_EQ(client.last().data, Json::parse(c.json));
        client.answerLast(KivoWebError(500)); // no callback: nothing to tell
    }
}

TEST_F(KxDeviceStatusTest, SetDeviceStatusListenerHearsTheOutcomeWhileItLives)
{
    struct Result : BaseWebService::RequestListener
    {
        void onResult(std::unique_ptr<KivoWebError> error) override { heard.push_back(*error); }
        std::vector<KivoWebError> heard;
    };
    RecordingWebClient client;
    SetDeviceStatusWebService service(&client);
    Result kept;
    // Held on the heap so that it can be destroyed while its request is still waiting.
    auto gone = std::make_unique<Result>();
    service.call(DeviceStatus::Locked, DeviceStatus::None, {}, &kept);
    service.call(DeviceStatus::Locked, DeviceStatus::None, {}, gone.get());
    service.call(DeviceStatus::Locked, DeviceStatus::None, {},
                 static_cast<BaseWebService::RequestListener*>(nullptr));
    gone.reset();
    // Answers go by index in the order of the calls: 0 belongs to kept, 1 to the destroyed
    // listener and 2 to the null one. The last two must end without calling anyone.
    client.answer(0, KivoWebError(-4));
    client.answer(1, KivoWebError(200));
    client.answer(2, KivoWebError(200));
    ASSERT_EQ(kept.heard.size(), 1u);
    EXPECT_EQ(kept.heard[0].status(), -4);
}

} // namespace
