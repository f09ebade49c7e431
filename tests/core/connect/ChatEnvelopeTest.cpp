/*
 * Checks the JSON text that ChatEnvelope builds for outgoing chat messages and for
 * acknowledgements. The message tests start from plain(), alter the message or conversation, and
 * send it through dataOf(), which builds the body, parses it back and hands on only the inner
 * "Data" object. The table of cases compares that object as a whole, so a surplus member fails a
 * case just as a missing one does. Attachments and the acknowledgement have tests of their own.
 */
#include "core/connect/ChatEnvelope.h"

#include "models/SipContact.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using core::connect::ChatEnvelope;
using core::connect::ChatMessage;
using core::connect::ChatMessageAttachment;

namespace {

// Returns the "Data" object after checking the wrapper around it. The checks are EXPECT because
// gtest's ASSERT macros need a function returning void. A body that does not parse gives empty
// objects, so it shows up as failed expectations and not as a crash.
QJsonObject dataOf(const ChatMessage& message, const Conversation& conversation, int contactType)
{
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1700000000);
    const QString body =
        ChatEnvelope::chatBody(ChatEnvelope::chatData(message, conversation, created, contactType));
    const QJsonObject envelope = QJsonDocument::fromJson(body.toUtf8()).object()["Message"].toObject();
    EXPECT_EQ(envelope["Type"].toString(), QStringLiteral("u2u"));
    EXPECT_EQ(envelope["Command"].toString(), QStringLiteral("extended-im"));
    EXPECT_EQ(envelope["Subject"].toString(), QStringLiteral("text"));
    return envelope["Data"].toObject();
}

// The baseline the tests alter. The parameterized test repeats this subject, recipient and uuid as
// literals, so a change here must be made there too.
ChatMessage plain()
{
    ChatMessage m;
    m.text = QStringLiteral("Hi");
    m.subject = QStringLiteral("Rounds");
    m.toUserId = QStringLiteral("bob");
    m.metadata.uuid = QStringLiteral("u-1");
    return m;
}

struct EnvelopeCase
{
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(ChatMessage&, Conversation&)> change;
    // With 0 the cases expect no "recipientType" member.
    int contactType;
    // The expected members beyond the always-present ones, as JSON.
    const char* extra;
};

class ChatEnvelopeCases : public ::testing::TestWithParam<EnvelopeCase>
{
};

// Members whose condition fails are left out, never written empty or null.
TEST_P(ChatEnvelopeCases, WritesExactlyTheMembersThatApply)
{
    ChatMessage message = plain();
    Conversation conversation;
    GetParam().change(message, conversation);
    const QJsonObject data = dataOf(message, conversation, GetParam().contactType);
    QJsonObject expected = QJsonDocument::fromJson(GetParam().extra).object();
    expected["text"] = message.text;
    // Written for false as well, unlike the conditional members.
    expected["requiresAcknowledgement"] = message.ackRequired;
    expected["conversationSubject"] = QStringLiteral("Rounds");
    expected["messageId"] = QStringLiteral("u-1");
    // Copied from the result so that the whole-object comparison passes over it; the last
    // expectation checks it instead. If it were absent, that expectation would fail on an empty
    // string.
    expected["createdAt"] = data["createdAt"];
    // A case whose "extra" names its own recipient keeps it; the redirect case expects "grp" here,
    // not "bob".
    if (!expected.contains(QStringLiteral("toUserId")))
        expected["toUserId"] = QStringLiteral("bob");
    EXPECT_EQ(data, expected) << QJsonDocument(data).toJson().constData();
    // Only the part down to whole seconds is compared. The expected text is formatted in local
    // time, so the check does not depend on the machine's time zone.
    EXPECT_TRUE(data["createdAt"].toString().startsWith(
        QDateTime::fromSecsSinceEpoch(1700000000).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))));
}

const auto none = [](ChatMessage&, Conversation&) {};

