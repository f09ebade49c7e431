/*
 * Checks a notification popup that lists one row per sender, from the arrival of a message to the
 * row's expiry, recall or deletion. Tests hand messages in with receive and drive time themselves:
 * advanceTo sets the moment of arrival, and the expiry and reminder ticks are given at chosen
 * milliseconds, so nobody waits for real timers. The results are read from the rows, the popup's
 * geometry, the stored settings and the captured log. The corner placement is also tested as a
 * plain calculation, without a popup.
 */
#include "EmojiFolder.h"
#include "HostileTexts.h"
#include "NotificationFixture.h"

#include "LogCapture.h"
#include "VerboseLogs.h"

#include "widget/NewMessageDelegate.h"
#include "sip/KivoSip.h"
#include "EventLoopWait.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <functional>

namespace kivo::test {
namespace {

// Counts the settings front's calls of an observer.
class ChangeCounter : public QObject
{
    Q_OBJECT

public:
    // The settings call their observer by the name "changed", given as a string, so the method
    // must be known to the meta-object system.
    Q_INVOKABLE void changed() { ++count; }
    int count = 0;
};

QRect workArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST_F(NewMessagePopupTest, ASendersNextMessageReplacesItsRowOnTopWithAFreshDisplayTime)
{
    advanceTo(0);
    receive(message(ann, QStringLiteral("first")));
    advanceTo(3000);
    receive(message(ben));
    advanceTo(4000);
    const ChatMessage second = message(ann, QStringLiteral("second"));
    receive(second);

    EXPECT_EQ(rowKeys(), (QStringList{ann, ben}));
    EXPECT_EQ(rowText(0), QStringLiteral("second"));
    EXPECT_EQ(rowData(0, NewMessagePopup::MessageIdRole).toInt(), second.id);
    EXPECT_EQ(rowName(0), KivoUserDao::selectOneBy(KivoUserDao::KivoId, ann, db()).displayName());
    EXPECT_TRUE(popup->isVisible());

    // Five seconds each: Ben's row at 8 s, Ann's (restarted at 4 s) at 9 s.
    expiryTickAt(7999);
    // Ben's row came at 3000 and is due at 8000, so at 7999 it still stands and at exactly 8000 it
    // goes. Ann's first message alone would have been due at 5000, so her row being here shows
    // that the second one restarted its time.
    EXPECT_EQ(rowKeys(), (QStringList{ann, ben}));
    expiryTickAt(8000);
    EXPECT_EQ(rowKeys(), QStringList{ann});
    EXPECT_TRUE(popup->isVisible());
    expiryTickAt(9000);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(NewMessagePopupTest, ThreeSendersMakeThreeRowsSixtyPixelsEachInTheCornerByTheTray)
{
    receive(message(ann));
    receive(message(ben));
    receive(message(cat));

    EXPECT_EQ(rowKeys(), (QStringList{cat, ben, ann}));
    EXPECT_EQ(list()->height(), 180);
    EXPECT_EQ(popup->height(), list()->y() + 180 + 2);
    // Three rows of 60 pixels end at pixel 179, so there is no gap between rows and the last one
    // is not cut off.
    EXPECT_EQ(list()->visualItemRect(list()->item(2)).bottom(), 179);
    // No tray icon here: placed as if the taskbar were at the bottom.
    const QRect work = workArea();
    EXPECT_EQ(popup->geometry().bottom(), work.bottom());
    EXPECT_EQ(popup->geometry().right(), work.right() - 2);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                 QStringLiteral("m_systrayIcon is not set, cannot compute its geometry")));

