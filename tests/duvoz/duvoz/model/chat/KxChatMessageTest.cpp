/*
 * Checks the JSON a chat message is sent as, the reading and writing of its time text, and the
 * words shown for a message's delivery status. The JSON tests share a fixture with a message, a
 * conversation and a contact; toJson takes all three, so a test changes fields in them and
 * serialises again. The time and status tests need no fixture and mostly run tables of input and
 * expected output.
 */
#include "../ModelTest.h"

#include "ScopedTimeZone.h"

#include "duvoz/duvoz/model/chat/KxChatMessage.h"
#include "duvoz/duvoz/util/TimeUtil.h"

using kx::ChatMessage;
using kx::ChatMessageAttachment;
using kx::Conversation;
using kx::MessageStatusLog;
using kx::SipContact;

namespace {

// GoogleTest builds a new fixture for each test, so changes made to the three objects do not reach
// the next one. The constructor leaves the priority, the type, the attachments and the
// conversation's uuid at their defaults; the first test relies on that to show that their keys are
// left out.
class ChatMessageJsonTest : public kivo::test::SignedInTest
{
protected:
    ChatMessageJsonTest()
    {
        // The numeric id does not appear in the expected JSON; the uuid goes out as "messageId".
        message.id = 7;
        message.uuid = "m-1";
        message.timestamp = 1614866709; // 2021-03-04 14:05:09 UTC
        message.toUserId = "k-bob";
        message.text = "BP 120/80";
        conversation.subject = "Bed 4";
        contact.type = SipContact::UserType;
    }

    ChatMessage message;
    Conversation conversation;
    SipContact contact;
};

TEST_F(ChatMessageJsonTest, OptionalKeysFollowTheirFields)
{
    const kx::Json plain = message.toJson(conversation, contact);
    // The whole text is compared, so an extra default key fails as well as a missing one. The time
    // is computed through TimeUtil because its offset depends on the zone of the machine running
    // the test.
    EXPECT_EQ(kx::json::dump(plain),
              std::string(R"({"conversationSubject": "Bed 4", "createdAt": ")") +
                  kx::TimeUtil::toIsoStringWithOffset(message.timestamp) +
                  R"(", "messageId": "m-1", "recipientType": "user", "requiresAcknowledgement": false, )"
                  R"("text": "BP 120/80", "toUserId": "k-bob"})");

    // Not given (-1) is sent as an empty word; the defaults are left out.
    message.priority = ChatMessage::NoPriority;
    message.type = ChatMessage::NoType;
    conversation.uuid = "c-1";
    kx::Json json = message.toJson(conversation, contact);
    EXPECT_EQ(json.at("priority"), "");
    EXPECT_EQ(json.at("type"), "");
    EXPECT_EQ(json.at("conversationUuid"), "c-1");
    message.priority = ChatMessage::Urgent;
    message.type = ChatMessage::EventType;
    json = message.toJson(conversation, contact);
    EXPECT_EQ(json.at("priority"), "urgent");
    EXPECT_EQ(json.at("type"), "event");

    // A null word means that the key must be missing, not empty. The last row casts a bare number
    // to the type, and it must be treated like NoType.
    const struct
    {
        SipContact::Type type;
        const char* word;
    } types[] = {{SipContact::NoType, nullptr},    {SipContact::UserType, "user"},
                 {SipContact::GroupType, "group"}, {SipContact::MultipartyType, "mp"},
                 {SipContact::RoleType, "role"},   {static_cast<SipContact::Type>(5), nullptr}};
    for (const auto& c : types) {
        contact.type = c.type;
        json = message.toJson(conversation, contact);
        if (c.word)
            EXPECT_EQ(json.value("recipientType", ""), c.word) << c.type;
        else
            EXPECT_FALSE(json.contains("recipientType")) << c.type;
    }
}

// A sent broadcast with redirect "k-carol" replaces the message's own "k-bob", while a role
// conversation with the same redirect keeps "k-bob".
TEST_F(ChatMessageJsonTest, RedirectAppliesExceptThroughARole)
{
    const struct
    {
        Conversation::BroadcastType broadcast;
        const char* redirect;
        const char* toUserId;
    } cases[] = {
        {Conversation::NoBroadcast, "", "k-bob"},
        {Conversation::SentBroadcast, "k-carol", "k-carol"},
        {Conversation::RoleConversation, "k-carol", "k-bob"},
    };
    for (const auto& c : cases) {
        conversation.broadcastType = c.broadcast;
        conversation.redirectKivoId = c.redirect;
        EXPECT_EQ(message.toJson(conversation, contact).at("toUserId"), c.toUserId) << c.broadcast;
    }
}

