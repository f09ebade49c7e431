#include "LocalEngineFixture.h"

#include "core/connect/MessageRetention.h"

#include <QDateTime>
#include <QSqlQuery>

using namespace kivo::test;
using core::connect::MessageRetention;

namespace {

constexpr int day = 86400;

// The retention on its own over Alice's store, cleaning up on the calling
// thread; what it deletes and each recount it asks for are written down in
// order. The engine of the fixture only makes the conversations.
class MessageRetentionAlone : public LocalEngineFixture
{
protected:
    void SetUp() override
    {
        LocalEngineFixture::SetUp();
        MessageRetention::Store store;
        store.database = [this] { return alice.database; };
        store.usesDatabaseThread = [] { return false; };
        store.recount = [this](QSqlDatabase db) {
            events.append(QStringLiteral("recount on ") + db.connectionName());
        };
        retention = std::make_unique<MessageRetention>(std::move(store));
        retention->setClock([] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0)); });
        QObject::connect(retention.get(), &MessageRetention::conversationDeleted,
                         [this](int id) { events.append(QStringLiteral("deleted %1").arg(id)); });
    }

    void TearDown() override
    {
        retention.reset();
        LocalEngineFixture::TearDown();
    }

    std::unique_ptr<MessageRetention> retention;
    QStringList events;
};

// Off, the clean-up touches nothing and asks for no recount; on, what it
// deleted is told before the counts are recounted on its own connection.
TEST_F(MessageRetentionAlone, TheCountsAreRecountedOnlyAfterAFinishedCleanUp)
{
    const int empty = conversation(QStringLiteral("empty"));

    retention->setPeriod(day - 1);
    EXPECT_EQ(retention->period(), 0);
    retention->run();
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char(',')).toStdString();

    retention->setPeriod(30 * day);
    retention->run();
    EXPECT_EQ(events, (QStringList{QStringLiteral("deleted %1").arg(empty),
                                   QStringLiteral("recount on ") + alice.database.connectionName()}));
}

// The sweep after the clean-up looks only at the conversations something
// changed since the last one, yet finds every conversation left empty, left
// with deleted messages only, or gone from under its messages, whatever
// emptied it; what nothing changed stays.
TEST_F(MessageRetentionAlone, WhatChangedSinceTheLastSweepIsSwept)
{
    retention->setPeriod(30 * day);
    const int kept = conversation(QStringLiteral("kept"));
    add(message(kept));
    const int emptied = conversation(QStringLiteral("emptied"));
    const int emptiedMessage = add(message(emptied));
    const int hidden = conversation(QStringLiteral("hidden"));
    add(message(hidden, true));
    const int moved = conversation(QStringLiteral("moved"));
    const int movedMessage = add(message(moved));
    const int gone = conversation(QStringLiteral("gone"));
    const int orphan = add(message(gone));
    retention->run();
    ASSERT_TRUE(events.filter(QStringLiteral("deleted")).isEmpty())
        << events.join(QLatin1Char(',')).toStdString();
    ASSERT_EQ(rows("conversation_sweep_owed"), 0);

    ASSERT_TRUE(Store::deleteMessage(emptiedMessage, alice.database));
    ASSERT_EQ(Store::markAsDeletedAndNotSentMessagesInConversation(hidden, alice.database), 1);
    QSqlQuery change(alice.database);
    ASSERT_TRUE(change.exec(
        QStringLiteral("UPDATE message SET conversation_id = %1 WHERE id = %2").arg(kept).arg(movedMessage)));
    ASSERT_TRUE(change.exec(QStringLiteral("DELETE FROM conversation WHERE id = %1").arg(gone)));
    const int made = conversation(QStringLiteral("made"));
    events.clear();
    retention->run();

    QStringList deleted = events.filter(QStringLiteral("deleted"));
    deleted.sort();
    QStringList expected;
    for (const int id : {emptied, moved, made, hidden})
        expected << QStringLiteral("deleted %1").arg(id);
    expected.sort();
    EXPECT_EQ(deleted, expected);
    EXPECT_EQ(rows("conversation", QStringLiteral("id IN (%1, %2, %3)").arg(emptied).arg(moved).arg(made)),
              0);
    EXPECT_EQ(rows("conversation", QStringLiteral("id = %1 AND status = 2").arg(hidden)), 1);
    EXPECT_EQ(rows("conversation", QStringLiteral("id = %1 AND status != 2").arg(kept)), 1);
    EXPECT_EQ(rows("message", QStringLiteral("id = %1").arg(orphan)), 0)
        << "the message left without its conversation";
    EXPECT_EQ(rows("message", QStringLiteral("conversation_id = %1").arg(kept)), 2);
    EXPECT_EQ(rows("conversation_sweep_owed"), 0);
}

} // namespace
