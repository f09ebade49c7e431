// kxlib's change-notification processor on a migrated database, its own
// subjects carried out through the desktop web client against the test
// service, every other subject handed to a recording listener.
#include "SignedInWebTest.h"

#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"
#include "duvoz/duvoz/controller/KxNetworkMonitor.h"
#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"
#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/cn/KxChangeNotificationLogRecordDao.h"
#include "duvoz/duvoz/model/KxContactsModel.h"
#include "duvoz/duvoz/model/KxPresence.h"
#include "duvoz/duvoz/util/KxDevice.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using kx::ChangeNotification;
using kx::ChangeNotificationDao;
using kx::ChangeNotificationProcessor;
using kx::Json;

// Every notification handed over, each held until the test finishes it,
// except the subjects answered at once.
class RecordingListener : public kx::ChangeNotificationListener
{
public:
    struct Call
    {
        int id;
        std::string subject;
        std::string kivoId;
        std::string json;
    };

    bool onChangeNotificationReceived(int id, const std::string& subject, const std::string& kivoId,
                                      const std::string& json) override
    {
        calls.push_back({id, subject, kivoId, json});
        if (onCall)
            onCall(calls.back());
        if (subject == "unknown")
            return false;
        const auto at = answerAtOnce.find(subject);
        if (at != answerAtOnce.end())
            processor->onProcessingFinished(id, at->second);
        return true;
    }
    void onChangeNotificationSaved(int logRecordId) override { savedLogRecords.push_back(logRecordId); }

    std::vector<std::string> subjects() const
    {
        std::vector<std::string> names;
        for (const Call& call : calls)
            names.push_back(call.subject + (call.kivoId.empty() ? "" : ":" + call.kivoId));
        return names;
    }

    ChangeNotificationProcessor* processor = nullptr;
    std::map<std::string, int> answerAtOnce;
    std::function<void(const Call&)> onCall;
    std::vector<Call> calls;
    std::vector<int> savedLogRecords;
};

Json item(const std::string& subject, Json data)
{
    return Json{
        {"Type", "a2a"}, {"Command", "change-notification"}, {"Subject", subject}, {"Data", std::move(data)}};
}

std::string single(const std::string& subject, Json data)
{
    return item(subject, std::move(data)).dump();
}

std::string bulk(const std::vector<Json>& items)
{
    Json list = Json::array();
    for (const Json& message : items)
        list.push_back(Json{{"Message", message}});
    return Json{{"Type", "a2a"}, {"Command", "bulk-cn"}, {"Data", list}}.dump();
}

Json record(const std::string& kivoId)
{
    return Json{{"kivo_id", kivoId}, {"operation", "update"}};
}

class KxChangeNotificationProcessorTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        KivoUser bob;
        bob.kivoId = QStringLiteral("u101");
        bob.email = QStringLiteral("bob@example.test");
        bob.accountStatus = KivoUser::Active;
        ASSERT_TRUE(KivoUserDao::insert(bob, database->database()));
        network = std::make_unique<kx::NetworkMonitor>();
        processor = std::make_unique<ChangeNotificationProcessor>(kx::Device::uuid());
        listener.processor = processor.get();
        processor->setListener(&listener);
    }

    void TearDown() override
    {
        processor.reset();
        network.reset();
        kx::LogDatabase::setChangeNotificationEnabled(false);
        SignedInWebTest::TearDown();
    }

    // The stored rows as "subject[:kivo id]", in id order.
    std::vector<std::string> stored() const
    {
        std::vector<std::string> rows;
        for (const ChangeNotification& row : ChangeNotificationDao::selectAll(*KxDatabase::database()))
            rows.push_back(row.subject + (row.kivo_id.empty() ? "" : ":" + row.kivo_id));
        return rows;
    }
    ChangeNotification row(int id) const
    {
        return ChangeNotificationDao::selectById(id, *KxDatabase::database());
    }
    int idOf(const std::string& subject, const std::string& kivoId) const
    {
        for (const ChangeNotification& row : ChangeNotificationDao::selectAll(*KxDatabase::database()))
            if (row.subject == subject && row.kivo_id == kivoId)
                return row.id;
        return 0;
    }
    // Finishes the listener's last call with the code.
    void finishLast(int code) { processor->onProcessingFinished(listener.calls.back().id, code); }

    std::unique_ptr<kx::NetworkMonitor> network;
    kx::ContactsModel contacts;
    RecordingListener listener;
    std::unique_ptr<ChangeNotificationProcessor> processor;
};

