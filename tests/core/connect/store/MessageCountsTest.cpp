// Unread and urgent counts and the conversation's ages.
#include "ChatStoreTest.h"

#include "ScopedTimeZone.h"

using namespace kivo::test;

namespace {

class MessageCountsTest : public ChatStoreTest
{
protected:
    int unread(int conversation, const QString& text)
    {
        ChatMessage m = message(conversation, text);
        return add(m);
    }
    int read(int conversation, const QString& text)
    {
        ChatMessage m = message(conversation, text);
        m.readAt = 1700000000;
        return add(m);
    }
};

TEST_F(MessageCountsTest, CareChannelsAndOrdinaryConversationsAddUpToTheTotal)
{
    const int care =
        conversation(QStringLiteral("B2"), QStringLiteral("Patient"), 2000, QStringLiteral("enc-1"));
    encounter(QStringLiteral("enc-1"));
    const int withUuid =
        conversation(QStringLiteral("C3"), QStringLiteral("Plain"), 3000, QStringLiteral("c-2"));

    unread(conversationId, QStringLiteral("ordinary 1"));
    unread(withUuid, QStringLiteral("ordinary 2"));
    unread(care, QStringLiteral("care 1"));
    unread(care, QStringLiteral("care 2"));
    read(care, QStringLiteral("care read"));
    read(conversationId, QStringLiteral("ordinary read"));
    const int deleted = unread(conversationId, QStringLiteral("deleted"));
    sql(QStringLiteral("UPDATE message SET deleted = 1 WHERE id = ?"), {deleted});
    const int nullRead = unread(care, QStringLiteral("read_at NULL"));
    sql(QStringLiteral("UPDATE message SET read_at = NULL WHERE id = ?"), {nullRead});
    // Messages whose conversation is unknown are nobody's care channel.
    const int noConversation = unread(conversationId, QStringLiteral("no conversation id"));
    sql(QStringLiteral("UPDATE message SET conversation_id = NULL WHERE id = ?"), {noConversation});

    const int total = Store::getUnreadMessagesCount(db());
    EXPECT_EQ(total, 5);
    EXPECT_EQ(Store::unreadCareChannelMessageCount(db()), 2);
    EXPECT_EQ(Store::unreadConversationMessageCount(db()), 3);
    EXPECT_EQ(Store::unreadCareChannelMessageCount(db()) + Store::unreadConversationMessageCount(db()),
              total);

    EXPECT_EQ(Store::getUnreadMessagesCountForConversation(care, db()), 2);
    EXPECT_EQ(Store::getUnreadMessagesCountForConversation(conversationId, db()), 1);
    EXPECT_EQ(Store::getMessagesCount(db()), 9);
}

TEST_F(MessageCountsTest, EarliestUnreadBelowAMessage)
{
    read(conversationId, QStringLiteral("read"));
    const int u1 = unread(conversationId, QStringLiteral("unread 1"));
    const int u2 = unread(conversationId, QStringLiteral("unread 2"));
    EXPECT_EQ(Store::earliestUnreadMessageId(conversationId, core::connect::PagePlace::end(), db()), u1);
    EXPECT_EQ(Store::earliestUnreadMessageId(conversationId, Store::placeOf(u2, db()), db()), u1);
    EXPECT_EQ(Store::earliestUnreadMessageId(conversationId, Store::placeOf(u1, db()), db()), 0);
    EXPECT_EQ(Store::earliestUnreadMessageId(conversationId + 1, core::connect::PagePlace::end(), db()), 0);
}

TEST_F(MessageCountsTest, AgeCountsLocalMidnights)
{
    const ScopedTimeZone zone("Europe/Berlin");
    const QDateTime now(QDate(2024, 3, 10), QTime(0, 10));
    EXPECT_EQ(Store::oldestMessageAgeInDaysForConversationId(conversationId, now, db()), 0) << "no messages";

    ChatMessage lateYesterday = message(conversationId, QStringLiteral("23:50 yesterday"));
    lateYesterday.timestamp = QDateTime(QDate(2024, 3, 9), QTime(23, 50)).toSecsSinceEpoch();
    add(lateYesterday);
    EXPECT_EQ(Store::oldestMessageAgeInDaysForConversationId(conversationId, now, db()), 1);

    ChatMessage weekAgo = message(conversationId, QStringLiteral("a week ago, deleted"));
    weekAgo.timestamp = QDateTime(QDate(2024, 3, 3), QTime(12, 0)).toSecsSinceEpoch();
    weekAgo.deleted = 1;
    add(weekAgo);
    EXPECT_EQ(Store::oldestMessageAgeInDaysForConversationId(conversationId, now, db()), 1)
        << "deleted messages do not count";

    ChatMessage today = message(conversationId, QStringLiteral("00:05 today"));
    today.timestamp = QDateTime(QDate(2024, 3, 10), QTime(0, 5)).toSecsSinceEpoch();
    const int other = conversation(QStringLiteral("C3"), QStringLiteral("Other"), 1000);
    today.conversationId = other;
    add(today);
    EXPECT_EQ(Store::oldestMessageAgeInDaysForConversationId(other, now, db()), 0);
}

} // namespace
