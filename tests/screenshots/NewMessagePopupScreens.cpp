// Screens of the new-message popup (src/widget/): its rows for new messages,
// the hidden text, markup shown as text, a full popup and the reminder row,
// over the screens' fixture directory and a chat engine without SIP.

#include "Screenshots.h"
#include "FixtureDirectory.h"

#include "ChatMessageFixture.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "widget/NewMessagePopup.h"
#include "widget/SoundManager.h"
#include "widget/SoundPlayer.h"

#include <QApplication>
#include <QDateTime>
#include <QHash>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>

#include <memory>

using kivo::screenshots::Stage;
using core::connect::ChatMessage;

namespace {

// Screens make no sound.
class SilentPlayer : public SoundPlayer
{
public:
    void play(const QString&) override {}
    void stop() override {}
    void beep() override {}
};

// The popup of a session whose user is Jody Mine, on a clock the screen sets.
class PopupScreen
{
public:
    // The user ids are set before the engine and the popup are built, so both start with the
    // signed-in user in place. Being static, they outlast this object, which is why the destructor
    // clears them again for the next screen.
    PopupScreen()
    {
        ChatMessage::setUserId(QStringLiteral("u-me"));
        core::Metadata::setKivoId(QStringLiteral("u-me"));
        m_engine = std::make_unique<core::connect::RiruDodevar>(nullptr, nullptr, nullptr);
        m_engine->setDatabase(m_directory.database());
        popup = std::make_unique<NewMessagePopup>(m_engine.get(), nullptr);
        // The popup asks this lambda for the time, and it reads nowMs at each call. A screen can
        // therefore move time forward by assigning nowMs, without waiting.
        popup->setClock([this] { return nowMs; });
    }

    ~PopupScreen()
    {
        // The popup was built with a raw pointer to the engine, so it has to go first. Left to the
        // implicit order, members are destroyed in reverse of their declaration, and m_engine
        // would go before popup.
        popup.reset();
        m_engine.reset();
        ChatMessage::setUserId(QString());
        core::Metadata::setKivoId(QString());
    }

    // The popup's clock captures this, so a copy or a move would leave it reading the nowMs of
    // another object.
    PopupScreen(const PopupScreen&) = delete;
    PopupScreen& operator=(const PopupScreen&) = delete;

    // Another colleague in the user table.
    void addUser(const QString& id, const QString& first, const QString& last)
    {
        KivoUser u;
        u.kivoId = id;
        u.firstName = first;
        u.lastName = last;
        u.accountStatus = KivoUser::Active;
        u.publicKey = QStringLiteral("key");
        KivoUserDao::insertOrUpdate(u, m_directory.database());
    }

    // Builds an unread message to the session's user but does not store it. What it does write,
    // the first time a sender appears, is a conversation row for that sender; later messages from
    // the same sender reuse its id from m_conversations.
    ChatMessage message(const char* from, const QString& text, int priority = ChatMessage::Normal)
    {
        const QString sender = QString::fromLatin1(from);
        if (!m_conversations.contains(sender)) {
            Conversation c;
            c.contactKivoId = sender;
            c.subject = QStringLiteral("Rounds");
            c.lastUpdated = QDateTime::currentDateTime();
            m_conversations.insert(sender, ConversationDao::insert(c, m_directory.database()));
        }
        ChatMessage m = kivo::test::unreadChatMessage(m_conversations.value(sender), sender, QStringLiteral("u-me"),
                                                      text, priority);
        // Ids start at 1 and go up by one across all senders, so no two messages of a screen share
        // an id.
        m.id = ++m_lastId;
        return m;
    }

    // Hands the message straight to the popup's slot, bypassing the engine. The message itself is
    // not written to the database, unlike those of storeUnread.
    void receive(const char* from, const QString& text, int priority = ChatMessage::Normal)
    {
        popup->onChatMessagesReceived(message(from, text, priority));
    }

