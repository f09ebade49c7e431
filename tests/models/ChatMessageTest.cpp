/*
 * Checks the message model in three areas: the delivery line built from status, counts and
 * acknowledgements, the words used for priority and type, and the attachment list that is loaded
 * on demand. The current user's id and the attachment source are static, so the fixture installs
 * them before each test and takes them away afterwards. The fake source counts its calls, which
 * lets the attachment tests tell a loaded list from a repeated question.
 */
#include "models/ChatMessage.h"
#include "models/AttachmentSource.h"

#include <gtest/gtest.h>

#include <QHash>

#include <atomic>
#include <memory>

using core::connect::AttachmentSource;
using core::connect::ChatMessage;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentList;
using core::connect::ChatMessageAttachmentSharedPtr;

namespace {

// The id the fixture installs as the current user; a message from it counts as sent, one from
// another id as received.
const QString me = QStringLiteral("ME1");

// The attachment rows as the manager would give them, by message uuid, with
// a count of the questions asked.
class FakeAttachmentSource : public AttachmentSource
{
public:
    // A uuid without rows gives an empty list and 0. The copied list holds the same shared objects
    // as rows, so tests can compare pointers.
    int getAttachmentsWithUuid(const QString& messageUuid,
                               ChatMessageAttachmentList* attachments) const override
    {
        // Counted before the lookup, so a question that finds nothing counts too.
        ++asked;
        *attachments = rows.value(messageUuid);
        return static_cast<int>(attachments->size());
    }

    QHash<QString, ChatMessageAttachmentList> rows;
    // Mutable because the overridden method is const.
    mutable std::atomic<int> asked{0};
};

class ChatMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ChatMessage::setUserId(me);
        AttachmentSource::setInstance(source);
    }
    // The static values outlive the fixture; left in place, they would reach the next test in the
    // same process.
    void TearDown() override
    {
        ChatMessage::setUserId(QString());
        AttachmentSource::setInstance(nullptr);
    }

    // Only builds the object. A test must still put it into the source's rows or add it to a
    // message.
    static ChatMessageAttachmentSharedPtr attachment(const QString& uuid, unsigned int id)
    {
        auto a = ChatMessageAttachmentSharedPtr::create();
        a->id = id;
        a->uuid = uuid;
        return a;
    }

    // New for each test, so the count starts at 0.
    std::shared_ptr<FakeAttachmentSource> source = std::make_shared<FakeAttachmentSource>();
};

