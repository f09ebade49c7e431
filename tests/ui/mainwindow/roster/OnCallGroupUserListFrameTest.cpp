// The on-call member list on a migrated database holding the members, with
// the clock set by each test.
#include "DaoTest.h"
#include "LogCapture.h"
#include "OnCallFixture.h"

#include "ui/mainwindow/roster/OnCallCalendarWidget.h"
#include "ui/mainwindow/roster/OnCallItemDelegate.h"
#include "widget/AvatarWidget.h"
#include "widget/KivoPopupFrame.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace kivo::test {
namespace {

// Each test starts with the fixture's people and group saved and a frame that has the group but is
// not yet shown. The frame takes the current time from `clock`, so a test sets both the date shown
// and the time of day.
class OnCallGroupUserListFrameTest : public DaoTest
{
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        // The cache is not part of the fixture object and outlasts a test, so groups left by an
        // earlier one could otherwise be served here.
        OnCallGroupsDao::clearCache();
        ASSERT_TRUE(storeOnCallPeople(db()));
        // onCallGroups() returns an empty list when the JSON does not parse; this reports it here
        // rather than as missing rows in every test.
        ASSERT_FALSE(onCallGroups().isEmpty());
        ASSERT_TRUE(OnCallGroupsDao::save(onCallGroups(), db()));
        frame = std::make_unique<OnCallGroupUserListFrame>();
        // The lambda reads the member at each call, so assigning `clock` is enough to move the
        // time. It captures the fixture, which must therefore outlive the frame.
        frame->setClock([this] { return clock; });
        frame->resize(380, 720);
        frame->setGroup(onCallGroup());
        // Drops what the setup logged, so that log checks see only what the test itself causes.
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        // The frame goes before the cache and the database, so its running refresh timer cannot
        // fire once they are gone.
        frame.reset();
        OnCallGroupsDao::clearCache();
        DaoTest::TearDown();
    }

    // Shows the date with the clock at `now`.
    void showDate(const QDate& date, const QDateTime& now)
    {
        // The clock must be set before the date is selected, because the order and today's marker
        // depend on it. Selecting the same date again still refreshes the list, which several
        // tests rely on to move only the time.
        clock = now;
        if (!frame->isVisible()) {
            frame->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        }
        frame->setSelectedDate(date);
    }

    QListWidget* list() const { return frame->findChild<QListWidget*>(QStringLiteral("listWidget")); }

    // The centre of a row's "Notes" button, and a point of the row away from it.
    QPoint notesButtonOf(int row) const
    {
        // The delegate itself is asked for the button's place, so the click follows its layout and
        // the list's font.
        const QRect item = list()->visualItemRect(list()->item(row));
        return OnCallGroupUserListFrame::OnCallItemDelegate::notesButtonRect(item, list()->font()).center();
    }
    QPoint nameOf(int row) const { return list()->visualItemRect(list()->item(row)).topLeft() + QPoint(150, 15); }

    // Popups are top-level windows of their own. Hidden ones can still be in the list, so only a
    // visible one counts; null means that none is open.
    static KivoPopupFrame* shownPopup()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* popup = qobject_cast<KivoPopupFrame*>(top); popup && popup->isVisible())
                return popup;
        }
        return nullptr;
    }

    QDateTime clock = at(2024, 3, 13, 12); // a Wednesday
    std::unique_ptr<OnCallGroupUserListFrame> frame;
};

// Friday has the day duty and the start of the night, Saturday the night's end and the override,
// and Sunday nothing.
const QDate friday(2024, 3, 15);
const QDate saturday(2024, 3, 16);
const QDate sunday(2024, 3, 17);

