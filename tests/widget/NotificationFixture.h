#pragma once

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "util/Settings.h"
#include "widget/NewMessagePopup.h"
#include "widget/NotificationHost.h"
#include "widget/SoundManager.h"

#include "ChatMessageFixture.h"
#include "RecordingSoundPlayer.h"
#include "DaoTest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace kivo::test {

// The application object as the popup sees it.
class FakeNotificationHost : public NotificationHost
{
public:
    bool isIdleLocked() const override { return idleLocked; }
    QWidget* activationWindow() const override { return window; }

    bool idleLocked = false;
    QWidget* window = nullptr;
};

// The signed-in user Jody Mine, three senders and a conversation with each in
// a migrated database; the process's sound manager plays through a recording
// player; settings in the test's own home.
class NotificationTest : public DaoTest
{
protected:
    using ChatMessage = core::connect::ChatMessage;

    void SetUp() override
    {
        DaoTest::SetUp();
        KivoUserDao::setMyId(me);
        ChatMessage::setUserId(me);
        core::Metadata::setKivoId(me);
        storeUser(me, "Jody", "Mine");
        storeUser(ann, "Ann", "Avery");
        storeUser(ben, "Ben", "Brooks");
        storeUser(cat, "Cat", "Cole");
        for (const QString& sender : {ann, ben, cat})
            conversations[sender] = conversation(sender);
        sounds = std::make_unique<SoundManager>(&player);
    }

    void TearDown() override
    {
        sounds.reset();
        KivoUserDao::setMyId(QString());
        ChatMessage::setUserId(QString());
        core::Metadata::setKivoId(QString());
        DaoTest::TearDown();
    }

    KivoUser storeUser(const QString& id, const char* first, const char* last)
    {
        KivoUser u = user(id);
        u.firstName = QString::fromLatin1(first);
        u.lastName = QString::fromLatin1(last);
        EXPECT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
        return u;
    }

    void setMyPresence(KivoUser::PresenceStatus status)
    {
        KivoUser u = KivoUserDao::me(db());
        u.presenceStatus = status;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
    }

    int conversation(const QString& contact)
    {
        Conversation c;
        c.contactKivoId = contact;
        c.subject = QStringLiteral("Rounds");
        c.lastUpdated = QDateTime::currentDateTime();
        const int id = ConversationDao::insert(c, db());
        EXPECT_GT(id, 0);
        return id;
    }

    // A received, unread chat text from the sender, not stored.
    ChatMessage message(const QString& from, const QString& text = QStringLiteral("Bed 4 needs you"),
                        int priority = ChatMessage::Normal)
    {
        ChatMessage m = unreadChatMessage(conversations.value(from), from, QString::fromLatin1(me), text, priority);
        m.id = ++lastMessageId;
        return m;
    }

    // The same message stored, so it counts as unread in the database.
    ChatMessage storedMessage(const QString& from, int priority)
    {
        ChatMessage m = message(from, QStringLiteral("stored"), priority);
        m.id = core::connect::DBHelperConversation::addMessage(m, db());
        EXPECT_GT(m.id, 0);
        return m;
    }

    static constexpr char me[] = "u-me";
    const QString ann = QStringLiteral("u-ann");
    const QString ben = QStringLiteral("u-ben");
    const QString cat = QStringLiteral("u-cat");
    QHash<QString, int> conversations;
    int lastMessageId = 1000;
    RecordingSoundPlayer player;
    std::unique_ptr<SoundManager> sounds;
};

// The popup over a chat engine without SIP on the test's database, on a
// clock the test moves, connected as the main window connects it.
class NewMessagePopupTest : public NotificationTest
{
protected:
    void SetUp() override
    {
        NotificationTest::SetUp();
        engine = std::make_unique<core::connect::RiruDodevar>(nullptr, nullptr, nullptr);
        engine->setDatabase(db());
        makePopup();
    }

    void TearDown() override
    {
        popup.reset();
        engine.reset();
        NotificationTest::TearDown();
    }

    void makePopup()
    {
        popup = std::make_unique<NewMessagePopup>(engine.get(), &host);
        popup->setClock([this] { return nowMs; });
        QObject::connect(engine.get(), &core::connect::RiruDodevar::chatMessagesReceived, popup.get(),
                         &NewMessagePopup::onChatMessagesReceived);
    }

    // A message reaching the popup as the engine announces it.
    void receive(const ChatMessage& m) { emit engine->chatMessagesReceived(m); }

    void advanceTo(qint64 ms) { nowMs = ms; }
    // One tick of the one-second expiry timer, at `ms`.
    void expiryTickAt(qint64 ms)
    {
        nowMs = ms;
        QMetaObject::invokeMethod(popup.get(), "onTimerTimedOut");
    }
    // One tick of the one-minute reminder timer, at `ms`.
    void reminderTickAt(qint64 ms)
    {
        nowMs = ms;
        QMetaObject::invokeMethod(popup.get(), "onReminderTimerTimedOut");
    }

    // The engine's unread count taken from the database now.
    void recount()
    {
        engine->refreshUnreadAndUrgentCountsOnCurrentThread(db());
        QCoreApplication::sendPostedEvents(engine.get());
    }

    QListWidget* list() const { return popup->findChild<QListWidget*>(QStringLiteral("listWidget")); }
    QTimer* reminderTimer() const { return popup->findChild<QTimer*>(QStringLiteral("reminderTimer")); }
    int rowCount() const { return list()->count(); }
    QVariant rowData(int row, int role) const { return list()->item(row)->data(role); }
    QString rowName(int row) const { return rowData(row, Qt::DisplayRole).toString(); }
    QString rowText(int row) const { return rowData(row, NewMessagePopup::TextRole).toString(); }
    // The sender of each row, top first; "" for the reminder row.
    QStringList rowKeys() const
    {
        QStringList keys;
        for (int row = 0; row < rowCount(); ++row)
            keys << rowData(row, NewMessagePopup::KivoIdRole).toString();
        return keys;
    }
    bool hasReminderRow() const { return rowKeys().contains(QString()); }

    FakeNotificationHost host;
    std::unique_ptr<core::connect::RiruDodevar> engine;
    std::unique_ptr<NewMessagePopup> popup;
    qint64 nowMs = 0;
};

} // namespace kivo::test
