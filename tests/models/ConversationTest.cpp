/*
 * Checks the stored numbers and displayed texts of conversations, conversation events and
 * invitations. Numbers pass through conversions that return an empty optional for unknown values,
 * so each table first checks whether the number is known and only then looks at its text. Event
 * sentences turn ids into names through a contact lookup filled by the fixture, and log lines are
 * read back from a shared capture.
 */
#include "models/Conversation.h"
#include "FakeContactLookup.h"
#include "LogCapture.h"
#include "models/ConversationEvent.h"
#include "models/Invitation.h"

#include <gtest/gtest.h>

#include <QThread>

#include <thread>

namespace {

using kivo::test::InstalledLookup;
using kivo::test::LogCapture;

TEST(Conversation, Defaults)
{
    const Conversation conversation;
    EXPECT_EQ(conversation.id, 0);
    EXPECT_TRUE(conversation.subject.isEmpty());
    EXPECT_FALSE(conversation.createdAt.isValid());
    EXPECT_FALSE(conversation.lastUpdated.isValid());
    EXPECT_EQ(conversation.status, Conversation::Active);
    EXPECT_EQ(conversation.contactType, 0);
    EXPECT_EQ(conversation.broadcastType, Conversation::NotBroadcast);
    EXPECT_FALSE(conversation.isMuted);
    // Starts at -1, which keeps a fresh object apart from one with zero unread messages.
    EXPECT_EQ(conversation.unreadCount, -1);
}

// Stored and received numbers reach the enum only through the checked
// conversion; the engine's own kinds (role, web task) have no text.
TEST(Conversation, BroadcastTypeTexts)
{
    const struct
    {
        // Wide enough for 4294967296, which is 2 to the power of 32. Its low 32 bits are all zero,
        // so a conversion that narrowed before checking would take it for 0, "none".
        qint64 number;
        bool known;
        const char* text;
        // True for 4 and 5: they convert, but asking for their text gives "none" and a fatal log
        // line.
        bool fatal;
    } cases[] = {
        {0, true, "none", false},
        {1, true, "sent broadcast", false},
        {2, true, "sent plaintext broadcast", false},
        {3, true, "received broadcast", false},
        {4, true, "none", true},
        {5, true, "none", true},
        {6, false, "", false},
        {-1, false, "", false},
        {Q_INT64_C(4294967296), false, "", false},
    };
    for (const auto& c : cases) {
        // The capture is shared, so lines left by an earlier row or test could satisfy the checks
        // below.
        LogCapture::instance().clear();
        const std::optional<Conversation::BroadcastType> type = Conversation::broadcastTypeFromNumber(c.number);
        ASSERT_EQ(type.has_value(), c.known) << c.number;
        const QString refused = QStringLiteral("Refusing an unknown conversation broadcast type value: %1").arg(c.number);
        // Checked both ways: an unknown number must be logged as refused, and a known one must not
        // be.
        EXPECT_EQ(LogCapture::instance().contains(QsLogging::ErrorLevel, refused), !c.known) << c.number;
        // An unknown number leaves no value to read, so the row ends here.
        if (!type)
            continue;
        EXPECT_EQ(static_cast<qint64>(*type), c.number);
        EXPECT_EQ(Conversation::broadcastTypeToString(*type), QString::fromUtf8(c.text)) << c.number;
        const QString line = QStringLiteral("Unsupported Conversation::BroadcastType: %1").arg(c.number);
        EXPECT_EQ(LogCapture::instance().contains(QsLogging::FatalLevel, line), c.fatal) << c.number;
    }
}

class ConversationEventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Makes "ME" the current user, whose own actions read as "You".
        lookup->myId = QStringLiteral("ME");
        lookup->addUser(QStringLiteral("ME"), QStringLiteral("Self"), QStringLiteral("My"));
        lookup->addUser(QStringLiteral("A"), QStringLiteral("Adams"), QStringLiteral("Ann"));
        lookup->addUser(QStringLiteral("B"), QStringLiteral("Brown"), QStringLiteral("Bob"));
        lookup->addUser(QStringLiteral("C"), QStringLiteral("Clark"), QStringLiteral("Cy"));
    }

    // The event holds only ids; the names are looked up when toString() runs, so a change to the
    // lookup before the call shows in the sentence.
    static QString sentence(int type, const char* originator, const char* payload)
    {
        ConversationEvent event;
        event.type = type;
        event.originatorKivoId = QString::fromUtf8(originator);
        event.payload = QString::fromUtf8(payload);
        return event.toString();
    }

    InstalledLookup lookup;
};