// Of a bulk list, the one carrying its state runs first, then the priority
// subject; the others wait for the next trigger.
TEST_F(KxChangeNotificationProcessorTest, ABulkListRunsPayloadThenPriorityAndTheRestWaits)
{
    listener.answerAtOnce["logout"] = 0;
    std::vector<std::string> storedAtLogout;
    listener.onCall = [&](const RecordingListener::Call&) { storedAtLogout = stored(); };
    processor->onSipMessage(
        bulk({item("user", record("u102")),
              item("presence",
                   {{"kivo_id", "u101"}, {"payload", {{"kivo_id", "u101"}, {"presence_status", "dnd"}}}}),
              item("logout", Json::object()), item("group", record("g1"))}));

    EXPECT_EQ(listener.subjects(), std::vector<std::string>{"logout"});
    EXPECT_EQ(storedAtLogout, (std::vector<std::string>{"user:u102", "logout", "group:g1"}))
        << "the presence was carried out and removed first";
    EXPECT_EQ(stored(), (std::vector<std::string>{"user:u102", "group:g1"}));
    EXPECT_EQ(static_cast<int>(
                  KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u101"), db()).presenceStatus),
              static_cast<int>(kx::Presence::DoNotDisturb));
    EXPECT_FALSE(processor->isBlocked());

    // The next trigger takes them up in order, one at a time.
    network->notifyNetworkChanged(true);
    EXPECT_EQ(listener.subjects(), (std::vector<std::string>{"logout", "user:u102"}));
    finishLast(200);
    EXPECT_EQ(listener.subjects(), (std::vector<std::string>{"logout", "user:u102", "group:g1"}));
    finishLast(0);
    EXPECT_TRUE(stored().empty());
}

// What each result code does to the row and to the next notification.
TEST_F(KxChangeNotificationProcessorTest, ResultCodesDecideTheRowAndTheNext)
{
    const struct
    {
        int code;
        bool kept;        // the row stays
        bool nextRunsNow; // the later notification is taken up at once
    } cases[] = {
        {0, false, true},   {200, false, true}, {201, true, true},    {500, true, true},  {503, true, true},
        {408, true, true},  {429, true, true},  {999999, true, true}, {404, false, true}, {403, false, true},
        {400, false, true}, {401, true, false}, {-3, true, false},    {-99, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        listener.calls.clear();
        processor->onSipMessage(bulk({item("group", record("g1")), item("group", record("g2"))}));
        ASSERT_EQ(listener.subjects(), std::vector<std::string>{"group:g1"});
        const int first = listener.calls[0].id;
        finishLast(c.code);
        EXPECT_EQ(row(first).isEmpty(), !c.kept);
        if (c.kept) {
            EXPECT_EQ(row(first).errors, std::to_string(c.code));
        }
        EXPECT_EQ(listener.calls.size(), c.nextRunsNow ? 2u : 1u);
        if (!c.nextRunsNow) {
            // Network or session trouble: the chain waits for a trigger,
            // which begins with the notifications not yet tried.
            network->notifyNetworkChanged(true);
            ASSERT_EQ(listener.calls.size(), 2u);
        }
        EXPECT_EQ(listener.calls[1].kivoId, "g2");
        finishLast(200);
        ChangeNotificationDao::remove(first, *KxDatabase::database());
        ASSERT_TRUE(stored().empty());
    }
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::WarnLevel,
        QStringLiteral("refused with code 404: the server no longer has the record or refuses it")));
}