    // One row going shrinks the popup into the same corner.
    advanceTo(1000);
    // Ben's second message at 1000 keeps his row until 6000, so the tick at 5000 takes away just
    // the rows of Ann and Cat.
    receive(message(ben));
    expiryTickAt(5000);
    EXPECT_EQ(rowKeys(), QStringList{ben});
    EXPECT_EQ(popup->height(), list()->y() + 60 + 2);
    EXPECT_EQ(popup->geometry().bottom(), work.bottom());
}

// The messages the server kept come as a dump at sign-in: the popup takes
// each sender's newest and shows them once at the dump's end, not once per
// message; the senders' rows are read once each. Afterwards a message shows
// at once again.
TEST_F(NewMessagePopupTest, AMessageDumpIsShownOnceAtItsEnd)
{
    popup.reset();
    engine.reset();
    KivoSip sip;
    // The engine and the popup go before the layer they use, however the test ends.
    const std::shared_ptr<void> before(nullptr, [this](void*) {
        // A shared_ptr runs its deleter even for a null pointer, which a unique_ptr would not do.
        // As this guard is declared after sip, it is destroyed first, also when an assertion
        // leaves the test early.
        popup.reset();
        engine.reset();
    });
    engine = std::make_unique<core::connect::RiruDodevar>(nullptr, &sip, nullptr);
    engine->setDatabase(db());
    makePopup();

    // The announced number is far above the 40 messages that follow, so the popup has to wait for
    // the signal that the dump is finished and cannot go by the count.
    sip.setPendingMessagesCountFromSipThread(1000);
    ASSERT_TRUE(engine->isDuringMessageDump());
    LogCapture::instance().clear();
    for (int i = 0; i < 40; ++i)
        receive(message(i % 2 ? ann : ben, QStringLiteral("kept %1").arg(i)));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(popup->showings(), 0);

    sip.onMessageDumpFinishedFromSipThread(false);
    ASSERT_TRUE(processEventsUntil([&] { return popup->isVisible(); }, 5000));
    EXPECT_EQ(popup->showings(), 1);
    // Odd numbers come from Ann and even ones from Ben, so the last two messages, 39 and 38, are
    // the ones shown, with Ann on top.
    EXPECT_EQ(rowKeys(), (QStringList{ann, ben}));
    EXPECT_EQ(rowText(0), QStringLiteral("kept 39"));
    EXPECT_EQ(rowText(1), QStringLiteral("kept 38"));
    // The log was cleared just before the dump, so the count covers all of it: one line for each
    // of the two senders, not one for each of the 40 messages.
    int displayed = 0;
    for (const CapturedLine& line : LogCapture::instance().lines())
        displayed += line.text.contains(QStringLiteral("Displaying notification for new message from:")) ? 1 : 0;
    EXPECT_EQ(displayed, 2);

    receive(message(cat));
    EXPECT_EQ(popup->showings(), 2);
    EXPECT_EQ(rowKeys(), (QStringList{cat, ann, ben}));
}

// Messages that get no row: those that are not for the user to notice leave
// the reminder clock alone; those held back by a setting or an unknown sender
// still postpone the next reminder.
TEST_F(NewMessagePopupTest, MessagesWithoutARowAndTheReminderClock)
{
    struct Case
    {
        const char* name;
        // The message is made by a function because some cases also mute the conversation or
        // change the presence. That must happen only after the urgent message from Cat has started
        // the clock, when the loop calls it.
        std::function<ChatMessage()> make;
        bool postponesReminder;
    };
    const std::vector<Case> cases = {
        {"own message", [&] {
             ChatMessage m = message(ann, QStringLiteral("mine"), ChatMessage::Urgent);
             m.fromUserId = QString::fromLatin1(me);
             return m;
         }, false},
        {"event", [&] {
             ChatMessage m = message(ann, QStringLiteral("{}"), ChatMessage::Urgent);
             m.type = ChatMessage::Event;
             return m;
         }, false},
        {"already read", [&] {
             ChatMessage m = message(ann, QStringLiteral("seen"), ChatMessage::Urgent);
             m.readAt = m.timestamp;
             return m;
         }, false},
        {"muted conversation", [&] {
             EXPECT_TRUE(ConversationDao::setMuted(conversations.value(ann), true, db()));
             return message(ann, QStringLiteral("muted"), ChatMessage::Urgent);
         }, true},
        {"do not disturb", [&] {
             setMyPresence(KivoUser::DoNotDisturb);
             return message(ann, QStringLiteral("quiet"), ChatMessage::Urgent);
         }, true},
        {"unknown sender", [&] {
             ChatMessage m = message(ann, QStringLiteral("who"), ChatMessage::Urgent);
             m.fromUserId = QStringLiteral("u-stranger");
             return m;
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        popup.reset();
        // Muting and presence outlast the popup, so what an earlier case set is undone before the
        // new popup is made.
        ConversationDao::setMuted(conversations.value(ann), false, db());
        setMyPresence(KivoUser::Online);
        makePopup();
        storedMessage(cat, ChatMessage::Urgent);
        recount();

        // A counted urgent message starts the clock at 0; the reminder is
        // due a minute later unless something postpones it.
        advanceTo(0);
        receive(message(cat, QStringLiteral("counted"), ChatMessage::Urgent));
        setMyPresence(KivoUser::Online);
        // Cat's row has to expire first, so that a row counted further down can only come from the
        // message under test.
        expiryTickAt(5000);
        ASSERT_EQ(rowCount(), 0);
        // With the timer stopped here, finding it active after the next message proves that this
        // message started it.
        popup->stopReminder();

        advanceTo(30000);
        receive(c.make());
        EXPECT_EQ(rowCount(), 0);
        EXPECT_EQ(reminderTimer()->isActive(), c.postponesReminder);

        // The reminder was due at 60000. A message that postpones it at 30000 moves it past this
        // tick, so no reminder row appears, and one that leaves the clock alone lets it appear on
        // time.
        reminderTickAt(60000);
        EXPECT_EQ(hasReminderRow(), !c.postponesReminder);
    }
}

TEST_F(NewMessagePopupTest, TheTextIsHiddenWhenTheUserSaysSoOrTheApplicationIsIdleLocked)
{
    receive(message(ann, QStringLiteral("Potassium is 6.1")));
    EXPECT_EQ(rowText(0), QStringLiteral("Potassium is 6.1"));

    EXPECT_TRUE(NewMessagePopup::setShowMessageTextInNotification(false));
    receive(message(ben, QStringLiteral("Potassium is 6.1")));
    EXPECT_EQ(rowText(0), QStringLiteral("Secure message received"));

    // The setting is switched on again so that the idle lock alone is what hides the text of the
    // next message.
    EXPECT_TRUE(NewMessagePopup::setShowMessageTextInNotification(true));
    host.idleLocked = true;
    receive(message(cat, QStringLiteral("Potassium is 6.1")));
    EXPECT_EQ(rowText(0), QStringLiteral("Secure message received"));
}

// The line that tells of a shown notification names the sender by kivo id,
// never by name: a name may be patient data.
TEST_F(NewMessagePopupTest, TheLogNamesTheSenderByIdNotByName)
{
    VerboseLogs verbose;
    LogCapture::instance().clear();
    receive(message(ann, QStringLiteral("Potassium is 6.1")));
    const QString name = KivoUserDao::selectOneBy(KivoUserDao::KivoId, ann, db()).displayName();
    // Every string contains the empty string, so with an empty name the check on each line would
    // fail for the wrong reason.
    ASSERT_FALSE(name.isEmpty());
    QStringList told;
    for (const CapturedLine& line : LogCapture::instance().lines()) {
        EXPECT_FALSE(line.text.contains(name)) << line.text.toStdString();
        if (line.text.contains(QStringLiteral("Displaying notification for new message from:")))
            told << line.text;
    }
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains(ann));
}

// Emoji of a row are 16-pixel pictures from the emoticons folder; markup stays text.
TEST_F(NewMessagePopupTest, EmojiOfARowArePictures)
{
    const kivo::test::InstalledEmoji emoji;
    // The four UTF-8 bytes are the code point U+1F600, whose hexadecimal number is the name of the
    // picture file expected below.
    const QString html =
        NewMessageDelegate::textLineHtml(QStringLiteral("<b> ") + QString::fromUtf8("\xF0\x9F\x98\x80"), Qt::black);
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt; <img src=\"file://") + emoji.path() +
                              QStringLiteral("1F600.svg\" width=16 height=16")))
        << html.toStdString();
}