    // Unread messages in the database, counted by the engine.
    void storeUnread(const char* from, int count, int priority)
    {
        for (int i = 0; i < count; ++i)
            core::connect::DBHelperConversation::addMessage(message(from, QStringLiteral("unread"), priority),
                                                            m_directory.database());
        m_engine->refreshUnreadAndUrgentCountsOnCurrentThread(m_directory.database());
        // Delivers the events already queued for the engine now, as no event loop runs between
        // this call and the screen's next step.
        QCoreApplication::sendPostedEvents(m_engine.get());
    }

    QListWidget* list() const { return popup->findChild<QListWidget*>(QStringLiteral("listWidget")); }

    QImage grab(Stage& stage)
    {
        // Nothing here shows the popup, so a screen has to make it appear, by receiving a message
        // for example, before it grabs.
        stage.waitFor([this] { return popup->isVisible(); });
        return stage.grab(popup.get());
    }

    std::unique_ptr<NewMessagePopup> popup;
    qint64 nowMs = 0;

private:
    // Declared ahead of the engine, so the database the engine was given outlives it.
    kivo::screenshots::FixtureDirectory m_directory;
    SilentPlayer m_player;
    // Takes the address of m_player, which must therefore stay declared above it: it is then
    // constructed earlier and destroyed later.
    SoundManager m_sounds{&m_player};
    std::unique_ptr<core::connect::RiruDodevar> m_engine;
    QHash<QString, int> m_conversations;
    int m_lastId = 0;
};

// A stand-in for the program's icon, which the reminder row shows.
QIcon standInProgramIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    painter.fillPath(shape, QColor(0x00, 0x74, 0xA7));
    QFont font = painter.font();
    font.setPixelSize(40);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text box is 60 high on a 64 pixel icon, so the letter is centred around y = 30, two
    // pixels above the middle.
    painter.drawText(QRect(0, 0, 64, 60), Qt::AlignCenter, QStringLiteral("k"));
    return QIcon(pixmap);
}

} // namespace

KIVO_SCREENSHOT("new-message-popup-one-row")
{
    PopupScreen screen;
    screen.receive("u-joan", QStringLiteral("Can you review the labs for bed 4 before rounds?"));
    return screen.grab(stage);
}

KIVO_SCREENSHOT("new-message-popup-three-senders")
{
    PopupScreen screen;
    screen.receive("u-joanna",
                   QStringLiteral("The pharmacy has the new insulin order ready; the dose was changed after the "
                                  "evening glucose, please confirm before it goes up to the ward"));
    screen.receive("u-john", QStringLiteral("Patient in 12 is short of breath, sats 88%"), ChatMessage::Urgent);
    // The escapes are two four-byte UTF-8 sequences. Each becomes a surrogate pair in the QString,
    // so the row has to draw characters that take more than one QChar.
    screen.receive("u-joan", QString::fromUtf8("Thanks, see you at 3 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"));
    return screen.grab(stage);
}

KIVO_SCREENSHOT("new-message-popup-urgent-selected")
{
    PopupScreen screen;
    screen.receive("u-joan", QStringLiteral("Rounds moved to 10:30"));
    screen.receive("u-john", QStringLiteral("Patient in 12 is short of breath, sats 88%"), ChatMessage::Urgent);
    // Selected only after both messages are in, as item(0) is whatever row stands at the top by
    // then.
    screen.list()->item(0)->setSelected(true);
    return screen.grab(stage);
}

KIVO_SCREENSHOT("new-message-popup-secure-text")
{
    PopupScreen screen;
    // The setting is static and outlives the screen, so it is switched back on below. That happens
    // before the grab, so the picture shows the text the rows were given when their messages
    // arrived, not the setting at the time of drawing.
    if (!NewMessagePopup::setShowMessageTextInNotification(false))
        return QImage();
    screen.receive("u-joan", QStringLiteral("Potassium is 6.1"));
    screen.receive("u-john", QStringLiteral("Call me"), ChatMessage::Urgent);
    if (!NewMessagePopup::setShowMessageTextInNotification(true))
        return QImage();
    return screen.grab(stage);
}