TEST_F(ConversationEventTest, Sentences)
{
    // Type 0 adds and type 1 removes. The payload is split at semicolons: "A;B" gives Adams, Ann
    // and Brown, Bob, joined by a comma. Only the actor becomes "You"; when C adds ME, the current
    // user appears by name as "Self, My".
    const struct
    {
        int type;
        const char* originator;
        const char* payload;
        const char* text;
    } cases[] = {
        {0, "ME", "A;B", "You added Adams, Ann, Brown, Bob to the conversation."},
        {1, "C", "A;B", "Clark, Cy removed Adams, Ann, Brown, Bob from the conversation."},
        {0, "C", "ME", "Clark, Cy added Self, My to the conversation."},
        {0, "ME", "A", "You added Adams, Ann to the conversation."},
        // Neither verb nor names for another type.
        {2, "C", "A;B", "Clark, Cy   the conversation."},
        {2, "ME", "", "You   the conversation."},
        // Empty parts and ids not in the table show as unknown.
        {0, "ME", "A;", "You added Adams, Ann, unknown to the conversation."},
        {1, "ME", "Z9;A", "You removed unknown, Adams, Ann from the conversation."},
        {0, "ME", "", "You added unknown to the conversation."},
        // An actor not in the table is named by the id the event carries.
        {0, "Z9", "A", "Kivo ID Z9 added Adams, Ann to the conversation."},
        {0, "", "A", "unknown added Adams, Ann to the conversation."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sentence(c.type, c.originator, c.payload), QString::fromUtf8(c.text)) << c.text;
}

TEST_F(ConversationEventTest, NobodyIsYouBeforeLogin)
{
    // With no current id, an empty originator equals it, yet the sentence must say "unknown" and
    // not "You". ME is then named from the table like anyone else.
    lookup->myId.clear();
    EXPECT_EQ(sentence(0, "", "A"), "unknown added Adams, Ann to the conversation.");
    EXPECT_EQ(sentence(0, "ME", "A"), "Self, My added Adams, Ann to the conversation.");
}

TEST(Invitation, StatusTexts)
{
    // Stored numbers become a status only through the checked conversion.
    const struct
    {
        qint64 status;
        bool known;
        const char* text;
        // 4 to 6 repeat the texts of 1 to 3, so the text does not show the direction; isReceived()
        // does.
        bool received;
    } cases[] = {
        {0, true, "", false},          {1, true, "Pending", false}, {2, true, "Accepted", false},
        {3, true, "Rejected", false},  {4, true, "Pending", true},  {5, true, "Accepted", true},
        {6, true, "Rejected", true},   {7, false, "", false},       {-1, false, "", false},
    };
    for (const auto& c : cases) {
        const std::optional<Invitation::Status> status = Invitation::statusFromNumber(c.status);
        ASSERT_EQ(status.has_value(), c.known) << c.status;
        if (!status)
            continue;
        Invitation invitation;
        invitation.status = *status;
        EXPECT_EQ(Invitation::statusToString(invitation.status), QString::fromUtf8(c.text)) << c.status;
        EXPECT_EQ(invitation.isReceived(), c.received) << c.status;
    }
    // The same three statuses that the table marks as received.
    EXPECT_EQ(Invitation::receivedStatuses(),
              QSet<Invitation::Status>(
                  {Invitation::ReceivedPending, Invitation::ReceivedAccepted, Invitation::ReceivedRejected}));

    // A new invitation has no uuid and no date, and its contact starts as a user.
    const Invitation invitation;
    EXPECT_TRUE(invitation.uuid.isEmpty());
    EXPECT_FALSE(invitation.invitedAt.isValid());
    EXPECT_EQ(invitation.contact.contactType, SipContact::User);
}

// Four threads make 1000 calls each, so the set is read 4000 times with overlapping calls, and
// each read must see all three statuses.
TEST(Invitation, ReceivedStatusesFromManyThreads)
{
    std::vector<std::thread> threads;
    // Atomic because all the threads add to it; the result is checked once, on the main thread.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 1000; ++i) {
                if (Invitation::receivedStatuses().size() != 3)
                    ++wrong;
            }
        });
    }
    // Every thread must be joined before the vector goes away, since destroying a running
    // std::thread ends the program. It also makes the count final.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
