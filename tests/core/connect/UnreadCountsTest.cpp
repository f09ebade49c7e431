#include "LocalEngineFixture.h"

#include "core/connect/UnreadCounts.h"

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::UnreadCounts;

namespace {

// The counts on their own over Alice's store, recounting on the calling
// thread; the engine of the fixture only makes the conversations.
class UnreadCountsAlone : public LocalEngineFixture
{
protected:
    void SetUp() override
    {
        LocalEngineFixture::SetUp();
        counts = std::make_unique<UnreadCounts>(alicesStore());
        QObject::connect(counts.get(), &UnreadCounts::urgentCountChanged,
                         [this](int v) { told.append(QStringLiteral("urgent %1").arg(v)); });
        QObject::connect(counts.get(), &UnreadCounts::unreadCountChanged,
                         [this](int v) { told.append(QStringLiteral("unread %1").arg(v)); });
    }

    void TearDown() override
    {
        counts.reset();
        LocalEngineFixture::TearDown();
    }

    UnreadCounts::Store alicesStore()
    {
        UnreadCounts::Store store;
        store.database = [this] { return alice.database; };
        store.usesDatabaseThread = [] { return false; };
        store.ownKivoId = [this] { return alice.kivoId; };
        return store;
    }

    UnreadCounts::Change numbers() const
    {
        return {counts->unreadConversationMessages(), counts->unreadCareChannelMessages(), counts->urgent()};
    }

    std::unique_ptr<UnreadCounts> counts;
    QStringList told;
};

struct Shape
{
    const char* name;
    bool careChannel;
    bool mine;
    int priority;
    unsigned int readAt;
    unsigned int ackSentAt;
    int deleted;
};

// What a message adds to the counts is what a recount finds once it is
// stored: the single changes between recounts and the recount never part.
TEST_F(UnreadCountsAlone, AMessageCountsAsTheRecountFindsIt)
{
    const Shape shapes[] = {
        {"unread from Bob", false, false, ChatMessage::Normal, 0, 0, 0},
        {"read from Bob", false, false, ChatMessage::Normal, 1000, 0, 0},
        {"deleted", false, false, ChatMessage::Urgent, 0, 0, 1},
        {"urgent from Bob", false, false, ChatMessage::Urgent, 0, 0, 0},
        {"urgent from Bob, read", false, false, ChatMessage::Urgent, 1000, 0, 0},
        {"urgent from Bob, acknowledged", false, false, ChatMessage::Urgent, 0, 1000, 0},
        {"urgent of the user's own", false, true, ChatMessage::Urgent, 1000, 0, 0},
        {"unread in a care channel", true, false, ChatMessage::Normal, 0, 0, 0},
        {"urgent in a care channel", true, false, ChatMessage::Urgent, 0, 0, 0},
    };
    const int plain = conversation();
    const int channel = careChannel();
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        counts->refreshOn(alice.database);
        const UnreadCounts::Change before = numbers();
        ChatMessage m = message(shape.careChannel ? channel : plain, shape.mine, shape.priority);
        m.readAt = shape.readAt;
        m.ackSentAt = shape.ackSentAt;
        m.deleted = shape.deleted;
        m.id = add(m);
        counts->refreshOn(alice.database);
        const UnreadCounts::Change found = numbers() - before;
        const UnreadCounts::Change counted = counts->countsOf(m);
        EXPECT_EQ(counted.conversations, found.conversations);
        EXPECT_EQ(counted.careChannels, found.careChannels);
        EXPECT_EQ(counted.urgent, found.urgent);
    }
    // A message not stored (no id) counts nowhere.
    EXPECT_EQ(counts->countsOf(message(plain)).conversations, 0);
}

// A recount announces through the counts' thread, never inside the call; a
// recounter kept by a job past the counts' stop changes and tells nothing.
TEST_F(UnreadCountsAlone, ARecounterOutlivingTheCountsTellsNothing)
{
    const int c = conversation();
    add(message(c, false, ChatMessage::Urgent));
    const std::function<void(QSqlDatabase)> recount = counts->recounter();
    recount(alice.database);
    EXPECT_TRUE(told.isEmpty());
    EXPECT_EQ(counts->unread(), 1);
    deliverQueued();
    EXPECT_EQ(told, (QStringList{QStringLiteral("urgent 1"), QStringLiteral("unread 1")}));

    told.clear();
    add(message(c));
    counts->stop();
    recount(alice.database);
    deliverQueued();
    EXPECT_EQ(counts->unread(), 1);
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char(',')).toStdString();

    // A recount queued before the stop is not announced after it.
    counts.reset();
    UnreadCounts late(alicesStore());
    QObject::connect(&late, &UnreadCounts::unreadCountChanged,
                     [this](int v) { told.append(QStringLiteral("unread %1").arg(v)); });
    late.refreshOn(alice.database);
    late.stop();
    deliverQueued();
    EXPECT_EQ(late.unread(), 2);
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char(',')).toStdString();
}

} // namespace
