// Messages to people without an account through the real desktop web client
// against the test service, stored in a real migrated database; and the time
// of a message written on one side and read on the other.
#include "SignedInWebTest.h"

#include "CipherFiles.h"
#include "ScopedTimeZone.h"
#include "webclient/WebClient.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/model/chat/KxChatMessage.h"
#include "duvoz/duvoz/util/TimeUtil.h"
#include "duvoz/duvoz/web/KxKivoMessageToNonKivoUserWebService.h"
#include "util/DateTimeUtil.h"

#include <SQLiteCpp/Database.h>

#include <QSqlQuery>

#include <memory>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using kx::web::ChatMessageCreator;
using kx::web::KivoMessageToNonKivoUserWebService;
using KxError = kx::web::KivoWebError;
using Request = KivoMessageToNonKivoUserWebService::Request;

// The chat engine's part: a conversation and a message row, as its composer
// would store them.
class StoringCreator : public ChatMessageCreator
{
public:
    // The parameters are recorded before the refusal check, so asked grows even when the creator
    // refuses. The conversation goes in first because the message row needs its id. At the end
    // created gets the same values as the row, so the caller sees what a query would find.
    bool createMessage(const Params& params, Created* created) override
    {
        asked.push_back(params);
        if (refuse)
            return false;
        SQLite::Database& db = *KxDatabase::database();
        const kx::Conversation conversation =
            kx::ConversationDao::insert(params.recipientKivoId, params.subject, kx::Conversation::NoBroadcast,
                                        params.conversationUuid, db);
        // timestamp and last_sent_at differ by five seconds, so a test can tell which of them
        // ended up in another column.
        KxStatement insert(db,
                           "INSERT INTO message (conversation_id, uuid, from_user_id, to_user_id, message, "
                           "timestamp, last_sent_at, delivery_status, deleted, recall_status, read_at) "
                           "VALUES (?, ?, 'u100', ?, ?, 1600000000, 1600000005, 0, 0, 0, 0)");
        insert.bind(1, conversation.id);
        insert.bind(2, params.presetUuid);
        insert.bind(3, params.recipientKivoId);
        insert.bind(4, params.text);
        insert.exec();
        // The row id has to be read before anything else is inserted on this connection, since the
        // next insert would replace it.
        created->id = static_cast<int>(db.getLastInsertRowid());
        created->conversationId = conversation.id;
        created->uuid = params.presetUuid;
        created->timestamp = 1600000000;
        created->lastSentAt = 1600000005;
        created->fromUserId = "u100";
        created->toUserId = params.recipientKivoId;
        created->text = params.text;
        created->subject = params.subject;
        return true;
    }

    std::vector<Params> asked;
    bool refuse = false;
};

// Keeps the names of the events in order of arrival, and copies of the messages they carry, so
// that tests can check them when the event objects are gone.
class EventsHeard : public kx::EventNotifier::Observer
{
public:
    void onEvent(const kx::EventNotifier::Event& event) override
    {
        names.push_back(event.name());
        // An event with another payload, such as KivoUserAddedEvent, gives null here and adds only
        // its name.
        if (const kx::ChatMessage* message = event.payload<kx::ChatMessage>())
            sent.push_back(*message);
    }
    std::vector<std::string> names;
    std::vector<kx::ChatMessage> sent;
};