TEST_F(OnCallGroupUserListFrameTest, TheFormAsBuilt)
{
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("On Call"));
    OnCallCalendarWidget* calendar = frame->calendar();
    EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Monday);
    EXPECT_EQ(calendar->minimumDate(), QDate(2010, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2099, 12, 31));
    EXPECT_FALSE(calendar->isGridVisible());
    EXPECT_EQ(calendar->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
    EXPECT_TRUE(calendar->isDateEditEnabled());
    EXPECT_TRUE(frame->findChild<QPushButton*>(QStringLiteral("dayNotesButton"))->isHidden());
    EXPECT_TRUE(list()->uniformItemSizes());
    // In milliseconds: the frame refreshes once a minute, repeatedly.
    EXPECT_EQ(frame->refreshTimer()->interval(), 60000);
    EXPECT_TRUE(frame->refreshTimer()->isActive());
    EXPECT_FALSE(frame->refreshTimer()->isSingleShot());
}

TEST_F(OnCallGroupUserListFrameTest, AnotherDateInStartOrderWhateverTheClockSays)
{
    showDate(friday, at(2024, 3, 13, 12));
    EXPECT_EQ(frame->findChild<QLabel*>(QStringLiteral("selectedDateLabel"))->text(),
              QStringLiteral(" OnCall on Fri, Mar 15, 2024"));
    // Equal hours: names without regard to case ("adams" before "Baker"), then the backup.
    const QStringList byStart{"u203", "u204", "u205", "u201", "u202"};
    // The JSON names u204 before u203, so this order shows that the primaries were sorted. The
    // night, from 20:00, follows the whole day shift with its backup.
    EXPECT_EQ(order(*frame), byStart);
    EXPECT_EQ(list()->count(), byStart.size());
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("u203"));

    // A Friday night a week later: the night duty runs at that hour, but the
    // date shown is not today, so nothing moves up and nothing is highlighted.
    showDate(friday, at(2024, 3, 22, 21));
    EXPECT_EQ(order(*frame), byStart);
    for (const auto& row : frame->rows())
        EXPECT_FALSE(frame->isOnCallNowOnShownDate(row)) << row.kivoId.toStdString();
}

TEST_F(OnCallGroupUserListFrameTest, AnOvernightDutyIsListedOnBothDaysAndFirstWhileOnCall)
{
    showDate(friday, at(2024, 3, 13, 12));
    ASSERT_NE(rowOf(*frame, "u201"), nullptr);
    // Three lines: start, end and role. A duty that ends on another day carries the week day on
    // both times (20:00 becomes "Fri 08:00p"); one within a single day has only a blank there, as
    // for u203 below.
    EXPECT_EQ(rowOf(*frame, "u201")->hoursText, QStringLiteral("Fri 08:00p\nSat 08:00a\nPrimary"));
    EXPECT_EQ(rowOf(*frame, "u202")->hoursText, QStringLiteral("Fri 08:00p\nSat 08:00a\nBackup"));
    EXPECT_EQ(rowOf(*frame, "u203")->hoursText, QStringLiteral(" 08:00a\n 06:00p\nPrimary"));

    // Saturday 07:00, today: the night is still on, ahead of the override's later duty.
    showDate(saturday, at(2024, 3, 16, 7));
    // The override replaces the whole Saturday day shift, so its usual backup u205 is missing
    // along with both primaries.
    EXPECT_EQ(order(*frame), (QStringList{"u201", "u202", "u206"}));
    // Qt counts days from Monday = 1, so Friday is 5 and Saturday 6.
    EXPECT_EQ(rowOf(*frame, "u201")->startDayOfWeek, 5);
    EXPECT_EQ(rowOf(*frame, "u201")->endDayOfWeek, 6);
    EXPECT_TRUE(frame->isOnCallNowOnShownDate(*rowOf(*frame, "u201")));
    EXPECT_FALSE(frame->isOnCallNowOnShownDate(*rowOf(*frame, "u206")));
    EXPECT_EQ(rowOf(*frame, "u206")->hoursText, QStringLiteral(" 10:00a\n 04:00p\nPrimary"));

    // Friday 21:00, today: the night has started and comes before the day's ended duty.
    showDate(friday, at(2024, 3, 15, 21));
    // By start time alone the day shift from 08:00 would lead; the members on call at 21:00 are
    // moved ahead of it.
    EXPECT_EQ(order(*frame), (QStringList{"u201", "u202", "u203", "u204", "u205"}));
}