// Upload-status and conversation notices name no kivo id; each upload or
// conversation in the payload is a record of its own, so a list of them
// reaches the listener whole, each with its own data. Two notices of one
// record keep only the newer.
TEST_F(KxChangeNotificationProcessorTest, NoticesOfTwoRecordsWithoutAKivoIdAreTwoRecords)
{
    const struct
    {
        const char* subject;
        const char* member;
    } cases[] = {
        {"kivostor-upload-status", "upload_uuid"},
        {"conversation", "conversation_uuid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        listener.calls.clear();
        listener.answerAtOnce[c.subject] = 0;
        auto notice = [&](const std::string& uuid, bool muted) {
            return item(c.subject, Json{{"kivo_id", ""}, {"payload", {{c.member, uuid}, {"muted", muted}}}});
        };
        processor->onSipMessage(bulk({notice("r-1", true), notice("r-2", false)}));
        const std::string subject = c.subject;
        ASSERT_EQ(listener.subjects(), (std::vector<std::string>{subject + ":r-1", subject + ":r-2"}));
        EXPECT_EQ(Json::parse(listener.calls[0].json)["payload"]["muted"], true);
        EXPECT_EQ(Json::parse(listener.calls[1].json)["payload"]["muted"], false);
        EXPECT_TRUE(stored().empty());

        listener.calls.clear();
        processor->onSipMessage(bulk({notice("r-3", true), notice("r-3", false)}));
        ASSERT_EQ(listener.subjects(), (std::vector<std::string>{subject + ":r-3"}));
        EXPECT_EQ(Json::parse(listener.calls[0].json)["payload"]["muted"], false);
        EXPECT_TRUE(stored().empty());
    }
}

// A notification that keeps failing is tried once per trigger and at most
// MaxTries times; it never holds back the later ones. A newer notification
// for the same record gets tries of its own.
TEST_F(KxChangeNotificationProcessorTest, AFailingNotificationIsTriedAtTriggersUpToTheLimit)
{
    listener.answerAtOnce["group"] = 500;
    processor->onSipMessage(single("group", record("g1")));
    const int id = idOf("group", "g1");
    EXPECT_EQ(listener.calls.size(), 1u);
    processor->onSipMessage(single("user", record("u102")));
    EXPECT_EQ(listener.subjects(), (std::vector<std::string>{"group:g1", "user:u102"}))
        << "a new message does not try the failed one again";
    finishLast(200);

    for (int trigger = 2; trigger <= ChangeNotificationProcessor::MaxTries + 2; ++trigger)
        network->notifyNetworkChanged(true);
    EXPECT_EQ(listener.calls.size(), 1u + ChangeNotificationProcessor::MaxTries);
    EXPECT_EQ(ChangeNotificationProcessor::triesOf(row(id)), ChangeNotificationProcessor::MaxTries);
    int givenUp = 0;
    for (const CapturedLine& line : LogCapture::instance().lines())
        givenUp += line.text.contains(QStringLiteral("kept, and skipped until a newer one arrives")) ? 1 : 0;
    EXPECT_EQ(givenUp, 1);

    listener.answerAtOnce["group"] = 200;
    processor->onSipMessage(single("group", Json{{"kivo_id", "g1"}, {"operation", "rename"}}));
    EXPECT_EQ(listener.calls.back().json, R"({"kivo_id":"g1","operation":"rename"})");
    EXPECT_TRUE(row(id).isEmpty());
}

// A newer notification for the record in progress is kept and carried out
// after the running one, with the newer payload flag; a trigger meanwhile
// starts nothing.
TEST_F(KxChangeNotificationProcessorTest, ANewerNotificationForOneInProgressRunsAfterIt)
{
    processor->onSipMessage(single("conversation", Json{{"kivo_id", "c1"}, {"payload", {{"muted", true}}}}));
    ASSERT_EQ(listener.calls.size(), 1u);
    const int id = listener.calls[0].id;
    processor->onSipMessage(single("group", record("g1")));
    network->notifyNetworkChanged(true);
    processor->onForegroundStatusChanged(true);
    EXPECT_EQ(listener.calls.size(), 1u) << "one at a time";

    processor->onSipMessage(single("conversation", Json{{"kivo_id", "c1"}, {"name", "new"}}));
    EXPECT_EQ(listener.calls.size(), 1u);
    EXPECT_FALSE(row(id).has_payload);
    finishLast(200);
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[1].id, id);
    EXPECT_EQ(listener.calls[1].json, R"({"kivo_id":"c1","name":"new"})");
    finishLast(0);
    EXPECT_EQ(listener.subjects().back(), "group:g1");
    finishLast(0);
    EXPECT_TRUE(stored().empty());
    processor->onProcessingFinished(id, 0);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("was not in progress: its end is ignored")));
}