class KxNonMemberMessageTest : public SignedInWebTest
{
protected:
    // The observer is attached before the notifier becomes the global instance, so no event can
    // pass unheard between the two steps.
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        notifier.addObserver(&events);
        kx::EventNotifier::setInstance(&notifier);
    }
    // The notifier is a member of the fixture, so the global pointer to it must be cleared before
    // the fixture is destroyed. Doing it before the base class's teardown also keeps events of the
    // shutdown away from the observer.
    void TearDown() override
    {
        kx::EventNotifier::setInstance(nullptr);
        SignedInWebTest::TearDown();
    }

    // Sends through a service object that is gone before the reply comes.
    KxError send(const Request& request, ChatMessageCreator* creator = nullptr)
    {
        int calls = 0;
        KxError outcome;
        {
            // Inside this block the name service means the web service object and hides the
            // fixture's test service. The callback refers only to locals of send(), never to this
            // object.
            KivoMessageToNonKivoUserWebService service;
            service.setChatMessageCreator(creator);
            service.call(request, [&](const KxError& error) {
                ++calls;
                outcome = error;
            });
        }
        // ASSERT cannot be used in this function: it returns without a value, and send() has to
        // return a KxError.
        EXPECT_TRUE(processEventsUntil([&] { return calls > 0; }, 15000));
        // The contact-details request that may follow.
        EXPECT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 0; }, 15000));
        // Checked only when the client has no request left, so a callback that ran again during
        // the follow-up request would be counted as well.
        EXPECT_EQ(calls, 1);
        return outcome;
    }
    // An index beyond the recorded requests gives a default entry and so an empty map. A check
    // that a key is absent therefore needs another check beside it that some key has its value.
    QVariantMap sentData(int index = 0)
    {
        return service.requests(QStringLiteral("kivo_message_to_nonkivo_user")).value(index).data;
    }
    QVariant value(const QString& sql)
    {
        QSqlQuery query(database->database());
        if (!query.exec(sql) || !query.next())
            return QStringLiteral("<none>");
        return query.value(0);
    }
    int count(const char* table) { return value(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt(); }
    // Stores a message as if it had been written before the send. Both statuses start at 0, so a
    // 202 found there later was written by the send under test. A failing ASSERT leaves only this
    // function, not the test that called it.
    void storeMessage(const QString& uuid)
    {
        QSqlQuery query(database->database());
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO message (uuid, message, delivery_status, "
                                              "self_delivery_status) VALUES ('%1', 'hi', 0, 0)")
                                   .arg(uuid)));
    }

    // GoogleTest builds a new fixture for each test, so the recorded events and the creator's list
    // start empty. A test that needs a fresh start halfway has to clear them itself.
    kx::EventNotifier notifier;
    EventsHeard events;
    StoringCreator creator;
};

// With callId and conversationId left empty the service has to make both ids, and as no message
// row bears the new one, it turns to the creator. The test follows the ids from the request
// through the creator's parameters to the stored row and the event.
TEST_F(KxNonMemberMessageTest, ANewPersonGetsAUserAndTheEngineMakesTheMessage)
{
    Request request;
    request.email = "carol@outside.test";
    request.subject = "Lab results";
    request.body = "Please call the ward";
    const KxError error = send(request, &creator);
    ASSERT_TRUE(error.isSuccess()) << error.toString();

    const QVariantMap sent = sentData();
    const QString callId = sent.value(QStringLiteral("call_id")).toString();
    const QString conversationId = sent.value(QStringLiteral("conversation_id")).toString();
    // 36 characters is the text form of a UUID: 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(callId.size(), 36);
    EXPECT_EQ(conversationId.size(), 36);
    EXPECT_NE(callId, conversationId);
    EXPECT_EQ(sent.value(QStringLiteral("api_version")), 3);
    EXPECT_EQ(sent.value(QStringLiteral("notify_recipient")), true);
    EXPECT_EQ(sent.value(QStringLiteral("subject")), QStringLiteral("Lab results"));
    // The whole map is compared, so a mobile key sent with an empty value would fail too.
    EXPECT_EQ(sent.value(QStringLiteral("recipient_details")),
              QVariantMap({{QStringLiteral("email"), QStringLiteral("carol@outside.test")}}));
    EXPECT_FALSE(sent.contains(QStringLiteral("attachments")));

    // The engine was asked with the ids that went out.
    ASSERT_EQ(creator.asked.size(), 1u);
    EXPECT_EQ(creator.asked[0].presetUuid, callId.toStdString());
    EXPECT_EQ(creator.asked[0].conversationUuid, conversationId.toStdString());
    // The id of the new person is not known beforehand. It is taken from what the creator was
    // given and then looked up in each table and in the service's own state.
    const std::string person = creator.asked[0].recipientKivoId;
    const QString personId = QString::fromStdString(person);
    ASSERT_FALSE(person.empty());

    // In SQLite, joining with a NULL gives NULL, so one unset column is enough to fail this
    // comparison.
    EXPECT_EQ(value(QStringLiteral("SELECT first_name || ' ' || last_name || ' ' || status FROM kivo_user "
                                   "WHERE kivo_id = '%1'")
                        .arg(personId)),
              QStringLiteral("Email carol@outside.test inactive"));
    QString servedKey;
    // The key is copied inside the callback, so nothing of the service's state is used after
    // withState() returns.
    service.withState([&](ServiceState& state) { servedKey = state.userById(personId)->publicKey; });
    EXPECT_EQ(
        value(
            QStringLiteral("SELECT public_key FROM sip_contact WHERE contact_kivo_id = '%1'").arg(personId)),
        servedKey);
    // The creator's INSERT sets delivery_status to 0 and does not name the other four columns, so
    // these values come from the handling after it. received_at carries the message's timestamp,
    // 1600000000, not its last_sent_at, 1600000005.
    EXPECT_EQ(
        value(QStringLiteral("SELECT delivery_status || '/' || self_delivery_status || '/' || "
                             "total_recipient_count || '/' || call_id || '/' || received_at FROM message "
                             "WHERE uuid = '%1'")
                  .arg(callId)),
        QStringLiteral("202/202/1/%1/1600000000").arg(callId));
    // Two entries are expected: status 2 without a person, then 202 for the recipient, both at the
    // message's last_sent_at. Without IFNULL the first would become NULL and group_concat would
    // skip it. The inner ORDER BY puts the rows in the order they were logged.
    EXPECT_EQ(value(QStringLiteral(
                  "SELECT group_concat(status || ':' || IFNULL(kivo_id, '') || ':' || timestamp, ' ') "
                  "FROM (SELECT * FROM message_status_log ORDER BY id)")),
              QStringLiteral("2::1600000005 202:%1:1600000005").arg(personId));

    // The order counts: the person is announced before the message that names them as recipient.
    EXPECT_EQ(events.names, (std::vector<std::string>{"KivoUserAddedEvent", "ChatMessageSentEvent"}));
    ASSERT_EQ(events.sent.size(), 1u);
    EXPECT_EQ(events.sent[0].uuid, callId.toStdString());
    EXPECT_EQ(events.sent[0].toUserId, person);
    // A new connection: the contact's details are asked for.
    EXPECT_EQ(
        service.requests(QStringLiteral("get_contact_info")).value(0).data.value(QStringLiteral("kivo_id")),
        personId);
}

