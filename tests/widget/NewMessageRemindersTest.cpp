/*
 * Drives the popup's reminder check by hand and looks at the row, the sound and the log lines it
 * leaves. A test typically puts unread messages in the database and has the engine recount them,
 * lets a message reach the popup to start the interval, then calls the reminder tick at chosen
 * times. The database decides which priority reminds, while the number in the text comes from the
 * engine's count, so the two can differ until a recount. Times are absolute milliseconds on the
 * fixture's clock; no test waits for a real timer.
 */
#include "NotificationFixture.h"

#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

constexpr qint64 minute = 60000;
using core::connect::ChatMessage;

class NewMessageRemindersTest : public NewMessagePopupTest
{
protected:
    // Unread messages of these priorities in the database, counted by the
    // engine.
    void unread(std::initializer_list<int> priorities)
    {
        for (int priority : priorities)
            storedMessage(ann, priority);
        // Storing a row leaves the engine's count as it was; without this the reminder finds a
        // count of zero and shows nothing. Rows add up over calls: one message and then two more
        // make three.
        recount();
    }

    // An accepted message of the priority at `ms`, which starts the clock,
    // and its row gone again.
    void clockStartedAt(qint64 ms, int priority)
    {
        advanceTo(ms);
        // This message is not stored, so it starts the interval without adding to the unread
        // count. Its priority must have reminders enabled, or the clock does not start.
        receive(message(ben, QStringLiteral("starts the clock"), priority));
        expiryTickAt(ms + 5000);
        ASSERT_EQ(rowCount(), 0);
        player.calls.clear();
    }

    QString reminderText() const
    {
        // The reminder row is the one with an empty sender id. Without such a row the result is a
        // null string, so a text comparison fails instead of reading a missing item.
        for (int row = 0; row < rowCount(); ++row) {
            if (rowData(row, NewMessagePopup::KivoIdRole).toString().isEmpty())
                return rowText(row);
        }
        return QString();
    }
};

TEST_F(NewMessageRemindersTest, FyiAndNormalUnreadRemindAtTheNormalIntervalWithTheNormalSound)
{
    unread({ChatMessage::Fyi, ChatMessage::Normal});
    clockStartedAt(0, ChatMessage::Normal);

    reminderTickAt(4 * minute);
    EXPECT_FALSE(hasReminderRow());
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Remind interval for category normal not reached yet")));

    // 300000 - 5000 = 295000 ms, due by the five-second allowance; the tick at 240000 above was
    // too early.
    reminderTickAt(5 * minute - 5000);
    ASSERT_TRUE(hasReminderRow());
    EXPECT_EQ(reminderText(), QStringLiteral("You have 2 unread messages"));
    EXPECT_EQ(rowName(0), QStringLiteral("kivo"));
    EXPECT_EQ(rowData(0, NewMessagePopup::MessageIdRole).toInt(), 0);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(player.played(), QStringList{QStringLiteral(":/sounds/kivoChime_Medium.wav")});
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Reminder for category normal")));
}

// The five-second allowance: a tick a little early counts as the full minute.
TEST_F(NewMessageRemindersTest, AnUrgentReminderIsDueFromFiftyFiveSeconds)
{
    struct Case
    {
        qint64 at;
        bool due;
    };
    for (const Case& c : {Case{50000, false}, Case{54999, false}, Case{55000, true}}) {
        SCOPED_TRACE(c.at);
        // The old popup goes before the new one is built, so two never listen to the engine at
        // once. The database is kept over the cases: the third runs with three unread messages.
        popup.reset();
        makePopup();
        unread({ChatMessage::Urgent});
        clockStartedAt(0, ChatMessage::Urgent);
        reminderTickAt(c.at);
        EXPECT_EQ(hasReminderRow(), c.due);
        EXPECT_EQ(player.played(),
                  c.due ? QStringList{QStringLiteral(":/sounds/Urgent_Medium.wav")} : QStringList());
    }
}