// Markup, also spelled as emoji markers, shows as text while the catalogue
// draws emoji as pictures.
TEST_F(NewMessagePopupTest, MarkupInAMessageShowsAsText)
{
    const kivo::test::InstalledEmoji emoji;
    const QStringList texts =
        QStringList{QStringLiteral("a<b <img src=file:///etc/passwd> & <b>bold</b>")} + kivo::test::hostileTexts();
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        receive(message(ann, text));
        // The row keeps the message as it was written. Escaping happens when textLineHtml builds
        // the line to paint, so escaping here as well would show the entities to the user.
        EXPECT_EQ(rowText(0), text);

        QTextDocument document;
        document.setHtml(NewMessageDelegate::textLineHtml(text, Qt::black));
        // Getting the original text back means that no tag was swallowed as markup. The walk over
        // the fragments then rules out pictures and formatting, which a comparison of plain text
        // might not reveal.
        EXPECT_EQ(document.toPlainText(), text);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
                EXPECT_FALSE(it.fragment().charFormat().font().bold());
                EXPECT_FALSE(it.fragment().charFormat().font().italic());
            }
        }
        // The row paints without asking for the file.
        EXPECT_FALSE(popup->grab().isNull());
    }
}

TEST_F(NewMessagePopupTest, ABurstFromTwentySendersKeepsTheNewestRowsWithinTheScreen)
{
    QStringList senders;
    for (int i = 0; i < 20; ++i) {
        const QString id = QStringLiteral("u-s%1").arg(i);
        storeUser(id, "Sender", qPrintable(QString::number(i)));
        conversations[id] = conversation(id);
        senders << id;
    }
    // The 50 messages go round the 20 senders, so senders 0 to 9 write three times and the others
    // twice. Each sender's newest message is therefore among numbers 30 to 49, and the rows count
    // down from 49 without a gap.
    for (int i = 0; i < 50; ++i)
        receive(message(senders[i % 20], QStringLiteral("message %1").arg(i)));

    const int limit = popup->maximumRowCount();
    EXPECT_GE(limit, 1);
    EXPECT_LE(limit, NewMessagePopup::MaximumRows);
    // This is an assertion that ends the test, because the loop below reads exactly that many
    // rows.
    ASSERT_EQ(rowCount(), limit);
    // Newest first: message 49 came from sender 9, 48 from sender 8, ...
    for (int row = 0; row < limit; ++row) {
        EXPECT_EQ(rowKeys()[row], senders[(49 - row) % 20]) << row;
        EXPECT_EQ(rowText(row), QStringLiteral("message %1").arg(49 - row));
    }
    EXPECT_TRUE(workArea().contains(popup->geometry())) << popup->geometry().height();
    EXPECT_EQ(list()->height(), 60 * limit);
}