TEST_F(KxNonMemberMessageTest, AStoredMessageOnlyWaitsAndAKnownPersonIsNotStoredAgain)
{
    Request request;
    request.email = "dan@outside.test";
    request.body = "first";
    ASSERT_TRUE(send(request, &creator).isSuccess());
    // Both counts are taken after the first send, which stores the person and the log rows. Equal
    // counts at the end mean that the second send added none.
    const int users = count("kivo_user");
    const int logRows = count("message_status_log");
    // creator.asked is not cleared here, so its size of 1 at the end means that the second send
    // did not turn to the creator.
    events.names.clear();
    service.clearRequests();

    // The engine's send path: the message is stored already.
    storeMessage(QStringLiteral("m-stored"));
    request.callId = "m-stored";
    request.conversationId = "c-known";
    request.body = "second";
    const KxError error = send(request, &creator);
    ASSERT_TRUE(error.isSuccess()) << error.toString();
    EXPECT_EQ(sentData().value(QStringLiteral("call_id")), QStringLiteral("m-stored"));
    EXPECT_EQ(sentData().value(QStringLiteral("conversation_id")), QStringLiteral("c-known"));
    EXPECT_EQ(value(QStringLiteral("SELECT delivery_status || '/' || self_delivery_status FROM message "
                                   "WHERE uuid = 'm-stored'")),
              QStringLiteral("202/202"));
    EXPECT_EQ(creator.asked.size(), 1u);
    EXPECT_EQ(count("kivo_user"), users);
    EXPECT_EQ(count("message_status_log"), logRows);
    EXPECT_TRUE(events.names.empty());
    // "pending": the server knows the person; no details are asked for.
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_info")), 0);
}

// Each case stores a message under its own name and sends with that name as callId, so the sends
// succeed without a creator.
TEST_F(KxNonMemberMessageTest, RequestForms)
{
    const struct
    {
        const char* name;
        const char* email;
        const char* mobile;
        const char* attachments;
        QVariantMap recipient;
        const char* userName; // first and last name of the stored user
        // With an empty attachments text the key is left out of the request altogether, not sent
        // with an empty value.
        bool attachmentsSent;
    } cases[] = {
        {"mobile only",
         "",
         "+15550100",
         "",
         {{QStringLiteral("mobile"), QStringLiteral("+15550100")}},
         "Mobile +15550100",
         false},
        {"both",
         "erin@outside.test",
         "+15550101",
         R"([{"mime":"image/png","url":"u"}])",
         {{QStringLiteral("email"), QStringLiteral("erin@outside.test")},
          {QStringLiteral("mobile"), QStringLiteral("+15550101")}},
         "Email erin@outside.test",
         true},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        storeMessage(QString::fromLatin1(c.name));
        Request request;
        request.email = c.email;
        request.mobile = c.mobile;
        request.attachments = c.attachments;
        request.body = "x";
        request.callId = c.name;
        ASSERT_TRUE(send(request).isSuccess()) << c.name;
        const QVariantMap sent = sentData();
        EXPECT_EQ(sent.value(QStringLiteral("recipient_details")), c.recipient) << c.name;
        EXPECT_EQ(sent.contains(QStringLiteral("attachments")), c.attachmentsSent) << c.name;
        EXPECT_FALSE(sent.contains(QStringLiteral("subject"))) << c.name;
        EXPECT_EQ(
            value(QStringLiteral("SELECT first_name || ' ' || last_name FROM kivo_user WHERE kivo_id = "
                                 "(SELECT to_user_id FROM message WHERE uuid = '%1') OR email = '%2' OR "
                                 "mobile = '%3' LIMIT 1")
                      .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.email),
                           QString::fromLatin1(c.mobile))),
            QString::fromLatin1(c.userName))
            << c.name;
    }
}

