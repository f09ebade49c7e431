/*
 * Gives chat tests short helpers that store contacts, conversations, encounters and messages,
 * returning the new id for conversations and messages. A message is built by message() and written
 * by store(), so a test can change fields in between; storeRead() and storeUnread() do both steps
 * at once. One serial keeps message uuids distinct and timestamps rising, so messages created
 * later are also newer.
 */
#pragma once

#include "dao/ChatMessageDao.h"
#include "dao/ConversationDao.h"
#include "dao/SipContactDao.h"

#include "DaoTest.h"

#include <QDateTime>

namespace kivo::test {

// Conversations with their contacts' key rows, messages and care-channel
// encounters, written through the table access under test (or plain SQL
// where a row of another subsystem is needed).
class ChatDaoTest : public DaoTest
{
protected:
    void contact(const QString& kivoId, int type)
    {
        SipContact contact(type);
        contact.kivoId = kivoId;
        contact.publicKey = QStringLiteral("public key of ") + kivoId;
        ASSERT_TRUE(SipContactDao::insert(contact, db()));
    }

    // A stored conversation; its id.
    int conversation(const QString& contactKivoId, const QString& subject, qint64 lastUpdated,
                     const QString& uuid = QString(),
                     Conversation::BroadcastType broadcast = Conversation::NotBroadcast)
    {
        Conversation conversation;
        conversation.subject = subject;
        conversation.contactKivoId = contactKivoId;
        // Creation is set a minute before the last update, so 1000 gives 940.
        conversation.createdAt = QDateTime::fromSecsSinceEpoch(lastUpdated - 60);
        conversation.lastUpdated = QDateTime::fromSecsSinceEpoch(lastUpdated);
        conversation.conversationUuid = uuid;
        conversation.broadcastType = broadcast;
        const int id = ConversationDao::insert(conversation, db());
        // ASSERT macros can't be used in a function that returns a value, so a failed insert is
        // reported and the bad id still reaches the test.
        EXPECT_GT(id, 0);
        return id;
    }

    // The conversation with that uuid becomes a care channel.
    void encounter(const QString& uuid)
    {
        sql(QStringLiteral("INSERT INTO fhir_encounter (uuid, patient) VALUES (?, 1)"), {uuid});
    }

    static core::connect::ChatMessage message(int conversationId, const QString& text)
    {
        core::connect::ChatMessage message;
        message.conversationId = conversationId;
        message.fromUserId = QStringLiteral("A1");
        message.toUserId = QStringLiteral("B2");
        message.text = text;
        // The serial is raised here and used again for the timestamp, so this line must come
        // first. At serial 1, "hello world" gets "uuid-hello wo1" and 1600000001.
        message.metadata.uuid = QStringLiteral("uuid-") + text.left(8) + QString::number(++s_serial);
        message.timestamp = 1600000000 + s_serial;
        return message;
    }

    int store(const core::connect::ChatMessage& message)
    {
        const int id = BaseDao<core::connect::ChatMessage>::insert(message, db());
        EXPECT_GT(id, 0);
        return id;
    }

    // A stored message that is already read.
    int storeRead(int conversationId, const QString& text)
    {
        core::connect::ChatMessage m = message(conversationId, text);
        m.readAt = 1700000000;
        return store(m);
    }

    int storeUnread(int conversationId, const QString& text) { return store(message(conversationId, text)); }

    static QList<int> idsOf(const QList<Conversation>& conversations)
    {
        QList<int> ids;
        for (const Conversation& conversation : conversations)
            ids << conversation.id;
        return ids;
    }

    // Not reset between tests, so exact uuids and timestamps depend on what ran earlier; compare
    // their order, not their values.
    static inline int s_serial = 0;
};

} // namespace kivo::test