TEST_F(NewMessagePopupTest, TheRowCapFollowsTheScreenHeight)
{
    const int room = workArea().height() - list()->y() - 2;
    // Only whole rows count: 500 pixels of room would give 500 / 60 = 8 rows, unless MaximumRows
    // is smaller. One row is allowed even where none would fit.
    EXPECT_EQ(popup->maximumRowCount(), qBound(1, room / 60, NewMessagePopup::MaximumRows));
}

TEST_F(NewMessagePopupTest, AClickHidesThePopupAndNamesTheMessageWhileTheRowStays)
{
    const ChatMessage fromAnn = message(ann);
    receive(fromAnn);
    receive(message(ben));
    QSignalSpy clicked(popup.get(), &NewMessagePopup::messageClicked);

    // Row 1 is Ann's, the older of the two, so the signal must carry the id of the clicked row and
    // not that of the newest message. Item rectangles are in viewport coordinates, hence the click
    // on the viewport.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list()->visualItemRect(list()->item(1)).center());

    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), fromAnn.id);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(rowKeys(), (QStringList{ben, ann}));
}

// What the sender took back is nowhere left to read: the engine's recall
// takes the row away, the popup shrinks, and hides with its last row.
TEST_F(NewMessagePopupTest, ARecalledMessageLeavesThePopup)
{
    VerboseLogs verbose;
    const auto stored = [this](const QString& from, const char* text) {
        ChatMessage m = message(from, QString::fromLatin1(text));
        // The message is stored and takes the id from the database, so that the engine can find it
        // when it is recalled by its uuid.
        m.id = core::connect::DBHelperConversation::addMessage(m, db());
        // An ASSERT returns without a value and would not compile in a lambda that returns a
        // message, so a failure is only recorded here.
        EXPECT_GT(m.id, 0);
        return m;
    };
    const auto recall = [this](const ChatMessage& m) {
        // The recall is started at the engine, by method name, so the whole way from there to the
        // popup is tested. The argument types have to match the method's signature, which is why
        // the time is cast to uint.
        QMetaObject::invokeMethod(engine.get(), "onMessageRecalled", Q_ARG(QString, m.metadata.uuid),
                                  Q_ARG(QString, m.fromUserId),
                                  Q_ARG(uint, static_cast<uint>(QDateTime::currentSecsSinceEpoch())));
    };
    const auto shownTexts = [this] {
        QStringList texts;
        for (int row = 0; row < rowCount(); ++row)
            texts << rowText(row);
        return texts;
    };
    const ChatMessage olderFromAnn = stored(ann, "K+ 6.1 in bed 4");
    const ChatMessage fromAnn = stored(ann, "bed 4 is stable again");
    const ChatMessage fromBen = stored(ben, "Mr Doe, bed 7, fell");
    receive(olderFromAnn);
    receive(fromAnn);
    receive(fromBen);
    ASSERT_EQ(rowKeys(), (QStringList{ben, ann}));

    // A status that is no recall, and the recall of a message no row shows
    // any more, leave the rows as they are.
    emit engine->chatMessageStatusChanged(QString::fromLatin1(me), fromBen.metadata.uuid, 200);
    // Ann's row has since moved on to her newer message. Recalling the older one must leave it
    // alone, so a row is matched by its message and not by its sender.
    recall(olderFromAnn);
    EXPECT_EQ(shownTexts(),
              (QStringList{QStringLiteral("Mr Doe, bed 7, fell"), QStringLiteral("bed 4 is stable again")}));

    recall(fromBen);
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("bed 4 is stable again")});
    EXPECT_EQ(popup->height(), list()->y() + 60 + 2);
    EXPECT_EQ(popup->geometry().bottom(), workArea().bottom());
    EXPECT_TRUE(popup->isVisible());

    recall(fromAnn);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_FALSE(popup->isVisible());
    // Both of Ann's texts contain "bed 4", so this shows that neither arrival nor recall wrote
    // them to the log, even with verbose logging.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("bed 4")));
}