// The failures come at later and later points: bad attachments stop before the network, the 500
// stops before anything is stored, and the missing message shows only after the server has
// accepted the request.
TEST_F(KxNonMemberMessageTest, FailuresAreReportedAndStoreNothingUnasked)
{
    const int users = count("kivo_user");
    Request request;
    request.email = "fay@outside.test";
    request.body = "x";

    // Attachments that are not JSON would go out without them: refused.
    request.attachments = "[{broken";
    KxError error = send(request, &creator);
    EXPECT_EQ(error.status(), KxError::ApplicationErrorStatus);
    EXPECT_EQ(service.requestCount(QStringLiteral("kivo_message_to_nonkivo_user")), 0);
    // Cleared so that the next sends reach the server instead of being refused for the same
    // reason.
    request.attachments.clear();

    // The fault is used up by one request, so the sends after this one are accepted again.
    service.addFault(QStringLiteral("kivo_message_to_nonkivo_user"), Fault::httpStatus(500));
    error = send(request, &creator);
    EXPECT_EQ(error.httpStatus(), 500);
    EXPECT_EQ(count("kivo_user"), users);
    EXPECT_TRUE(creator.asked.empty());

    // Accepted by the server, but the message exists nowhere and cannot be made.
    creator.refuse = true;
    error = send(request, &creator);
    EXPECT_EQ(error.status(), KxError::ApplicationErrorStatus);
    // The person is stored although the call ends in an error, but no status is logged for a
    // message that does not exist.
    EXPECT_EQ(count("kivo_user"), users + 1);
    EXPECT_EQ(count("message_status_log"), 0);
    // Having no creator ends with the same status as one that refuses. The failed assertion is
    // logged at fatal level, yet the callback still runs.
    error = send(request);
    EXPECT_EQ(error.status(), KxError::ApplicationErrorStatus);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::FatalLevel,
                                                QStringLiteral("Assertion failed: m_riruDodevar")));
}

// The time a message carries is the same instant on both sides, whatever
// the zones of the writer and the reader.
TEST(ChatMessageTimeAcrossZonesTest, KxlibAndDesktopReadEachOthersTime)
{
    // This is 14:05:09 UTC, which is 06:05:09 in Los Angeles, 23:05:09 in Tokyo and 00:35:09 of
    // the next day in Adelaide.
    const long instant = 1614866709;
    kx::ChatMessage message;
    message.timestamp = instant;
    std::string written;
    {
        // The block ends the writer's zone before the reader's begins, so the string alone carries
        // the time across.
        ScopedTimeZone writer("America/Los_Angeles");
        written = message.toJson(kx::Conversation(), kx::SipContact()).at("createdAt");
    }
    {
        ScopedTimeZone reader("Asia/Tokyo");
        EXPECT_EQ(DateTimeUtil::fromIsoStringWithTz(QString::fromStdString(written)).toSecsSinceEpoch(),
                  instant)
            << written;
    }
    QString desktopWritten;
    {
        // Adelaide is 10 hours 30 minutes ahead of UTC at this instant, so a reader that ignored
        // the minutes of an offset would be wrong by 1800 seconds.
        ScopedTimeZone writer("Australia/Adelaide");
        desktopWritten = DateTimeUtil::toIsoStringWithTz(QDateTime::fromSecsSinceEpoch(instant));
    }
    {
        ScopedTimeZone reader("Europe/London");
        EXPECT_EQ(kx::TimeUtil::fromIsoString(desktopWritten.toStdString()), instant)
            << desktopWritten.toStdString();
    }
}

} // namespace
} // namespace kivo::test
