/*
 * Follows change and push notifications from their input to rows in log.db. A change notification
 * is turned into a record by makeRecord() and is written only while its switch is on and the
 * database is open; otherwise logChangeNotification() returns 0. A push record is inserted at once
 * when log.db is open and otherwise waits in a static queue, which is emptied by bringing the
 * reopened database to its schema or by discarding. The tests therefore close and reopen log.db to
 * move between the two paths.
 */
#include "duvoz/duvoz/log/cn/KxChangeNotificationLogRecordDao.h"
#include "duvoz/duvoz/log/push/KxPushNotificationLogRecordDao.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include "../LogDbTest.h"

using namespace kivo::test;

namespace {

using kx::ChangeNotificationLogRecord;
using kx::ChangeNotificationLogRecordDao;
using kx::Json;
using kx::PushNotificationLogRecordDao;

class KxChangeNotificationLogTest : public LogDbTest
{
protected:
    void SetUp() override
    {
        // The base opens log.db without any schema, so it must run before applySchema(), which
        // creates the tables the tests query.
        LogDbTest::SetUp();
        ASSERT_TRUE(applySchema());
    }
};

TEST_F(KxChangeNotificationLogTest, FeatureAndKivoIdComeFromTheSubjectsData)
{
    // Which field becomes the feature depends on the subject: presence takes
    // payload.presence_status, user takes operation. An absent feature source logs an error for
    // presence and group, but settings gives an empty feature silently even with an operation. A
    // missing kivo_id just leaves an empty id.
    const struct
    {
        const char* subject;
        const char* data;
        const char* kivoId;
        const char* feature;
        bool error;
    } cases[] = {
        {"presence", R"({"kivo_id":"1001","payload":{"presence_status":"away"}})", "1001", "away", false},
        {"presence", R"({"kivo_id":"1001"})", "1001", "", true},
        {"user", R"({"kivo_id":"1002","operation":"update"})", "1002", "update", false},
        {"personal_group_member", R"({"operation":"delete"})", "", "delete", false},
        {"group", R"({"kivo_id":"g-1"})", "g-1", "", true},
        {"settings", R"({"kivo_id":"1003","operation":"update"})", "1003", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        // Emptied for each case, so an error line from an earlier case is not counted again.
        LogCapture::instance().clear();
        const ChangeNotificationLogRecord record = ChangeNotificationLogRecordDao::makeRecord(c.subject, Json::parse(c.data));
        EXPECT_EQ(record.subject, c.subject);
        EXPECT_EQ(record.kivo_id, c.kivoId);
        EXPECT_EQ(record.feature, c.feature);
        EXPECT_EQ(record.json, Json::parse(c.data).dump());
        EXPECT_EQ(record.processing_status, 0);
        EXPECT_EQ(countLines(QStringLiteral("Error processing CN feature for db log: ")), c.error ? 1 : 0);
    }
}

TEST_F(KxChangeNotificationLogTest, RowsAreWrittenOnlyWithTheSwitchOnAndLogDbOpen)
{
    const Json data = Json::parse(R"({"kivo_id":"1001","payload":{"presence_status":"busy"}})");
    EXPECT_EQ(ChangeNotificationLogRecordDao::logChangeNotification("presence", data), 0);

    kx::LogDatabase::setChangeNotificationEnabled(true);
    const int id = ChangeNotificationLogRecordDao::logChangeNotification("presence", data);
    EXPECT_GT(id, 0);
    // In SQL, joining with a NULL gives NULL, so this comparison also fails if one of the four
    // columns was left unset.
    EXPECT_EQ(single("SELECT subject || ' ' || kivo_id || ' ' || feature || ' ' || processing_status FROM cn_log"),
              "presence 1001 busy 0");

    logDb->close();
    EXPECT_EQ(ChangeNotificationLogRecordDao::logChangeNotification("presence", data), 0);
    EXPECT_EQ(countLines(QStringLiteral("Cannot log CN becasue log db is not open")), 1);

    kx::LogDatabase::setChangeNotificationEnabled(false);
    EXPECT_EQ(ChangeNotificationLogRecordDao::logChangeNotification("presence", data), 0);
    // Still the one line from the call before: with the switch off the call returns 0 without
    // reporting the closed database.
    EXPECT_EQ(countLines(QStringLiteral("Cannot log CN becasue log db is not open")), 1);
}

TEST_F(KxChangeNotificationLogTest, PrimaryKeysAreDecimalText)
{
    ChangeNotificationLogRecord record;
    KxBaseDao<ChangeNotificationLogRecord>::setPrimaryKey(&record, "12");
    EXPECT_EQ(record.id, 12);
    EXPECT_EQ(KxBaseDao<ChangeNotificationLogRecord>::primaryKey(record), "12");
    // Text without digits and a number too big for the int id both throw; neither is turned into 0
    // or cut to fit.
    EXPECT_THROW(KxBaseDao<ChangeNotificationLogRecord>::setPrimaryKey(&record, ""), std::invalid_argument);
    EXPECT_THROW(KxBaseDao<ChangeNotificationLogRecord>::setPrimaryKey(&record, "99999999999"), std::out_of_range);
}

TEST_F(KxChangeNotificationLogTest, PushRecordsGoInAtOnceOrKeepTheirMomentUntilTheNextOpen)
{
    clock.set(1700000000);
    PushNotificationLogRecordDao::insertToDatabaseOrQueue("at once", "call-0");
    EXPECT_EQ(count("push_notification_log"), 1);
    EXPECT_TRUE(PushNotificationLogRecordDao::queuedRecords().empty());

    logDb->close();
    clock.set(1700000050);
    PushNotificationLogRecordDao::insertToDatabaseOrQueue("A", "call-a");
    clock.set(1700000060);
    PushNotificationLogRecordDao::insertToDatabaseOrQueue("B", "call-b");
    // Taken before the reopening empties the queue, to compare the stored sequence and session
    // numbers with those given when the records were queued.
    const auto queued = PushNotificationLogRecordDao::queuedRecords();
    ASSERT_EQ(queued.size(), 2u);

    // Far from both queueing times, so a row stamped when it is flushed would show 1700009999
    // instead of 1700000050 or 1700000060.
    clock.set(1700009999);
    ASSERT_TRUE(logDb->open(path().c_str(), hexKey.c_str(), nullptr, false));
    // Queued records reach the table in this step, behind the row inserted earlier, so ordering by
    // id gives "at once", A, B.
    ASSERT_TRUE(applySchema());
    EXPECT_EQ(single("SELECT group_concat(body || ':' || call_id || ':' || timestamp, ' ' ORDER BY id) "
                     "FROM push_notification_log"),
              "at once:call-0:1700000000 A:call-a:1700000050 B:call-b:1700000060");
    EXPECT_EQ(single("SELECT sequence_id FROM push_notification_log WHERE body = 'B'"),
              std::to_string(queued[1].sequence_id));
    EXPECT_EQ(single("SELECT session FROM push_notification_log WHERE body = 'A'"), std::to_string(queued[0].session));
    EXPECT_TRUE(PushNotificationLogRecordDao::queuedRecords().empty());
    // Flushing an empty queue counts as success.
    EXPECT_TRUE(PushNotificationLogRecordDao::flushQueueToDatabase(db()));
}

TEST_F(KxChangeNotificationLogTest, DiscardingDropsBothQueues)
{
    // With log.db open the push record would be inserted directly and the queue would have nothing
    // to drop.
    logDb->close();
    PushNotificationLogRecordDao::insertToDatabaseOrQueue("A", "call-a");
    kx::WebLogRecordDao::insertRequestToQueue(1, 0, kx::WebLogRecord::Get, "u", "r");
    kx::LogDatabase::discardQueuedRecords("the session ended");
    EXPECT_TRUE(PushNotificationLogRecordDao::queuedRecords().empty());
    EXPECT_TRUE(kx::WebLogRecordDao::queuedRecords().empty());
    EXPECT_EQ(countLines(QStringLiteral("Dropped 1 web and 1 push records queued for log.db, reason: the session ended")),
              1);
}

} // namespace