TEST_F(ChatMessageTest, CodeTextsComeFromTheDeliveryStatusTable)
{
    // Codes outside the table, such as 600 or -1, keep their number in the text. Known codes use
    // the table's text as it stands, with a number (503) or without (298).
    const struct
    {
        int code;
        const char* text;
    } cases[] = {
        {503, "Pending (503)"},
        {502, "Pending. Server error (502)"},
        {600, "Unknown error (600)"},
        {1006, "Unknown error (1006)"},
        {-1, "Unknown error (-1)"},
        {298, "Read"},
        {1106, "Error. PK not set for contact"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatMessage::deliveryErrorString(c.code), QString::fromUtf8(c.text)) << c.code;
}

TEST_F(ChatMessageTest, StatusLine)
{
    const QString other = QStringLiteral("B2");
    // The rows fix which fact wins. With 202 and counts 5, 2, 1, 1 the line joins three parts:
    // delivered to 2 of 5, read by 1, acknowledged by 1. The same numbers with a server text show
    // only that text. A recall beats everything else, and a received message shows no server text.
    // A single recipient's acknowledgement replaces "Delivered", while with two recipients the
    // arrival time alone does not.
    const struct
    {
        const char* name;
        QString from;
        int status;
        int total, delivered, opened, acked;
        // Times in seconds, where 0 means it has not happened.
        unsigned int ackReceivedAt, ackSentAt;
        int recallStatus;
        const char* statusText;
        const char* expected;
    } cases[] = {
        {"group partly delivered, read and acknowledged", me, 202, 5, 2, 1, 1, 0, 0, 0, "",
         "Delivered to 2 of 5 Read by 1 Acknowledged by 1"},
        {"group delivered to some, nobody read", me, 202, 5, 2, 0, 0, 0, 0, 0, "", "Delivered to 2 of 5"},
        {"waiting, nobody has it yet", me, 202, 5, 0, 0, 0, 0, 0, 0, "", "Waiting for Recipient"},
        {"read by everybody", me, 200, 3, 3, 3, 0, 0, 0, 0, "", "Read"},
        {"read by some", me, 200, 3, 3, 1, 0, 0, 0, 0, "", "Read by 1 of 3"},
        {"read event, read by some", me, 298, 3, 3, 1, 0, 0, 0, 0, "", "Read by 1 of 3"},
        {"read code, counts not yet reported", me, 298, 0, 0, 0, 0, 0, 0, 0, "", "Read"},
        {"delivered, acknowledged by some", me, 200, 3, 3, 0, 2, 0, 0, 0, "", "Delivered Acknowledged by 2"},
        {"acknowledgement counts need more than one recipient", me, 408, 1, 0, 0, 1, 0, 0, 0, "",
         "Sending timed out"},
        {"single recipient acknowledged", me, 200, 1, 1, 0, 0, 1700000000, 0, 0, "", "Acknowledged"},
        {"acknowledgement arrived, two recipients", me, 200, 2, 2, 0, 0, 1700000000, 0, 0, "", "Delivered"},
        {"received and acknowledged here", other, 0, 0, 0, 0, 0, 0, 1700000000, 0, "", "Acknowledged"},
        {"received", other, 299, 0, 0, 0, 0, 0, 0, 0, "Server says", ""},
        {"recalled wins over acknowledged", me, 200, 1, 1, 1, 1, 1700000000, 1700000000, 1, "", "Recalled"},
        {"received and recalled", other, 0, 0, 0, 0, 0, 0, 0, 2, "", "Recalled"},
        {"the server's text, without counts", me, 202, 5, 2, 1, 1, 0, 0, 0, "Queued by server",
         "Queued by server"},
        {"server error outside the table", me, 502, 0, 0, 0, 0, 0, 0, 0, "", "Pending. Server error (502)"},
        {"sending", me, 0, 0, 0, 0, 0, 0, 0, 0, "", "Sending"},
    };
    // A new message for each row, so no count or time carries over.
    for (const auto& c : cases) {
        ChatMessage m;
        m.fromUserId = c.from;
        m.deliveryStatus = c.status;
        m.totalRecipientCount = c.total;
        m.deliveredRecipientCount = c.delivered;
        m.openedRecipientCount = c.opened;
        m.ackedRecipientCount = c.acked;
        m.ackReceivedAt = c.ackReceivedAt;
        m.ackSentAt = c.ackSentAt;
        m.recallStatus = c.recallStatus;
        m.statusText = QString::fromUtf8(c.statusText);
        EXPECT_EQ(m.deliveryErrorString(), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST_F(ChatMessageTest, SettingTheStatusDropsTheServersText)
{
    ChatMessage m;
    m.fromUserId = me;
    // Assigned directly, because the setter would clear the text that the test needs in place
    // first.
    m.deliveryStatus = 202;
    m.statusText = QStringLiteral("Queued by server");
    // The server's text has priority over the code, so if the setter kept it, the line would still
    // read "Queued by server" after the move to 200.
    m.setDeliveryStatus(200);
    EXPECT_EQ(m.deliveryStatus, 200);
    EXPECT_TRUE(m.statusText.isEmpty());
    EXPECT_EQ(m.deliveryErrorString(), QStringLiteral("Delivered"));
}

TEST_F(ChatMessageTest, WireWords)
{
    // Words must match exactly: "URGENT", "Fyi" and "urgent " with its trailing space all fall
    // back to Normal. The spelling "fiy" is accepted as Fyi as well.
    const struct
    {
        const char* word;
        ChatMessage::Priority priority;
    } priorities[] = {
        {"normal", ChatMessage::Normal}, {"fyi", ChatMessage::Fyi},       {"fiy", ChatMessage::Fyi},
        {"asap", ChatMessage::Asap},     {"urgent", ChatMessage::Urgent}, {"URGENT", ChatMessage::Normal},
        {"Fyi", ChatMessage::Normal},    {"", ChatMessage::Normal},       {"urgent ", ChatMessage::Normal},
    };
    for (const auto& c : priorities)
        EXPECT_EQ(ChatMessage::priorityFromString(QString::fromUtf8(c.word)), c.priority) << c.word;

    const struct
    {
        const char* word;
        // An int and not the enum, because an unknown word gives -1. The normal type is written as
        // an empty word, so "normal" itself is unknown.
        int type;
    } types[] = {
        {"", ChatMessage::NormalType},
        {"event", ChatMessage::Event},
        {"announcement", ChatMessage::Announcement},
        {"Event", -1},
        {"normal", -1},
        {"video", -1},
    };
    for (const auto& c : types)
        EXPECT_EQ(ChatMessage::typeFromString(QString::fromUtf8(c.word)), c.type) << c.word;

    EXPECT_EQ(ChatMessage::typeToString(ChatMessage::Event), QStringLiteral("event"));
    EXPECT_EQ(ChatMessage::typeToString(ChatMessage::Announcement), QStringLiteral("announcement"));
    EXPECT_EQ(ChatMessage::typeToString(ChatMessage::NormalType), QString());
    // A value outside the enum gives the same empty text as NormalType, so the text alone cannot
    // tell the two apart.
    EXPECT_EQ(ChatMessage::typeToString(static_cast<ChatMessage::Type>(7)), QString());
}

TEST_F(ChatMessageTest, SenderAcknowledgementAndRecentTime)
{
    ChatMessage m;
    m.fromUserId = me;
    EXPECT_TRUE(m.isSentByUser());
    // The sender is compared with the current id at the time of the call, so the same message
    // stops being the user's own once the id changes.
    ChatMessage::setUserId(QStringLiteral("ME2"));
    EXPECT_FALSE(m.isSentByUser());

    EXPECT_FALSE(m.isAcked());
    // Each of the three times is set alone on a new message, which shows that any one of them is
    // enough.
    for (unsigned int ChatMessage::*field :
         {&ChatMessage::ackReceivedAt, &ChatMessage::ackSentToServerAt, &ChatMessage::ackSentAt}) {
        ChatMessage acked;
        acked.*field = 1;
        EXPECT_TRUE(acked.isAcked());
    }

    m.timestamp = 100;
    EXPECT_EQ(m.recentEventTimestamp(), 100u);
    // Until a send time is set, the message's own timestamp counts; then the later 250 replaces
    // 100.
    m.lastSentAt = 250;
    EXPECT_EQ(m.recentEventTimestamp(), 250u);

    EXPECT_TRUE(m.isNormalChatMessage());
    m.type = ChatMessage::Event;
    EXPECT_FALSE(m.isNormalChatMessage());
}

TEST_F(ChatMessageTest, AttachmentsAreLoadedOnlyForAMessageThatHasThem)
{
    const QString uuid = QStringLiteral("m-1");
    ChatMessageAttachmentList stored;
    stored.push_back(attachment(uuid, 1));
    stored.push_back(attachment(uuid, 2));
    source->rows.insert(uuid, stored);

    // Rows exist for this uuid, but the flag is not set, so the source must not even be asked.
    ChatMessage without;
    without.metadata.uuid = uuid;
    EXPECT_TRUE(without.attachments().empty());
    EXPECT_EQ(source->asked, 0);

    ChatMessage with;
    with.metadata.uuid = uuid;
    // The flag has to be set before the first call, since it is what lets attachments() go to the
    // source.
    with.hasAttachment = true;
    // An assertion that stops the test, because the next line indexes into the list.
    ASSERT_EQ(with.attachments().size(), 2u);
    EXPECT_EQ(with.attachments()[0], source->rows.value(uuid)[0]);
    EXPECT_EQ(with.attachments().size(), 2u);
    EXPECT_EQ(source->asked, 1) << "a filled list is not asked for again";

    // A copy shares the same objects.
    const ChatMessage copy = with;
    // The copy was taken after loading and brings the filled list along, so the count stays at 1.
    ASSERT_EQ(copy.attachments().size(), 2u);
    copy.attachments()[1]->status = ChatMessageAttachment::Sent;
    EXPECT_EQ(with.attachments()[1]->status, ChatMessageAttachment::Sent);
    EXPECT_EQ(source->asked, 1);
}

TEST_F(ChatMessageTest, MissingAttachmentRowsAreAskedForEachTime)
{
    // The flag promises attachments, but the source has no rows. An empty result is not
    // remembered, so two calls mean two questions, and rows stored later could still be found.
    ChatMessage m;
    m.metadata.uuid = QStringLiteral("m-gone");
    m.hasAttachment = true;
    EXPECT_TRUE(m.attachments().empty());
    EXPECT_TRUE(m.attachments().empty());
    EXPECT_EQ(source->asked, 2);

    // Without a source (before login) nothing is found.
    AttachmentSource::setInstance(nullptr);
    EXPECT_TRUE(m.attachments().empty());
}

TEST_F(ChatMessageTest, AddingAndClearingAttachments)
{
    ChatMessage m;
    auto a = attachment(QStringLiteral("m-2"), 5);
    // Watches the object without keeping it alive, so the end of the test can tell when the last
    // owner lets go.
    const QWeakPointer<ChatMessageAttachment> watched = a;
    m.addAttachment(a);
    EXPECT_TRUE(m.hasAttachment);
    // Cleared by hand to separate two effects: adding the same object again sets the flag but does
    // not lengthen the list.
    m.hasAttachment = false;
    m.addAttachment(a);
    EXPECT_TRUE(m.hasAttachment) << "set even when the object is already there";
    EXPECT_EQ(m.attachments().size(), 1u);
    // Same uuid and id but a different object: duplicates are recognised by pointer, not by
    // content.
    m.addAttachment(attachment(QStringLiteral("m-2"), 5));
    EXPECT_EQ(m.attachments().size(), 2u) << "another object of the same row is another entry";

    // Drops the test's own reference, leaving the message's list as the only owner.
    a.reset();
    EXPECT_FALSE(watched.isNull()) << "the message holds it";
    // Resets the flag along with the list, so the next attachments() call finds nothing to load
    // and the source is still unasked.
    m.clearAttachments();
    EXPECT_FALSE(m.hasAttachment);
    EXPECT_TRUE(m.attachments().empty());
    EXPECT_EQ(source->asked, 0);
    EXPECT_TRUE(watched.isNull()) << "released with the list";
}

} // namespace
