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
    EXPECT_EQ(conversation.unreadCount, -1);
}

TEST(Conversation, BroadcastTypeTexts)
{
    const struct
    {
        int type;
        const char* text;
        bool fatal;
    } cases[] = {
        {0, "none", false},
        {1, "sent broadcast", false},
        {2, "sent plaintext broadcast", false},
        {3, "received broadcast", false},
        {7, "none", true},
        {-1, "none", true},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        EXPECT_EQ(Conversation::broadcastTypeToString(static_cast<Conversation::BroadcastType>(c.type)),
                  QString::fromUtf8(c.text))
            << c.type;
        const QString line = QStringLiteral("Unsupported Conversation::BroadcastType: %1").arg(c.type);
        EXPECT_EQ(LogCapture::instance().contains(QsLogging::FatalLevel, line), c.fatal) << c.type;
    }
}

class ConversationEventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lookup->myId = QStringLiteral("ME");
        lookup->addUser(QStringLiteral("ME"), QStringLiteral("Self"), QStringLiteral("My"));
        lookup->addUser(QStringLiteral("A"), QStringLiteral("Adams"), QStringLiteral("Ann"));
        lookup->addUser(QStringLiteral("B"), QStringLiteral("Brown"), QStringLiteral("Bob"));
        lookup->addUser(QStringLiteral("C"), QStringLiteral("Clark"), QStringLiteral("Cy"));
    }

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
    lookup->myId.clear();
    EXPECT_EQ(sentence(0, "", "A"), "unknown added Adams, Ann to the conversation.");
    EXPECT_EQ(sentence(0, "ME", "A"), "Self, My added Adams, Ann to the conversation.");
}

TEST(Invitation, StatusTexts)
{
    const struct
    {
        int status;
        const char* text;
        bool received;
    } cases[] = {
        {0, "", false},         {1, "Pending", false}, {2, "Accepted", false},
        {3, "Rejected", false}, {4, "Pending", true},  {5, "Accepted", true},
        {6, "Rejected", true},  {7, "", false},        {-1, "", false},
    };
    for (const auto& c : cases) {
        Invitation invitation;
        invitation.status = static_cast<Invitation::Status>(c.status);
        EXPECT_EQ(Invitation::statusToString(invitation.status), QString::fromUtf8(c.text)) << c.status;
        EXPECT_EQ(invitation.isReceived(), c.received) << c.status;
    }
    EXPECT_EQ(Invitation::receivedStatuses(),
              QSet<Invitation::Status>(
                  {Invitation::ReceivedPending, Invitation::ReceivedAccepted, Invitation::ReceivedRejected}));

    const Invitation invitation;
    EXPECT_TRUE(invitation.uuid.isEmpty());
    EXPECT_FALSE(invitation.invitedAt.isValid());
    EXPECT_EQ(invitation.contact.contactType, SipContact::User);
}

TEST(Invitation, ReceivedStatusesFromManyThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 1000; ++i) {
                if (Invitation::receivedStatuses().size() != 3)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