TEST_F(NewMessageRemindersTest, TheTextCountsTheEnginesUnreadMessages)
{
    unread({ChatMessage::Urgent});
    clockStartedAt(0, ChatMessage::Urgent);
    reminderTickAt(minute);
    EXPECT_EQ(reminderText(), QStringLiteral("You have 1 unread message"));

    unread({ChatMessage::Urgent, ChatMessage::Normal});
    reminderTickAt(2 * minute);
    EXPECT_EQ(reminderText(), QStringLiteral("You have 3 unread messages"));
}

TEST_F(NewMessageRemindersTest, UrgentRemindersRepeatEveryMinuteInOneRow)
{
    unread({ChatMessage::Urgent});
    clockStartedAt(0, ChatMessage::Urgent);
    reminderTickAt(minute);
    ASSERT_TRUE(hasReminderRow());

    // A message that counts postpones the next reminder a full minute.
    advanceTo(minute + 1000);
    receive(message(cat, QStringLiteral("still here"), ChatMessage::Urgent));
    reminderTickAt(minute + 30000);
    // The message at 61000 moves the next due time to 61000 + 60000 - 5000 = 116000, so 115999
    // must stay silent. Counted from the reminder at 60000 it would have been due at 115000, so
    // this tick tells the two apart.
    reminderTickAt(2 * minute + 1000 - 5001);
    EXPECT_EQ(player.played().size(), 1);
    reminderTickAt(2 * minute + 1000 - 5000);

    EXPECT_EQ(rowKeys(), (QStringList{QString(), cat}));
    EXPECT_EQ(player.played(), (QStringList{QStringLiteral(":/sounds/Urgent_Medium.wav"),
                                            QStringLiteral(":/sounds/Urgent_Medium.wav")}));
}

TEST_F(NewMessageRemindersTest, AnEngineCountOfZeroShowsNothingAndLeavesTheClock)
{
    clockStartedAt(0, ChatMessage::Urgent);
    storedMessage(ann, ChatMessage::Urgent); // in the database, not yet counted
    reminderTickAt(minute);
    EXPECT_FALSE(hasReminderRow());
    EXPECT_TRUE(player.played().isEmpty());

    // The clock was not restarted: with the count in, the next check reminds.
    recount();
    // 61000 is one second after the last check, so a reminder here can come only from an interval
    // still counted from 0.
    reminderTickAt(minute + 1000);
    EXPECT_EQ(reminderText(), QStringLiteral("You have 1 unread message"));
}

TEST_F(NewMessageRemindersTest, NothingUnreadStopsTheTimerUntilTheNextMessage)
{
    ASSERT_TRUE(reminderTimer()->isActive());
    reminderTickAt(minute);
    EXPECT_FALSE(reminderTimer()->isActive());
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("No unread messages, stopping remind timer")));

    // This message is not stored, so its arrival alone restarts the timer.
    receive(message(ann, QStringLiteral("new"), ChatMessage::Normal));
    EXPECT_TRUE(reminderTimer()->isActive());
}

TEST_F(NewMessageRemindersTest, WithEveryPriorityOffNothingIsShownAndTheTimerRuns)
{
    for (int priority : {ChatMessage::Normal, ChatMessage::Fyi, ChatMessage::Asap, ChatMessage::Urgent})
        EXPECT_TRUE(NewMessagePopup::setRemindInterval(priority, -1));
    unread({ChatMessage::Fyi, ChatMessage::Urgent});
    advanceTo(0);
    receive(message(ben, QStringLiteral("no clock"), ChatMessage::Urgent));
    expiryTickAt(5000);
    // A priority without reminders does not start the clock either.
    EXPECT_EQ(rowCount(), 0);

    // An hour is past the longest default interval of five minutes, so the silence comes from the
    // -1 settings. The timer keeps running because unread messages exist, unlike with an empty
    // database.
    reminderTickAt(60 * minute);
    EXPECT_FALSE(hasReminderRow());
    EXPECT_TRUE(reminderTimer()->isActive());
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Priority 3 has reminder disabled")));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("No unread messages of category that has reminder enabled")));
}