// A "device" notification asks the server for the device status; a lock
// order blocks the table, so later notifications are stored but wait, until
// the network coming back takes up the next one.
TEST_F(KxChangeNotificationProcessorTest, ALockOrderBlocksTheTableUntilATrigger)
{
    service.withState([](ServiceState& state) {
        state.userById(QStringLiteral("u100"))->deviceStatus = {
            {QStringLiteral("lock_state"), QStringLiteral("locking")}};
    });
    processor->onSipMessage(single("device", Json{{"device_uuid", kx::Device::uuid()}}));
    ASSERT_TRUE(waitFor([&] { return stored().empty(); }));
    EXPECT_EQ(service.requestCount(QStringLiteral("get_device_status")), 1);
    EXPECT_TRUE(processor->isBlocked());
    EXPECT_EQ(processor->blockReason(), ChangeNotificationProcessor::DeviceReason);

    processor->onSipMessage(single("group", record("g1")));
    EXPECT_EQ(stored(), std::vector<std::string>{"group:g1"});
    EXPECT_TRUE(listener.calls.empty());
    network->notifyNetworkChanged(true);
    EXPECT_EQ(listener.subjects(), std::vector<std::string>{"group:g1"});
    finishLast(200);

    // A device status without a lock order lifts the block.
    service.withState([](ServiceState& state) {
        state.userById(QStringLiteral("u100"))->deviceStatus = {
            {QStringLiteral("lock_state"), QStringLiteral("unlocked")}};
    });
    processor->onSipMessage(single("device", Json{{"device_uuid", kx::Device::uuid()}}));
    EXPECT_EQ(service.requestCount(QStringLiteral("get_device_status")), 1) << "stored, waiting";
    network->notifyNetworkChanged(true);
    EXPECT_TRUE(waitFor([&] { return !processor->isBlocked() && stored().empty(); }));
}

