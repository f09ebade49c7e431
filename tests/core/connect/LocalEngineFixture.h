#pragma once

#include "ChatMessageFixture.h"
#include "EngineFixture.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoUserDao.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kivo::test {

// Alice's engine over her database and a SIP layer that is not started: the
// store-side work (read marks, counts, retention, wipe) needs no peer. Her
// messages are written straight into the store.
class LocalEngineFixture : public EngineFixture
{
protected:
    using Store = core::connect::DBHelperConversation;

    void SetUp() override
    {
        EngineFixture::SetUp();
        // The urgent count takes the signed-in user from the table access.
        KivoUserDao::setMyId(alice.kivoId);
        sip = std::make_unique<KivoSip>();
        engine = std::make_unique<RiruDodevar>(nullptr, sip.get(), nullptr);
        engine->setDatabase(alice.database);
        KivoUser me;
        me.kivoId = alice.kivoId;
        engine->setUser(me);
        QObject::connect(engine.get(), &RiruDodevar::urgentCountChanged,
                         [this](int v) { heard.append(QStringLiteral("urgent %1").arg(v)); });
        QObject::connect(engine.get(), &RiruDodevar::unreadCountChanged,
                         [this](int v) { heard.append(QStringLiteral("unread %1").arg(v)); });
        QObject::connect(engine.get(), &RiruDodevar::conversationUnreadCountChanged,
                         [this](int id) { heard.append(QStringLiteral("conversation %1").arg(id)); });
        QObject::connect(engine.get(), &RiruDodevar::allMessagesMarkedAsRead,
                         [this] { heard.append(QStringLiteral("all read")); });
        QObject::connect(engine.get(), &RiruDodevar::conversationDeleted,
                         [this](int id) { heard.append(QStringLiteral("deleted %1").arg(id)); });
    }

    void TearDown() override
    {
        engine.reset();
        sip.reset();
        EngineFixture::TearDown();
    }

    int conversation(const QString& subject = QStringLiteral("Rounds"))
    {
        const int id = engine->createConversation(bob.kivoId, subject).id;
        EXPECT_GT(id, 0);
        return id;
    }

    // A conversation whose uuid is an encounter's.
    int careChannel()
    {
        const Conversation c = engine->createConversation(bob.kivoId, QStringLiteral("Bed 4"));
        QSqlQuery insert(alice.database);
        insert.prepare(QStringLiteral("INSERT INTO fhir_encounter (uuid, patient) VALUES (?, 1)"));
        insert.addBindValue(c.conversationUuid);
        EXPECT_TRUE(insert.exec());
        return c.id;
    }

    // A message in the conversation, from Bob unless `mine`; unread.
    ChatMessage message(int conversationId, bool mine = false, int priority = ChatMessage::Normal)
    {
        return unreadChatMessage(conversationId, mine ? alice.kivoId : bob.kivoId, mine ? bob.kivoId : alice.kivoId,
                                 QStringLiteral("text"), priority);
    }

    int add(const ChatMessage& m)
    {
        const int id = Store::addMessage(m, alice.database);
        EXPECT_GT(id, 0);
        return id;
    }

    int rows(const char* table, const QString& condition = QStringLiteral("1 = 1"))
    {
        return value(alice, QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table) +
                                QStringLiteral(" WHERE ") + condition)
            .toInt();
    }

    // The queued count signals of a recount (they come through the engine
    // thread's mailbox, not as the engine's own events).
    void deliverQueued() { QCoreApplication::sendPostedEvents(); }

    // The getters against a recount of the database.
    void expectCountsMatchDatabase(const char* step)
    {
        SCOPED_TRACE(step);
        const int conversations = Store::unreadConversationMessageCount(alice.database);
        const int careChannels = Store::unreadCareChannelMessageCount(alice.database);
        EXPECT_EQ(engine->unreadConversationMessageCount(), conversations);
        EXPECT_EQ(engine->unreadCareChannelMessageCount(), careChannels);
        EXPECT_EQ(engine->unreadCount(), conversations + careChannels);
        EXPECT_EQ(engine->urgentCount(), Store::getUrgentMessagesCount(alice.database));
    }

    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<RiruDodevar> engine;
    QStringList heard;
};

} // namespace kivo::test