TEST_F(NewMessageRemindersTest, TheMostPressingPriorityWithRemindersDecides)
{
    EXPECT_TRUE(NewMessagePopup::setRemindInterval(ChatMessage::Urgent, -1));
    unread({ChatMessage::Fyi, ChatMessage::Urgent, ChatMessage::Asap});
    // With Urgent off, Asap is next in rank and its three minutes apply, not Fyi's five: 120000 is
    // too early for 175000, 180000 is past it.
    clockStartedAt(0, ChatMessage::Asap);
    reminderTickAt(2 * minute);
    EXPECT_FALSE(hasReminderRow());
    reminderTickAt(3 * minute);
    EXPECT_TRUE(hasReminderRow());
    EXPECT_EQ(player.played(), QStringList{QStringLiteral(":/sounds/kivoChime_Medium.wav")});
}

TEST_F(NewMessageRemindersTest, InDoNotDisturbTheReminderShowsSilently)
{
    unread({ChatMessage::Urgent});
    clockStartedAt(0, ChatMessage::Urgent);
    setMyPresence(KivoUser::DoNotDisturb);
    reminderTickAt(minute);
    EXPECT_TRUE(hasReminderRow());
    EXPECT_TRUE(player.calls.isEmpty());
}

TEST_F(NewMessageRemindersTest, ClickingTheReminderRowNamesNoMessage)
{
    unread({ChatMessage::Urgent});
    clockStartedAt(0, ChatMessage::Urgent);
    reminderTickAt(minute);
    QSignalSpy clicked(popup.get(), &NewMessagePopup::messageClicked);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list()->visualItemRect(list()->item(0)).center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 0);
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(NewMessageRemindersTest, TheEndOfTheMessageDumpChecksAtOnce)
{
    unread({ChatMessage::Urgent});
    clockStartedAt(0, ChatMessage::Urgent);
    advanceTo(minute + 1000);
    // No reminder tick is called here; the signal itself has to lead to the check, at 61000, when
    // the minute is over.
    emit engine->messageDumpFinished(true);
    EXPECT_EQ(reminderText(), QStringLiteral("You have 1 unread message"));
}

TEST_F(NewMessageRemindersTest, WithoutAChatEngineTheTextHasNoCount)
{
    // The fixture's popup is replaced, and the engine's signal is not connected to the new one, so
    // the message below goes straight to the slot.
    popup = std::make_unique<NewMessagePopup>(nullptr, &host);
    popup->setClock([this] { return nowMs; });
    storedMessage(ann, ChatMessage::Urgent);
    advanceTo(0);
    popup->onChatMessagesReceived(message(ben, QStringLiteral("x"), ChatMessage::Urgent));
    reminderTickAt(minute);
    EXPECT_EQ(reminderText(), QStringLiteral("You have unread message(s)"));
}

TEST(NewMessageReminderSettings, IntervalsPerPriority)
{
    TempHome home;
    struct Case
    {
        int priority;
        const char* word;
        int defaultMinutes;
    };
    // The last case, 7, is none of the four priorities and falls back to the word and interval of
    // Normal.
    const Case cases[] = {{ChatMessage::Normal, "normal", 5}, {ChatMessage::Fyi, "fyi", 5},
                          {ChatMessage::Asap, "asap", 3},     {ChatMessage::Urgent, "urgent", 1},
                          {7, "normal", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        EXPECT_EQ(NewMessagePopup::priorityWord(c.priority), QLatin1String(c.word));
        EXPECT_EQ(NewMessagePopup::remindInterval(c.priority), c.defaultMinutes);
    }
    EXPECT_TRUE(NewMessagePopup::setRemindInterval(ChatMessage::Asap, 15));
    EXPECT_EQ(Settings::valueInGroup(QStringLiteral("NewMessagePopup"), QStringLiteral("remindInterval_asap")).toInt(),
              15);
    EXPECT_EQ(NewMessagePopup::remindInterval(ChatMessage::Asap), 15);
}

} // namespace
} // namespace kivo::test
