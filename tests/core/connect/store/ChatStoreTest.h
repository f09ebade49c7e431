#pragma once

#include "core/connect/store/AttachmentCache.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoUserDao.h"
#include "models/Metadata.h"

#include "ChatDaoTest.h"

#include <QSet>

namespace kivo::test {

// The chat core's store on a copy of a migrated database, the signed-in user
// "ME", one conversation with "B2" and an empty attachment cache.
class ChatStoreTest : public ChatDaoTest
{
protected:
    using ChatMessage = core::connect::ChatMessage;
    using Store = core::connect::DBHelperConversation;

    void SetUp() override
    {
        ChatDaoTest::SetUp();
        KivoUserDao::setMyId(myId);
        core::Metadata::setKivoId(myId);
        ChatMessage::setUserId(myId);
        core::connect::AttachmentCache::clear();
        conversationId = conversation(QStringLiteral("B2"), QStringLiteral("Rounds"), 1000);
    }

    void TearDown() override
    {
        core::connect::AttachmentCache::clear();
        ChatMessage::setUserId(QString());
        core::Metadata::setKivoId(QString());
        ChatDaoTest::TearDown();
    }

    // A message of the conversation from `from` to the other party.
    ChatMessage chat(const QString& text, const QString& from = QStringLiteral("B2"))
    {
        ChatMessage m = message(conversationId, text);
        m.fromUserId = from;
        m.toUserId = from == myId ? QStringLiteral("B2") : myId;
        return m;
    }

    int add(const ChatMessage& m)
    {
        const int id = Store::addMessage(m, db());
        EXPECT_GT(id, 0);
        return id;
    }

    int addChat(const QString& text, const QString& from = QStringLiteral("B2"))
    {
        return add(chat(text, from));
    }

    void statusLog(int messageId)
    {
        sql(QStringLiteral("INSERT INTO message_status_log (message_id, status) VALUES (?, 2)"), {messageId});
    }

    void archiveStatus(int messageId, const QString& server, int status)
    {
        sql(QStringLiteral("INSERT INTO message_kivostor_status (message_id, kivostor_kivo_id, status) "
                           "VALUES (?, ?, ?)"),
            {messageId, server, status});
    }

    int count(const QString& table, const QString& condition, const QVariantList& values)
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" WHERE ") + condition,
                     values)
            .toInt();
    }

    static QList<int> messageIds(const core::connect::ChatMessageList& messages)
    {
        QList<int> ids;
        for (const auto& m : messages)
            ids << m->id;
        return ids;
    }

    const QString myId = QStringLiteral("ME");
    int conversationId = 0;
};

} // namespace kivo::test