TEST_F(OnCallGroupUserListFrameTest, OnCallNowByWeekDayAndTime)
{
    // isOnCallNow() is static and takes the row and the time, so rows with just these four fields
    // are enough, without frame or database.
    const auto shift = [](int startDay, int endDay, QTime start, QTime end) {
        OnCallGroupUserListFrame::OnCallRowData row;
        row.startDayOfWeek = startDay;
        row.endDayOfWeek = endDay;
        row.startTime = start;
        row.endTime = end;
        return row;
    };
    // Both ends count as on call: 20:00 and 08:00 are in, 19:59 and 08:01 are out. Thursday 21:00
    // fits the hours but not the day.
    const auto overnight = shift(5, 6, QTime(20, 0), QTime(8, 0));
    // An end of 00:00 on the start day means the midnight that closes that day. A plain comparison
    // with 00:00 would leave 23:30 out.
    const auto untilMidnight = shift(5, 5, QTime(8, 0), QTime(0, 0));
    // Monday 22:00 to Wednesday 06:00, and Saturday 18:00 over the week's end to Monday 07:00.
    const auto threeDays = shift(1, 3, QTime(22, 0), QTime(6, 0));
    // The end day 1 is smaller than the start day 6, so the range wraps past Sunday: Sunday 03:00
    // (day 7) is inside, Friday 20:00 (day 5) is not.
    const auto weekend = shift(6, 1, QTime(18, 0), QTime(7, 0));
    const struct
    {
        const OnCallGroupUserListFrame::OnCallRowData& row;
        QDateTime now;
        bool onCall;
    } cases[] = {
        {overnight, at(2024, 3, 15, 19, 59), false}, {overnight, at(2024, 3, 15, 20), true},
        {overnight, at(2024, 3, 16, 8), true},       {overnight, at(2024, 3, 16, 8, 1), false},
        {overnight, at(2024, 3, 14, 21), false},     {untilMidnight, at(2024, 3, 15, 23, 30), true},
        {untilMidnight, at(2024, 3, 15, 7, 59), false}, {untilMidnight, at(2024, 3, 16, 9), false},
        {untilMidnight, at(2024, 3, 15, 23, 59), true},
        // 2024-03-11 is a Monday.
        {threeDays, at(2024, 3, 11, 21, 59), false}, {threeDays, at(2024, 3, 11, 23), true},
        {threeDays, at(2024, 3, 12, 0, 0), true},    {threeDays, at(2024, 3, 12, 15), true},
        {threeDays, at(2024, 3, 13, 5), true},       {threeDays, at(2024, 3, 13, 7), false},
        {threeDays, at(2024, 3, 14, 12), false},     {weekend, at(2024, 3, 17, 3), true},
        {weekend, at(2024, 3, 18, 6, 59), true},     {weekend, at(2024, 3, 18, 8), false},
        {weekend, at(2024, 3, 15, 20), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OnCallGroupUserListFrame::isOnCallNow(c.row, c.now), c.onCall)
            << c.now.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(OnCallGroupUserListFrameTest, TodayWithEveryDutyOverPutsThePlaceholderOnTopAndLeavesTodayUnmarked)
{
    showDate(saturday, at(2024, 3, 16, 19));
    // At 19:00 the night (until 08:00) and the override (until 16:00) are both over. Ended duties
    // stay listed below the placeholder, in start order.
    EXPECT_EQ(order(*frame), (QStringList{"-", "u201", "u202", "u206"}));
    const auto& placeholder = frame->rows().first();
    EXPECT_EQ(placeholder.kivoId, QStringLiteral("no_one_oncall"));
    EXPECT_EQ(placeholder.displayName, QStringLiteral("No one is OnCall"));
    // The "24 hours" text appears only when the day has no duty at all, as on the Sunday in the
    // next test.
    EXPECT_TRUE(placeholder.hoursText.isEmpty());
    EXPECT_FALSE(frame->calendar()->hasMarkerForDate(saturday));
    // Friday's duties are over as well, but only today loses its marker for that; past days keep
    // theirs.
    EXPECT_TRUE(frame->calendar()->hasMarkerForDate(friday));
    EXPECT_TRUE(frame->calendar()->hasMarkerForDate(QDate(2024, 3, 23)));
}

TEST_F(OnCallGroupUserListFrameTest, ADayWithoutMembers)
{
    showDate(sunday, at(2024, 3, 17, 10));
    EXPECT_EQ(order(*frame), QStringList{"-"});
    EXPECT_EQ(frame->rows().first().hoursText, QStringLiteral("24 hours"));
    EXPECT_EQ(list()->count(), 1);

    // The same Sunday seen from Monday: the placeholder belongs to today only, so the list is now
    // empty.
    showDate(sunday, at(2024, 3, 18, 10));
    EXPECT_TRUE(frame->rows().isEmpty());
    EXPECT_EQ(list()->count(), 0);
}

TEST_F(OnCallGroupUserListFrameTest, AGroupThatIsNotStoredShowsOnlyThePlaceholderToday)
{
    // Friday 10:00 falls into the day shift of OC1, so an empty result here comes from the unknown
    // group and not from the time.
    frame->setGroup(onCallGroup(QStringLiteral("nowhere")));
    showDate(friday, at(2024, 3, 15, 10));
    EXPECT_EQ(order(*frame), QStringList{"-"});
    EXPECT_EQ(frame->rows().first().hoursText, QStringLiteral("24 hours"));
    EXPECT_TRUE(frame->calendar()->markers().isEmpty());
}

TEST_F(OnCallGroupUserListFrameTest, TheMonthsDaysWithSomebodyOnCallAreMarked)
{
    showDate(friday, at(2024, 3, 13, 12));
    // All five Fridays and five Saturdays of March. Days before the 13th, the clock's date, are
    // marked too.
    const QVector<QDate> march{{2024, 3, 1},  {2024, 3, 2},  {2024, 3, 8},  {2024, 3, 9},  {2024, 3, 15},
                               {2024, 3, 16}, {2024, 3, 22}, {2024, 3, 23}, {2024, 3, 29}, {2024, 3, 30}};
    EXPECT_EQ(frame->calendar()->markers(), march);

    // February 2024 has 29 days; the numbers past them give no date.
    frame->calendar()->setCurrentPage(2024, 2);
    // Turning the page is enough to compute the markers for the new month; no date is selected in
    // between.
    EXPECT_EQ(frame->calendar()->markers(),
              (QVector<QDate>{{2024, 2, 2},  {2024, 2, 3},  {2024, 2, 9},  {2024, 2, 10},
                              {2024, 2, 16}, {2024, 2, 17}, {2024, 2, 23}, {2024, 2, 24}}));
}

// The day's first shift is over at 19:00 but the night is still to come: today stays marked.
TEST_F(OnCallGroupUserListFrameTest, TodayStaysMarkedWhileALaterShiftIsToCome)
{
    showDate(friday, at(2024, 3, 15, 19));
    EXPECT_TRUE(frame->calendar()->hasMarkerForDate(friday));
    // 19:00 lies in the gap between the day shift's end at 18:00 and the night's start at 20:00.
    EXPECT_EQ(order(*frame).first(), QStringLiteral("-")) << "nobody is on call at 19:00";
    showDate(friday, at(2024, 3, 15, 23));
    EXPECT_TRUE(frame->calendar()->hasMarkerForDate(friday));
}

TEST_F(OnCallGroupUserListFrameTest, ADeletedMemberIsShownAndLogged)
{
    // Deleting changes only the status; the user row stays and the group still names u204, so the
    // duty must remain visible.
    sql(QStringLiteral("UPDATE kivo_user SET status = 'deleted' WHERE kivo_id = 'u204'"));
    showDate(friday, at(2024, 3, 13, 12));
    ASSERT_NE(rowOf(*frame, "u204"), nullptr);
    EXPECT_EQ(rowOf(*frame, "u204")->accountStatus, KivoUser::Deleted);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel, QStringLiteral("Showing deleted contact: ")));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("of OnCall group:")));
}