// hasAttachment alone decides whether the key is written: a filled list without the flag gives no
// key, and the flag with an empty list gives an empty array.
TEST_F(ChatMessageJsonTest, AttachmentsFollowTheFlagNotTheList)
{
    ChatMessageAttachment attachment;
    attachment.mime = "image/png";
    attachment.encryptionKey = "k";
    attachment.fileName = "x.png";
    attachment.url = "https://f/1";
    attachment.encryptionMethod = 2;
    attachment.fileSize = 99;
    message.attachments = {attachment};
    EXPECT_FALSE(message.toJson(conversation, contact).contains("attachments"));

    message.hasAttachment = true;
    kx::Json json = message.toJson(conversation, contact);
    // This must be an ASSERT, as the next check reads element 0.
    ASSERT_EQ(json.at("attachments").size(), 1u);
    EXPECT_EQ(kx::json::dump(json.at("attachments")[0]),
              R"({"encryptionMethod": 2, "fileName": "x.png", "key": "k", "mime": "image/png", "size": 99, )"
              R"("url": "https://f/1"})");
    // Thumbnail and checksum are optional: the exact text above has neither key while both fields
    // are empty.
    message.attachments[0].thumbnail = "t";
    message.attachments[0].checksum = "c";
    json = message.toJson(conversation, contact);
    EXPECT_EQ(json.at("attachments")[0].at("thumbnail"), "t");
    EXPECT_EQ(json.at("attachments")[0].at("checksum"), "c");

    message.attachments.clear();
    EXPECT_EQ(message.toJson(conversation, contact).at("attachments"), kx::Json::array());
}

// A value outside the enum gives an empty word and a line at fatal level, yet the call returns and
// the test goes on.
TEST_F(ChatMessageJsonTest, WordsOutsideTheirRangeAreFaults)
{
    EXPECT_EQ(ChatMessage::priorityToString(ChatMessage::Asap), "asap");
    EXPECT_EQ(ChatMessage::priorityToString(static_cast<ChatMessage::Priority>(4)), "");
    EXPECT_TRUE(logged(QsLogging::FatalLevel, "Uknown ChatMessage::Priority: 4"));
    EXPECT_EQ(ChatMessage::typeToString(static_cast<ChatMessage::Type>(2)), "");
    EXPECT_TRUE(logged(QsLogging::FatalLevel, "Uknown ChatMessage::Type: 2"));
}

// "createdAt" names the same instant wherever it is read: the writer's zone
// travels with the text.
TEST_F(ChatMessageJsonTest, CreatedAtKeepsItsInstantAcrossZones)
{
    std::string written;
    {
        // The writer's zone object lives only in this block, so the text is read back under
        // another zone. 14:05:09 UTC is 09:05:09 in New York, which is five hours behind in early
        // March.
        kivo::test::ScopedTimeZone writer("America/New_York");
        written = message.toJson(conversation, contact).at("createdAt");
    }
    EXPECT_EQ(written, "2021-03-04T09:05:09-0500");
    kivo::test::ScopedTimeZone reader("Asia/Kolkata");
    EXPECT_EQ(kx::TimeUtil::fromIsoString(written), message.timestamp);
}

TEST(ChatTimeTextTest, IsoReadingAcceptsBothForms)
{
    const long instant = 1614866709;
    // The first five rows name one instant: 19:35:09 less 5:30 and 09:05:09 plus 5:00 are both
    // 14:05:09 UTC. A space may replace the T, the offset may lack its colon or minutes, and a
    // fraction is dropped. Zero is the answer to unusable text, such as an offset of 25 hours,
    // missing seconds or month 13.
    const struct
    {
        const char* text;
        long expected;
    } cases[] = {
        {"2021-03-04T14:05:09Z", instant},
        {"2021-03-04T14:05:09+0000", instant},
        {"2021-03-04T19:35:09+05:30", instant},
        {"2021-03-04T09:05:09-05", instant},
        {"2021-03-04 09:05:09.250-0500", instant},
        {"2021-03-04T14:05:09+2500", 0},
        {"2021-03-04T14:05", 0},
        {"2021-13-04T14:05:09Z", 0},
        {"yesterday", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::TimeUtil::fromIsoString(c.text), c.expected) << c.text;
    // Without an offset the text is local time, as toIsoString writes it.
    EXPECT_EQ(kx::TimeUtil::fromIsoString(kx::TimeUtil::toIsoString(instant)), instant);
}

TEST(MessageStatusLogTest, StatusTexts)
{
    // A number without words of its own falls back to "Status" and the number, as 205, 0 and 1007
    // do; -1 has its own text.
    const struct
    {
        int status;
        const char* text;
    } cases[] = {{1, "Created"},           {2, "Sending..."},
                 {5, "Ack Received"},      {14, "Push Notification Sent By Server"},
                 {200, "Delivered"},       {202, "Waiting for Recipient"},
                 {204, "User Logged Out"}, {299, "Synced"},
                 {-1, "Text From Server"}, {205, "Status 205"},
                 {0, "Status 0"},          {1007, "Status 1007"}};
    for (const auto& c : cases)
        EXPECT_EQ(MessageStatusLog::statusToText(c.status), c.text) << c.status;
}

TEST(MessageStatusLogTest, LinesWithoutAUser)
{
    // The last argument turns "Delivered" into "Delivered to all" when it is 3 but not when it is
    // 1. A text passed in replaces the table's word and gets the status number in brackets.
    EXPECT_EQ(MessageStatusLog::statusToText("", 200, "", 3), "Delivered to all");
    EXPECT_EQ(MessageStatusLog::statusToText("", 200, "", 1), "Delivered");
    EXPECT_EQ(MessageStatusLog::statusToText("Queued at gateway", 202, "", 1), "Queued at gateway (202)");
    MessageStatusLog::Entry entry;
    entry.status = 6;
    EXPECT_EQ(entry.statusLine(1), "Read");
}

} // namespace