// The own subjects against the service: presence without its state is
// fetched, a failure of the fetch keeps the row; "device" for no device or
// another one ends at once; "fax_contacts" fetches the list into the table,
// and a list it could not store keeps the row as an application error.
TEST_F(KxChangeNotificationProcessorTest, OwnSubjectsAreCarriedOutHere)
{
    service.withState(
        [](ServiceState& state) { state.userById(QStringLiteral("u101"))->presenceStatus = 2; });
    processor->onSipMessage(single("presence", Json{{"kivo_id", "u101"}}));
    ASSERT_TRUE(waitFor([&] { return stored().empty(); }));
    EXPECT_EQ(static_cast<int>(
                  KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u101"), db()).presenceStatus),
              static_cast<int>(kx::Presence::Away));

    service.addFault(QStringLiteral("get_presence_status"), Fault::httpStatus(500));
    processor->onSipMessage(single("presence", Json{{"kivo_id", "u101"}}));
    const int presence = idOf("presence", "u101");
    ASSERT_TRUE(waitFor([&] { return row(presence).errors == "500"; }));
    ChangeNotificationDao::remove(presence, *KxDatabase::database());

    processor->onSipMessage(single("device", Json::object()));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Received change-notification for a different device")));

    service.withState([](ServiceState& state) {
        state.fax.contacts[QStringLiteral("u100")] = {{QStringLiteral("fx-1"), QStringLiteral("+15550100")}};
    });
    processor->onSipMessage(single("fax_contacts", Json::object()));
    ASSERT_TRUE(waitFor([&] { return stored().empty(); }));
    const std::vector<kx::FaxContact> faxes = kx::FaxContactDao::search("", 0, 0, *KxDatabase::database());
    ASSERT_EQ(faxes.size(), 1u);
    EXPECT_EQ(faxes[0].uuid, "fx-1");

    service.addFault(QStringLiteral("get_fax_contacts"), Fault::httpStatus(503));
    processor->onSipMessage(single("fax_contacts", Json::object()));
    const int fax = idOf("fax_contacts", "");
    ASSERT_TRUE(waitFor([&] { return row(fax).errors == "503"; }));
    sql(QStringLiteral("CREATE TRIGGER refuse_fax BEFORE UPDATE ON kx_fax_contact "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    network->notifyNetworkChanged(true);
    ASSERT_TRUE(waitFor([&] { return row(fax).errors == "503, 999999"; })) << row(fax).errors;
    EXPECT_EQ(service.requestCount(QStringLiteral("get_device_status")), 0);
}

// What is not stored: another device's notification (still in the
// change-notification log while that is on), other commands and broken
// input; a broken item of a bulk list costs only itself.
TEST_F(KxChangeNotificationProcessorTest, WhatIsStoredAndLogged)
{
    ASSERT_TRUE(kx::LogDatabase::isDefaultInstanceOpen());
    kx::LogDatabase::setChangeNotificationEnabled(true);
    processor->onSipMessage(single("user", Json{{"kivo_id", "u102"}, {"device_uuid", "another-device"}}));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::WarnLevel, QStringLiteral("Ignoring CN(user) for a different device: another-device")));
    ASSERT_EQ(listener.savedLogRecords.size(), 1u);
    const std::vector<kx::ChangeNotificationLogRecord> logged =
        KxBaseDao<kx::ChangeNotificationLogRecord>::selectBy(0, std::to_string(listener.savedLogRecords[0]),
                                                             0, 0, *kx::LogDatabase::database());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].subject, "user");
    EXPECT_EQ(logged[0].kivo_id, "u102");
    kx::LogDatabase::setChangeNotificationEnabled(false);

    for (const char* text : {R"({"Type":"a2a","Command":"pl-request","Data":{}})",
                             R"({"Type":"u2u","Command":"extended-im","Subject":"user","Data":{}})",
                             "not json {", R"({"Command":7})", R"({"Subject":"user","Data":{}})",
                             R"({"Command":"change-notification","Subject":3,"Data":{}})",
                             R"({"Command":"change-notification","Data":{}})", R"({"Command":"bulk-cn"})",
                             R"({"Command":"bulk-cn","Data":null})"}) {
        SCOPED_TRACE(text);
        processor->onSipMessage(text);
        EXPECT_TRUE(stored().empty());
    }
    EXPECT_FALSE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("not json")))
        << "no received text in the log";

    const std::string mixed =
        R"({"Command":"bulk-cn","Data":{"a":{"Message":{"Subject":"group","Data":{"kivo_id":"g1"}}},)"
        R"("b":5,"c":{"Other":1},"d":{"Message":{"Subject":"user","Data":{"kivo_id":"u9"}}}}})";
    processor->onSipMessage(mixed);
    EXPECT_EQ(listener.subjects(), std::vector<std::string>{"group:g1"});
    EXPECT_EQ(stored(), (std::vector<std::string>{"group:g1", "user:u9"}));
    listener.answerAtOnce["user"] = 0;
    finishLast(0);
    EXPECT_TRUE(stored().empty());

    // A subject nobody knows is finished anyway.
    processor->onSipMessage(single("unknown", Json::object()));
    EXPECT_TRUE(stored().empty());
}