TEST_F(OnCallGroupUserListFrameTest, AMembersNotesButtonShowsTheNotesEscapedAndNoConversation)
{
    showDate(saturday, at(2024, 3, 16, 7));
    ASSERT_EQ(order(*frame).first(), QStringLiteral("u201"));
    EXPECT_TRUE(frame->rows().at(0).hasNotes);
    // Only u201 has an entry in the group's member notes; u202 in row 1 is the counterexample for
    // the clicks further down.
    EXPECT_FALSE(frame->rows().at(1).hasNotes);
    QSignalSpy clicked(frame.get(), &OnCallGroupUserListFrame::contactClicked);

    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, notesButtonOf(0));
    KivoPopupFrame* popup = shownPopup();
    ASSERT_NE(popup, nullptr);
    // A click on the button must open the notes only, without also reporting a click on the
    // contact.
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Notes"));
    EXPECT_TRUE(popup->testAttribute(Qt::WA_DeleteOnClose));
    auto* tile = popup->findChild<AvatarWidget*>();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->kivoId(), QStringLiteral("u201"));
    EXPECT_FALSE(tile->miniMode());
    auto* text = popup->findChild<QTextBrowser*>(QStringLiteral("notesTextBrowser"));
    ASSERT_NE(text, nullptr);
    // The script tag shows up as literal characters, so it was escaped before it reached the
    // browser. Each note ends with a line break, hence the last one.
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Pager first\n<script>alert(1)</script>\nNot on holidays\n"));
    EXPECT_FALSE(text->toHtml().contains(QStringLiteral("<script>")));
    popup->close();
    // The popup must be gone before the next clicks, or the final check that none is open could
    // find this one.
    ASSERT_TRUE(QTest::qWaitFor([] { return shownPopup() == nullptr; }, 5000));

    // The rest of the row opens a conversation; a row without notes has no button.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(0));
    // This is the place where the button would be. Without notes it counts as part of the row, so
    // the click is reported for u202.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, notesButtonOf(1));
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked.at(0), (QVariantList{QStringLiteral("u201"), false}));
    EXPECT_EQ(clicked.at(1), (QVariantList{QStringLiteral("u202"), false}));
    EXPECT_EQ(shownPopup(), nullptr);
}

