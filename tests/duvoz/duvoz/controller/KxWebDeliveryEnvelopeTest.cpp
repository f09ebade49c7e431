// What a chat message delivered through the web carries: the envelope, its
// Data and the X- headers for each kind of target.
#include "duvoz/duvoz/controller/KxKivoMessageToKivoUserTask.h"
#include "duvoz/duvoz/model/chat/KxChatMessage.h"

#include "../model/ModelTest.h"
#include "ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace kivo::test;
using kx::Json;
using kx::KivoMessageToKivoUserTask;
using kx::SipContact;
using kx::ChatMessage;
using kx::ChatMessageAttachment;
using kx::Conversation;

namespace {

using Headers = std::map<std::string, std::string>;

ChatMessage message()
{
    ChatMessage m;
    m.id = 7;
    m.uuid = "m-1";
    m.timestamp = 1700000000;
    m.fromUserId = "k-me";
    m.toUserId = "k-to";
    m.text = "Bed 4";
    m.priority = ChatMessage::Normal;
    return m;
}

Conversation conversation(const std::string& uuid = "c-1")
{
    Conversation c;
    c.id = 3;
    c.uuid = uuid;
    c.subject = "Rounds";
    return c;
}

SipContact contact(const std::string& kivoId, SipContact::Type type)
{
    SipContact c;
    c.kivoId = kivoId;
    c.type = type;
    return c;
}

TEST(KxWebDeliveryEnvelope, TheEnvelopeIsWrittenWithoutWhiteSpace)
{
    EXPECT_EQ(
        KivoMessageToKivoUserTask::formatMessageEnvelope("u2u", "extended-im", "text",
                                                         Json{{"text", "hi \"you\""}, {"b", 1}}),
        R"({"Message":{"Type":"u2u","Command":"extended-im","Subject":"text","Data":{"b":1,"text":"hi \"you\""}}})");
    // A text that is not UTF-8 still makes an envelope.
    const std::string envelope = KivoMessageToKivoUserTask::formatMessageEnvelope(
        "u2u", "extended-im", "text", Json{{"text", "a\xff"}});
    EXPECT_FALSE(kx::json::parse(envelope).is_null());
}

TEST(KxWebDeliveryEnvelope, HeadersByTarget)
{
    const Headers always{{"X-created", "at=1700000000;"},
                         {"X-offline", "yes"},
                         {"X-pushnotify", "yes"},
                         {"X-sendername", "Me"}};
    const struct
    {
        const char* name;
        int priority;
        std::string conversationUuid;
        int broadcastType;
        SipContact target;
        Headers extra;
    } cases[] = {
        {"user",
         0,
         "c-1",
         0,
         contact("k-to", SipContact::UserType),
         {{"X-conversation-uuid", "c-1"}, {"X-priority", "normal"}}},
        {"no priority, no conversation uuid", -1, "", 0, contact("k-to", SipContact::UserType), {}},
        {"urgent broadcast",
         3,
         "",
         1,
         contact("k-to", SipContact::UserType),
         {{"X-priority", "urgent"}, {"X-group-broadcast", "yes"}}},
        {"received broadcast", -1, "", 3, contact("k-to", SipContact::UserType), {}},
        {"group", -1, "", 0, contact("g-1", SipContact::GroupType), {{"X-groupmessage", "yes"}}},
        {"multiparty chat",
         -1,
         "",
         0,
         contact("mp-1", SipContact::MultipartyType),
         {{"X-groupmessage", "no"}}},
        {"role",
         -1,
         "",
         0,
         contact("r-1", SipContact::RoleType),
         {{"X-groupmessage", "yes"},
          {"X-to-role", "yes"},
          {"X-keypair-kivo-id", "k-to"},
          {"X-multiparty", "r-1@sip.example.test"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage m = message();
        m.priority = static_cast<ChatMessage::Priority>(c.priority);
        Conversation conv = conversation(c.conversationUuid);
        conv.broadcastType = static_cast<Conversation::BroadcastType>(c.broadcastType);
        Headers expected = always;
        expected.insert(c.extra.begin(), c.extra.end());
        EXPECT_EQ(KivoMessageToKivoUserTask::messageHeaders(m, conv, c.target, "Me", "sip.example.test"),
                  expected);
    }
}

TEST(KxWebDeliveryEnvelope, TheMessagesData)
{
    ScopedTimeZone zone("UTC");
    ChatMessage m = message();
    m.ackRequired = true;
    m.priority = ChatMessage::NoPriority;
    m.type = ChatMessage::EventType;
    m.hasAttachment = true;
    ChatMessageAttachment attachment;
    attachment.mime = "image/png";
    attachment.encryptionKey = "k|iv";
    attachment.fileName = "x.png";
    attachment.url = "https://files.example.test/x";
    attachment.encryptionMethod = 1;
    attachment.fileSize = 42;
    attachment.checksum = "abc";
    m.attachments = {attachment};
    EXPECT_EQ(KivoMessageToKivoUserTask::messageData(m, conversation(), contact("g-1", SipContact::GroupType)),
              (Json{{"text", "Bed 4"},
                    {"requiresAcknowledgement", true},
                    {"conversationSubject", "Rounds"},
                    {"messageId", "m-1"},
                    {"createdAt", "2023-11-14T22:13:20+0000"},
                    {"toUserId", "k-to"},
                    {"recipientType", "group"},
                    {"conversationUuid", "c-1"},
                    {"priority", ""},
                    {"type", "event"},
                    {"attachments", Json::array({Json{{"mime", "image/png"},
                                                      {"key", "k|iv"},
                                                      {"fileName", "x.png"},
                                                      {"url", "https://files.example.test/x"},
                                                      {"encryptionMethod", 1},
                                                      {"size", 42},
                                                      {"checksum", "abc"}}})}}));

    // The plain form: no optional member, and a redirected conversation's target.
    Conversation redirected = conversation("");
    redirected.redirectKivoId = "k-other";
    const Json plain = KivoMessageToKivoUserTask::messageData(message(), redirected, SipContact());
    EXPECT_EQ(plain["toUserId"], "k-other");
    for (const char* key : {"recipientType", "conversationUuid", "priority", "type", "attachments"})
        EXPECT_FALSE(plain.contains(key)) << key;
}

} // namespace
