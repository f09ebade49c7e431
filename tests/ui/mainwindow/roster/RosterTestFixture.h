/*
 * Builds the signed-in user's database, SIP layer, chat engine and roster for each test, and gives
 * tests short ways to fill and read them. SetUp() makes everything but the roster; a test stores
 * its data and then calls makeRoster(), which hooks the roster to the engine's signals. Stored
 * conversations and messages go straight into the database, while receive() takes the live path,
 * from the SIP layer's signal through the engine to the roster. TearDown() takes the objects apart
 * from the roster down and clears the user id kept in static state, which would otherwise reach
 * the next test.
 */
#pragma once

#include "SignedInUiTest.h"

#include "ChatMessageFixture.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "dao/TableContactLookup.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "models/SipContact.h"
#include "sip/KivoSip.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "widget/Toast.h"

#include <QSqlQuery>

#include <memory>

namespace kivo::test {

// Alice signed in at the local test service, her chat engine over a SIP
// layer that is not started (the test hands the engine what the layer would
// have received, as the layer's own signal) and the roster wired to both as
// the main window wires it. Deletes are answered by `answer`, the questions
// kept in `questions`.
class RosterTest : public SignedInUiTest
{
protected:
    using ChatMessage = core::connect::ChatMessage;

    void SetUp() override
    {
        // The base comes first because the lines below already use its database and client.
        SignedInUiTest::SetUp();
        TableContactLookup::install();
        // The user's id is set in two separate static places, and TearDown() has to empty both.
        core::Metadata::setKivoId(me);
        ChatMessage::setUserId(me);
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("u102"), QStringLiteral("Ben"),
                                                     QStringLiteral("Brooks")),
                                                db()));
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("u103"), QStringLiteral("Gus"),
                                                     QStringLiteral("Gale")),
                                                db()));
        // Contacts are stored for all four ids, although only two users are added here.
        for (const char* id : {"u100", "u101", "u102", "u103"})
            storeContact(QString::fromLatin1(id), SipContact::User);
        // The engine gets plain pointers to the SIP layer and the client, so the SIP layer is made
        // first and has to live longer than the engine. With a null parent, the unique_ptr is the
        // engine's only owner.
        sip = std::make_unique<KivoSip>();
        sip->setDatabase(db());
        engine = std::make_unique<core::connect::RiruDodevar>(nullptr, sip.get(), client.get());
        engine->setDatabase(db());
        engine->setUser(stored(me));
        window = std::make_unique<QWidget>();
        window->resize(420, 700);
        toast = new Toast(window.get());
    }

    void TearDown() override
    {
        // The roster goes first because it was given the engine and the client; the engine goes
        // before the SIP layer it points to. Resetting an empty pointer does nothing, so a test
        // that made no roster ends the same way.
        roster.reset();
        window.reset();
        engine.reset();
        sip.reset();
        core::Metadata::setKivoId(QString());
        ChatMessage::setUserId(QString());
        // Takes back the lookup installed in SetUp() before the base class ends its part.
        ContactLookup::setInstance(nullptr);
        SignedInUiTest::TearDown();
    }

    // The roster on the window, as the main window connects it.
    void makeRoster()
    {
        roster = std::make_unique<RosterWidget>();
        // The lambda reads the answer when a question is asked, not when the roster is made, so a
        // test can change it at any time. It captures the fixture, which outlives the roster.
        roster->setQuestion([this](QWidget*, const QString& text) {
            questions << text;
            return answer;
        });
        roster->setRiruDodevar(engine.get());
        roster->setWebClient(client.get());
        auto* e = engine.get();
        auto* r = roster.get();
        // Qt drops these connections when either end is destroyed, so TearDown() has nothing to
        // disconnect.
        QObject::connect(e, &core::connect::RiruDodevar::chatMessagesReceived, r, &RosterWidget::onChatMessageReceived);
        QObject::connect(e, &core::connect::RiruDodevar::conversationDeleted, r, &RosterWidget::removeConversation);
        QObject::connect(e, &core::connect::RiruDodevar::conversationUnreadCountChanged, r,
                         &RosterWidget::onConversationUnreadCountChanged);
        QObject::connect(e, &core::connect::RiruDodevar::unreadCountChanged, r, &RosterWidget::setRecentBadge);
        QObject::connect(e, &core::connect::RiruDodevar::allMessagesMarkedAsRead, r,
                         &RosterWidget::onAllMessagesMarkedAsRead);
        QObject::connect(e, &core::connect::RiruDodevar::chatMessageStatusChanged, r,
                         &RosterWidget::onChatMessageStatusChanged);
    }

    void storeContact(const QString& kivoId, int type)
    {
        SipContact contact(type);
        contact.kivoId = kivoId;
        // ASSERT_TRUE leaves only this helper; the caller goes on with the failure recorded.
        ASSERT_TRUE(SipContactDao::insertOrUpdate(contact, db()));
    }

    // A conversation with the contact, last updated `minutesAgo` before a fixed hour.
    int conversation(const QString& contact, int minutesAgo, const QString& subject = QStringLiteral("Rounds"),
                     Conversation::BroadcastType broadcast = Conversation::NotBroadcast)
    {
        Conversation c;
        c.contactKivoId = contact;
        c.subject = subject;
        c.conversationUuid = core::Metadata::generateUuid();
        c.broadcastType = broadcast;
        // A larger number means an older conversation: with 3 the time is 180 seconds before noon,
        // 11:57. Fixed times keep the order of the list the same on every run.
        c.lastUpdated = QDateTime(QDate(2024, 3, 4), QTime(12, 0)).addSecs(-60 * minutesAgo);
        c.createdAt = c.lastUpdated;
        const int id = ConversationDao::insert(c, db());
        // EXPECT is used because googletest's ASSERT macros can't be used in a function that
        // returns a value.
        EXPECT_GT(id, 0);
        return id;
    }

    // A message from the contact in the conversation, stored; unread unless `read`.
    ChatMessage storedMessage(int conversationId, const QString& from, const QString& text, bool read = false)
    {
        ChatMessage m = unreadChatMessage(conversationId, from, QString::fromLatin1(me), text, ChatMessage::Normal);
        // A message counts as read once it has a read time; its own timestamp serves for that.
        if (read)
            m.readAt = m.timestamp;
        // The new id is put into the returned copy, so a test can compare it with the id in a row
        // of the list.
        m.id = core::connect::DBHelperConversation::addMessage(m, db());
        EXPECT_GT(m.id, 0);
        return m;
    }

    // What the SIP layer hands the engine for a chat text from `from` to Alice.
    void receive(const QString& from, const QString& text, const QString& subject = QStringLiteral("Rounds"))
    {
        // The message id and the Call-ID are new on each call, so two calls with the same text are
        // still two messages. The default subject is the same as that of conversation().
        const QVariantMap data{{QStringLiteral("text"), text},
                               {QStringLiteral("conversationSubject"), subject},
                               {QStringLiteral("messageId"), core::Metadata::generateUuid()}};
        const QVariantMap message{{QStringLiteral("Type"), QStringLiteral("u2u")},
                                  {QStringLiteral("Command"), QStringLiteral("extended-im")},
                                  {QStringLiteral("Subject"), QStringLiteral("text")},
                                  {QStringLiteral("Data"), data}};
        // Emitting the layer's signal from outside replaces the network; the engine can't tell the
        // difference.
        emit sip->messageReceived(QString::fromLatin1(me), from, message,
                                  {{QStringLiteral("Call-ID"), core::Metadata::generateUuid()}});
    }

    // Makes the conversation a care channel: its uuid becomes an encounter's.
    void makeCareChannel(int conversationId)
    {
        // Only the encounter row is written, with a fixed patient number. This is the short way
        // when a test needs the channel but not the patient's details.
        QSqlQuery insert(db());
        insert.prepare(QStringLiteral("INSERT INTO fhir_encounter (uuid, patient) VALUES (?, 1)"));
        insert.addBindValue(ConversationDao::selectOneBy(ConversationDao::Id, conversationId, db()).conversationUuid);
        ASSERT_TRUE(insert.exec());
    }

    RecentListWidget* list() const { return roster->recentList(); }
    int rows() const { return list()->count(); }
    // The row has to be below rows(), as QListWidget::item() gives null beyond the end.
    QVariant data(int row, int role) const { return list()->item(row)->data(role); }
    int conversationAt(int row) const { return data(row, ConversationIdRole).toInt(); }
    QList<int> listedConversations() const
    {
        QList<int> ids;
        // Starts at 1 because the first row is not a conversation. Every later row is taken,
        // hidden ones and search headers too, so the result is a list of conversations only while
        // no search is shown.
        for (int row = 1; row < rows(); ++row)
            ids << conversationAt(row);
        return ids;
    }

    static constexpr const char* me = "u100";
    // Declared in the order they are built, so the members' own destruction would also run from
    // the roster back to the SIP layer.
    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<core::connect::RiruDodevar> engine;
    std::unique_ptr<QWidget> window;
    Toast* toast = nullptr;
    std::unique_ptr<RosterWidget> roster;
    QStringList questions;
    bool answer = true;
};

} // namespace kivo::test