// Rows that were up when the idle lock came lose their text, and the row
// of a message that arrives during the lock has none either.
KIVO_SCREENSHOT("new-message-popup-after-idle-lock")
{
    PopupScreen screen;
    screen.receive("u-joan", QStringLiteral("Potassium is 6.1"));
    screen.receive("u-john", QStringLiteral("Call me about bed 12"), ChatMessage::Urgent);
    // The lock is played in two steps: this call deals with the rows already up, and the setting
    // switched off below covers the message that arrives afterwards.
    screen.popup->hideMessageTexts();
    if (!NewMessagePopup::setShowMessageTextInNotification(false))
        return QImage();
    screen.receive("u-joanna", QStringLiteral("Rounds moved to 10:30"));
    if (!NewMessagePopup::setShowMessageTextInNotification(true))
        return QImage();
    return screen.grab(stage);
}

KIVO_SCREENSHOT("new-message-popup-markup-as-text")
{
    PopupScreen screen;
    screen.receive("u-joan", QStringLiteral("a<b <img src=file:///etc/passwd> & <b>not bold</b>"));
    return screen.grab(stage);
}

KIVO_SCREENSHOT("new-message-popup-full")
{
    PopupScreen screen;
    const char* names[] = {"Adams", "Baker", "Clark", "Diaz",  "Evans", "Fischer", "Garcia", "Hughes", "Ito",   "Jensen",
                           "Khan",  "Lopez", "Moreau", "Novak", "Olsen", "Patel",  "Quinn",  "Rossi",  "Silva", "Tanaka"};
    // The users u-s0 to u-s19 are stored before the burst, so every sender id used below already
    // has a name in the user table.
    for (int i = 0; i < 20; ++i) {
        const QByteArray id = "u-s" + QByteArray::number(i);
        screen.addUser(QString::fromLatin1(id), QStringLiteral("Sam"), QString::fromLatin1(names[i]));
    }
    // Senders repeat after 20 messages: message 21 (i = 20) is again from u-s0. Over 50 messages
    // u-s0 to u-s9 send three each and the others two. Every seventh is urgent, starting with the
    // first: messages 1, 8, 15 and so on to 50, eight in all.
    for (int i = 0; i < 50; ++i) {
        const QByteArray id = "u-s" + QByteArray::number(i % 20);
        screen.receive(id.constData(), QStringLiteral("Message %1 of the burst").arg(i + 1),
                       i % 7 == 0 ? ChatMessage::Urgent : ChatMessage::Normal);
    }
    return screen.grab(stage);
}

KIVO_SCREENSHOT("new-message-popup-reminder")
{
    // The window icon belongs to the whole application, so the old one is kept and put back at the
    // end. The inner block makes sure the popup is gone before that happens.
    const QIcon programIcon = QApplication::windowIcon();
    QApplication::setWindowIcon(standInProgramIcon());
    QImage image;
    {
        PopupScreen screen;
        screen.storeUnread("u-joanna", 3, ChatMessage::Urgent);
        screen.nowMs = 0;
        screen.receive("u-joan", QStringLiteral("Can you review the labs for bed 4 before rounds?"),
                       ChatMessage::Urgent);
        // The message came in at 0, so for the popup a full minute has passed when the reminder
        // slot runs, though the screen never waits.
        screen.nowMs = 60000;
        // Calls the slot by name in place of the timer. Popup and caller share a thread, so it has
        // finished before the grab starts.
        QMetaObject::invokeMethod(screen.popup.get(), "onReminderTimerTimedOut");
        image = screen.grab(stage);
    }
    QApplication::setWindowIcon(programIcon);
    return image;
}