INSTANTIATE_TEST_SUITE_P(
    Envelope, ChatEnvelopeCases,
    ::testing::Values(
        EnvelopeCase{"normal_priority_and_type_absent", none, 0, "{}"},
        EnvelopeCase{"user_recipient", none, SipContact::User, R"({"recipientType":"user"})"},
        EnvelopeCase{"multiparty_recipient", none, SipContact::Multiparty, R"({"recipientType":"mp"})"},
        EnvelopeCase{"urgent_event",
                     [](ChatMessage& m, Conversation&) {
                         m.priority = ChatMessage::Urgent;
                         m.type = ChatMessage::Event;
                         m.ackRequired = true;
                     },
                     SipContact::Group, R"({"recipientType":"group","priority":"urgent","type":"event"})"},
        EnvelopeCase{"response_payload_and_conversation",
                     [](ChatMessage& m, Conversation& c) {
                         m.responseToMessageUuid = QStringLiteral("u-0");
                         m.payload.insert(QStringLiteral("k"), 1);
                         c.conversationUuid = QStringLiteral("c-1");
                     },
                     0, R"({"responseToMessageId":"u-0","payload":{"k":1},"conversationUuid":"c-1"})"},
        EnvelopeCase{"redirect_names_the_target",
                     [](ChatMessage&, Conversation& c) {
                         // With SentBroadcast the redirect id replaces the message's own
                         // recipient: "grp" goes out although the message says "bob".
                         c.redirectKivoId = QStringLiteral("grp");
                         c.broadcastType = Conversation::SentBroadcast;
                     },
                     0, R"({"toUserId":"grp"})"},
        EnvelopeCase{"role_conversation_names_the_recipient",
                     [](ChatMessage&, Conversation& c) {
                         // The same field is set, but under RoleBroadcast it must not reach the
                         // envelope: "extra" has no "toUserId", so "bob" is expected.
                         c.redirectKivoId = QStringLiteral("role");
                         c.broadcastType = Conversation::RoleBroadcast;
                     },
                     SipContact::Role, R"({"recipientType":"role"})"}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& info) { return std::string(info.param.name); });

// An attachment's size and encryption method are numbers; an empty
// thumbnail and checksum are left out.
TEST(ChatEnvelope, AttachmentsCarryNumbersAndOmitEmptyMembers)
{
    ChatMessage message = plain();
    message.hasAttachment = true;
    auto bare = core::connect::ChatMessageAttachmentSharedPtr::create();
    bare->mime = QStringLiteral("image/png");
    bare->encryptionKey = QStringLiteral("key");
    bare->fileName = QStringLiteral("x.png");
    bare->url = QStringLiteral("f/1");
    bare->encryptionMethod = 1;
    // Above 2147483647, the largest signed 32-bit value, so a size narrowed to int on the way
    // would not come back as 4000000000.
    bare->fileSize = 4000000000u;
    // A copy of the first attachment, made before the two optional members are set, so they are
    // the only difference.
    auto full = core::connect::ChatMessageAttachmentSharedPtr::create(*bare);
    full->thumbnail = QStringLiteral("AAAA");
    full->checksum = QStringLiteral("c0ffee");
    message.addAttachment(bare);
    message.addAttachment(full);
    const QJsonObject data = dataOf(message, Conversation(), 0);
    const QJsonArray attachments = data["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    const QJsonObject first = attachments[0].toObject();
    // QJsonObject::keys() is sorted, so this list must stay alphabetical. Being complete, it also
    // proves that "thumbnail" and "checksum" are absent.
    EXPECT_EQ(first.keys(), (QStringList{QStringLiteral("encryptionMethod"), QStringLiteral("fileName"),
                                         QStringLiteral("key"), QStringLiteral("mime"),
                                         QStringLiteral("size"), QStringLiteral("url")}));
    EXPECT_TRUE(first["size"].isDouble());
    EXPECT_EQ(first["size"].toDouble(), 4000000000.0);
    EXPECT_TRUE(first["encryptionMethod"].isDouble());
    EXPECT_EQ(attachments[1].toObject()["thumbnail"].toString(), QStringLiteral("AAAA"));
    EXPECT_EQ(attachments[1].toObject()["checksum"].toString(), QStringLiteral("c0ffee"));
}

TEST(ChatEnvelope, TheAcknowledgementCarriesOnlyTheMessageId)
{
    const QJsonObject envelope =
        QJsonDocument::fromJson(ChatEnvelope::ackBody(QStringLiteral("u-9")).toUtf8())
            .object()["Message"]
            .toObject();
    EXPECT_EQ(envelope["Type"].toString(), QStringLiteral("u2u"));
    EXPECT_EQ(envelope["Command"].toString(), QStringLiteral("im-acknowledgement"));
    EXPECT_EQ(envelope["Subject"].toString(), QStringLiteral("text"));
    // Comparing the whole object makes any member beside the id a failure.
    EXPECT_EQ(envelope["Data"].toObject(),
              QJsonObject({{QStringLiteral("messageId"), QStringLiteral("u-9")}}));
}

} // namespace