// A notice that names its record or device, or a presence that gives its
// values, by a member of another type is refused whole: read as empty, the
// notice would be stored over another record's row or taken as meant for
// this device, and the presence would be stored as none.
TEST_F(KxChangeNotificationProcessorTest, AMemberOfTheWrongTypeIsRefusedAndChangesNothing)
{
    const auto presence = [](const char* member, const Json& value) {
        Json payload = {{"kivo_id", "u101"}, {"presence_status", "online"}, {"presence_message", "back"}};
        payload[member] = value;
        return single("presence", Json{{"kivo_id", "u101"}, {"payload", payload}});
    };
    processor->onSipMessage(presence("presence_message", "in surgery"));
    processor->onSipMessage(single("user", record("u7"))); // held, so that the rest waits in the table
    ASSERT_EQ(stored(), std::vector<std::string>{"user:u7"});
    const std::string held = row(idOf("user", "u7")).json;
    const auto shownPresence = [this] {
        const KivoUser bob = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u101"), db());
        return std::to_string(static_cast<int>(bob.presenceStatus)) + " " + bob.presenceMessage.toStdString();
    };
    const std::string before = shownPresence();
    ASSERT_NE(before.find(" in surgery"), std::string::npos) << before;
    const std::size_t calls = listener.calls.size();

    std::vector<std::string> rows;
    for (const Json& wrong : {Json(5), Json::object(), Json::array(), Json(true), Json("x")}) {
        if (!wrong.is_string()) {
            rows.push_back(single("user", Json{{"kivo_id", wrong}}));
            rows.push_back(single("user", Json{{"kivo_id", "u8"}, {"device_uuid", wrong}}));
            rows.push_back(single("conversation", Json{{"payload", {{"conversation_uuid", wrong}}}}));
            rows.push_back(single("kivostor-upload-status", Json{{"payload", {{"upload_uuid", wrong}}}}));
            for (const char* member :
                 {"kivo_id", "presence_status", "presence_message", "forwarding_kivo_id"})
                rows.push_back(presence(member, wrong));
        }
        if (!wrong.is_object()) {
            rows.push_back(single("user", Json{{"kivo_id", "u8"}, {"payload", wrong}}));
            rows.push_back(single("presence", Json{{"kivo_id", "u101"}, {"payload", wrong}}));
            rows.push_back(single("user", wrong));
        }
    }
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        processor->onSipMessage(text);
        EXPECT_EQ(stored(), std::vector<std::string>{"user:u7"});
        EXPECT_EQ(row(idOf("user", "u7")).json, held);
        EXPECT_EQ(shownPresence(), before);
        EXPECT_EQ(listener.calls.size(), calls);
    }
}

// The processor holds its own bound on nesting, whatever read the text
// before it: the stored copy and the log are written by a serializer that
// recurses once per level, and a text nested 100,000 deep took the thread's
// stack with it. At the bound the notice is stored whole; past it, nothing is
// stored or handed on, a single notice or a bulk list alike.
TEST_F(KxChangeNotificationProcessorTest, ANoticeNestedPastTheBoundIsRefusedBeforeItIsRead)
{
    // `levels` in all: the message, its data and the arrays in it.
    const auto nested = [](int levels, bool asBulk) {
        const int arrays = levels - (asBulk ? 5 : 2);
        const std::string deep = std::string(arrays, '[') + "\"end\"" + std::string(arrays, ']');
        const std::string message = R"({"Type":"a2a","Command":"change-notification","Subject":"user",)"
                                    R"("Data":{"kivo_id":"u9","operation":"update","deep":)" +
                                    deep + "}}";
        return asBulk ? R"({"Type":"a2a","Command":"bulk-cn","Data":[{"Message":)" + message + "}]}"
                      : message;
    };
    const int bound = ChangeNotificationProcessor::MaxNestingDepth;
    ASSERT_EQ(bound, 512);
    ASSERT_FALSE(kx::json::nestsDeeperThan(nested(bound, false), bound));
    ASSERT_TRUE(kx::json::nestsDeeperThan(nested(bound + 1, false), bound));
    ASSERT_TRUE(kx::json::nestsDeeperThan(nested(bound + 1, true), bound));
    ASSERT_FALSE(kx::json::nestsDeeperThan(R"({"a":"[[[[[[{{{{\"]]]"})", 2)) << "brackets inside strings";

    const struct
    {
        int levels;
        bool asBulk;
        bool stored;
    } cases[] = {{bound, false, true},     {bound, true, true},    {bound + 1, false, false},
                 {bound + 1, true, false}, {100000, false, false}, {100000, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + (c.asBulk ? " in a bulk list" : " alone"));
        ASSERT_TRUE(stored().empty());
        listener.calls.clear();
        processor->onSipMessage(nested(c.levels, c.asBulk));
        if (c.stored) {
            EXPECT_EQ(stored(), std::vector<std::string>{"user:u9"});
            EXPECT_NE(row(idOf("user", "u9")).json.find("\"end\""), std::string::npos);
            ASSERT_EQ(listener.calls.size(), 1u);
            finishLast(200);
        } else {
            EXPECT_TRUE(stored().empty());
            EXPECT_TRUE(listener.calls.empty());
        }
    }
}

} // namespace
} // namespace kivo::test