TEST_F(OnCallGroupUserListFrameTest, ThePlaceholderIgnoresClicks)
{
    showDate(sunday, at(2024, 3, 17, 10));
    QSignalSpy clicked(frame.get(), &OnCallGroupUserListFrame::contactClicked);
    // Both places are tried, since the placeholder's id "no_one_oncall" must not be reported as a
    // contact from either.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(0));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, notesButtonOf(0));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(shownPopup(), nullptr);
}

// Day notes are the group's text, shown as text like a member's notes.
TEST_F(OnCallGroupUserListFrameTest, TheDaysNotesAreOfferedOnTheirDayAndShownAsText)
{
    auto* notesButton = frame->findChild<QPushButton*>(QStringLiteral("dayNotesButton"));
    showDate(friday, at(2024, 3, 13, 12));
    EXPECT_FALSE(notesButton->isVisible());
    EXPECT_TRUE(frame->dayNotes().isEmpty());

    // The clock still says Wednesday: the notes follow the date shown, not today.
    showDate(saturday, at(2024, 3, 13, 12));
    EXPECT_TRUE(notesButton->isVisible());
    EXPECT_EQ(frame->dayNotes(), QStringLiteral("Ward 3 closed <b>today</b> & tomorrow\nCall the desk"));
    QTest::mouseClick(notesButton, Qt::LeftButton);
    KivoPopupFrame* popup = shownPopup();
    ASSERT_NE(popup, nullptr);
    // Day notes belong to no single member, so the popup's avatar has no kivo id.
    EXPECT_TRUE(popup->findChild<AvatarWidget*>()->kivoId().isEmpty());
    const auto* text = popup->findChild<QTextBrowser*>(QStringLiteral("notesTextBrowser"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Ward 3 closed <b>today</b> & tomorrow\nCall the desk\n"));
    popup->close();
}

TEST_F(OnCallGroupUserListFrameTest, NotesHtmlEscapesAndKeepsLineBreaks)
{
    // Escaping has to come before line breaks turn into <br>, or those tags would be escaped as
    // well. A further <br> closes each note, so "d" becomes "d<br>".
    EXPECT_EQ(OnCallGroupUserListFrame::notesHtml({QStringLiteral("a & b\n<i>c</i>"), QStringLiteral("d")}),
              QStringLiteral("<html><head></head><body>a &amp; b<br>&lt;i&gt;c&lt;/i&gt;<br>d<br></body></html>"));
    EXPECT_EQ(OnCallGroupUserListFrame::notesHtml({}), QStringLiteral("<html><head></head><body></body></html>"));
}

TEST_F(OnCallGroupUserListFrameTest, EveryMinuteTheOrderFollowsTheClockWhileShown)
{
    showDate(saturday, at(2024, 3, 16, 7));
    ASSERT_EQ(order(*frame), (QStringList{"u201", "u202", "u206"}));

    // Shortens the minute to 10 ms so that the real timer drives the refresh without a long wait.
    frame->refreshTimer()->setInterval(10);
    // The night ended at 08:00 and the override starts at 10:00, so at 09:00 nobody is on call and
    // the placeholder moves to the top.
    clock = at(2024, 3, 16, 9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return order(*frame).first() == QStringLiteral("-"); }, 5000));
    clock = at(2024, 3, 16, 11);
    ASSERT_TRUE(QTest::qWaitFor([&] { return order(*frame).first() == QStringLiteral("u206"); }, 5000));
    // At 11:00 u206 is on call and passes the two whose earlier duty is over.
    EXPECT_EQ(order(*frame), (QStringList{"u206", "u201", "u202"}));

    // Hidden, it stays as it was.
    frame->hide();
    // At 19:00 a refresh would put the placeholder first, so an unchanged order shows that none
    // took place.
    clock = at(2024, 3, 16, 19);
    // Long enough for several timer periods of 10 ms. The direct resetModel() that follows must
    // leave a hidden frame unchanged too.
    QTest::qWait(50);
    frame->resetModel();
    EXPECT_EQ(order(*frame), (QStringList{"u206", "u201", "u202"}));
}