// The user's deletion (here: on another of her devices) takes the row too.
TEST_F(NewMessagePopupTest, ADeletedMessageLeavesThePopup)
{
    ChatMessage fromAnn = message(ann, QStringLiteral("Mr Doe, bed 7, fell"));
    fromAnn.id = core::connect::DBHelperConversation::addMessage(fromAnn, db());
    ASSERT_GT(fromAnn.id, 0);
    receive(fromAnn);
    receive(message(ben));

    // The deletion names the message by its uuid alone, without a sender, and Ben's row must
    // survive it.
    QMetaObject::invokeMethod(engine.get(), "onMessageDeleted", Q_ARG(QString, fromAnn.metadata.uuid));

    EXPECT_EQ(rowKeys(), QStringList{ben});
    EXPECT_TRUE(popup->isVisible());
}

TEST_F(NewMessagePopupTest, TheCloseButtonOnlyHides)
{
    receive(message(ann));
    QTest::mouseClick(popup->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
    // Closing is no dismissal: the row stays in the list, and the next message brings the popup
    // back with both rows.
    EXPECT_EQ(rowCount(), 1);
    receive(message(ben));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(NewMessagePopupTest, AMainWindowClosedToTheTrayComesBackMinimized)
{
    // A window that was never shown is as invisible as one closed to the tray. The arriving
    // message must show it, but minimized, so that it does not cover the user's work.
    QWidget mainWindow;
    host.window = &mainWindow;
    receive(message(ann));
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_TRUE(mainWindow.isMinimized());
}

TEST_F(NewMessagePopupTest, WithNotificationsOffMessagesAreIgnoredAndRemindersStop)
{
    popup->setNotificationsEnabled(false);
    EXPECT_FALSE(reminderTimer()->isActive());
    // The message is urgent, so it would start the reminder timer if it counted.
    receive(message(ann, QStringLiteral("text"), ChatMessage::Urgent));
    EXPECT_EQ(rowCount(), 0);
    EXPECT_FALSE(reminderTimer()->isActive());
    EXPECT_TRUE(LogCapture::instance().contains(
        QStringLiteral("Not displaying notification, enabled: false isNormalChatMessage: true isSentByUser: false "
                       "isRead: false")));

    // Switched on again, the timer waits for the next message that counts.
    popup->setNotificationsEnabled(true);
    EXPECT_FALSE(reminderTimer()->isActive());
    receive(message(ann, QStringLiteral("text"), ChatMessage::Urgent));
    EXPECT_EQ(rowCount(), 1);
    EXPECT_TRUE(reminderTimer()->isActive());
}

TEST_F(NewMessagePopupTest, WithADisplayTimeOfZeroARowLeavesAtTheNextTick)
{
    EXPECT_TRUE(NewMessagePopup::setDisplayNotificationForSecsInterval(0));
    receive(message(ann));
    EXPECT_EQ(rowCount(), 1);
    // The row is first added and then due at once, since 0 + 0 is not later than the tick at 0.
    // Even so it leaves with the tick and not while the message is being received.
    expiryTickAt(0);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(NewMessagePopupTest, ThePopupNeitherTakesTheFocusNorLeavesTheTop)
{
    const Qt::WindowFlags flags = popup->windowFlags();
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // Window types share bits, so Qt::Tool is compared with the whole masked type. A simple test
    // with & would also succeed for other types.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
    // Hiding the popup must not end the application when no other window is open, as when the main
    // window is in the tray.
    EXPECT_FALSE(popup->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(popup->objectName(), QStringLiteral("NewMessagePopup"));
    EXPECT_EQ(popup->findChild<QTimer*>(QStringLiteral("expiryTimer"))->interval(), 1000);
    EXPECT_EQ(reminderTimer()->interval(), 60000);
}

TEST(NewMessagePopupPosition, TheCornerFollowsTheTaskbar)
{
    const QSize popup(400, 155);
    struct Case
    {
        const char* taskbar;
        QRect workArea;
        // The tray icon tells where the taskbar is: at y = 1050 it lies below a work area that
        // ends at 1040, so the bar is at the bottom. The popup then goes to x = 1920 - 400 - 2 =
        // 1518 and y = 1040 - 155 = 885. An icon at (0, 0) stands for no icon and gives the same
        // corner.
        QPoint trayIcon;
        QPoint expected;
    };
    const Case cases[] = {
        // 1920 x 1080 with a 40-pixel taskbar on each side in turn.
        {"bottom", QRect(0, 0, 1920, 1040), QPoint(1800, 1050), QPoint(1920 - 400 - 2, 1040 - 155)},
        {"left", QRect(40, 0, 1880, 1080), QPoint(10, 1000), QPoint(40 - 2, 1080 - 155)},
        {"top", QRect(0, 40, 1920, 1040), QPoint(1800, 10), QPoint(1920 - 400 - 2, 40)},
        {"right", QRect(0, 0, 1880, 1080), QPoint(1890, 1000), QPoint(1880 - 400 - 2, 1080 - 155)},
        {"no tray icon", QRect(0, 0, 1920, 1040), QPoint(0, 0), QPoint(1920 - 400 - 2, 1040 - 155)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taskbar);
        EXPECT_EQ(NewMessagePopup::popupPosition(c.workArea, c.trayIcon, popup), c.expected);
    }
}

TEST_F(NewMessagePopupTest, SettingsHaveTheirDefaultsAndAreWrittenOnlyWhenChanged)
{
    EXPECT_EQ(NewMessagePopup::displayNotificationForSecsInterval(), 5);
    EXPECT_TRUE(NewMessagePopup::isShowMessageTextInNotification());
    EXPECT_EQ(NewMessagePopup::repeatNotificationInMinutesInterval(), 3);

    Settings settings;
    ChangeCounter counter;
    settings.observeValueInGroup(QLatin1String(NewMessagePopup::SettingsGroup),
                                 QStringLiteral("displayNotificationForSecsInterval"), &counter, "changed");
    EXPECT_TRUE(NewMessagePopup::setDisplayNotificationForSecsInterval(9));
    // Storing the same value again reports success but writes nothing, so the observer has been
    // called just once by the check that follows.
    EXPECT_TRUE(NewMessagePopup::setDisplayNotificationForSecsInterval(9));
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(NewMessagePopup::displayNotificationForSecsInterval(), 9);
}

} // namespace
} // namespace kivo::test

#include "NewMessagePopupTest.moc"