TEST_F(OnCallGroupUserListFrameTest, PresenceChangesInPlaceOtherChangesReload)
{
    showDate(friday, at(2024, 3, 13, 12));
    // The changed presence is never written to the database, so the row can only get it from the
    // user passed in.
    KivoUser away = KivoUserDao::selectContactListRow(QStringLiteral("u203"), db());
    away.presenceStatus = KivoUser::Away;
    away.presenceMessage = QStringLiteral("In theatre");
    frame->onUsersChanged({away}, 2);
    EXPECT_EQ(rowOf(*frame, "u203")->presenceText, QStringLiteral("In theatre"));
    EXPECT_EQ(rowOf(*frame, "u203")->presenceStatus, KivoUser::Away);
    // The update in place must keep the duty's own data, which a contact row does not carry.
    EXPECT_EQ(rowOf(*frame, "u203")->hoursText, QStringLiteral(" 08:00a\n 06:00p\nPrimary"));

    // Written to the database first, because this change makes the list reload from there.
    sql(QStringLiteral("UPDATE kivo_user SET last_name = 'Zimmer' WHERE kivo_id = 'u203'"));
    KivoUser renamed = KivoUserDao::selectContactListRow(QStringLiteral("u203"), db());
    frame->onUsersChanged({renamed}, 0);
    // "Zimmer" now sorts after "Baker", so the two primaries swap places; the reload sorts again
    // and does not just replace the name.
    EXPECT_EQ(order(*frame), (QStringList{"u204", "u203", "u205", "u201", "u202"}));
    EXPECT_TRUE(rowOf(*frame, "u203")->displayName.startsWith(QStringLiteral("Zimmer")));
}

} // namespace
} // namespace kivo::test
