// The date field: one reading rule for typed and given texts, the orange
// state, the stored date and its signal, the limits, the calendar's Escape
// and where the calendar opens near the screen's edges.
#include "widget/DateEdit.h"
#include "widget/CalendarPopup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace kivo::test {
namespace {

// Both strings are compared with styleSheet() character by character, so even a change of spacing
// in the field's style fails the tests.
const QString invalidStyle = QStringLiteral("DateEdit { background-color: #F58025; }");
const QString plainStyle = QStringLiteral("DateEdit { background-color: white; }");

// A date field beside another field, in an active window, so the focus can
// leave the date field.
struct FocusWindow
{
    FocusWindow() : field(new DateEdit(&window)), other(new QLineEdit(&window))
    {
        other->move(0, 40);
        window.show();
        // ASSERT macros cannot be used in a constructor, so the result is kept for each test to
        // assert before it relies on focus changes.
        active = QTest::qWaitForWindowActive(&window);
    }

    // Declared before the fields because members are initialised in declaration order and both
    // take this window as parent. The window then deletes them.
    QWidget window;
    DateEdit* field;
    QLineEdit* other;
    bool active = false;
};

// One text and the date it should read as. A null date stands for blank as well as unreadable
// text; the test tells the two apart by trimming the text.
struct Reading
{
    const char* text;
    QDate date;
};

TEST(DateEditTest, TypedAndGivenTextsReadTheSame)
{
    FocusWindow w;
    ASSERT_TRUE(w.active);
    DateEdit* typed = w.field;
    QLineEdit* other = w.other;

    const Reading readings[] = {
        {"1/2/2020", QDate(2020, 1, 2)},
        {"1-2-2020", QDate(2020, 1, 2)},
        {" 12/31/1999 ", QDate(1999, 12, 31)},
        {"01/02/2020", QDate(2020, 1, 2)},
        {"12-31-1999", QDate(1999, 12, 31)},
        {"2/30/2020", QDate()},
        {"2020-01-02", QDate()},
        {"1/2/20", QDate()},
        {"tomorrow", QDate()},
        {"", QDate()},
        {"   ", QDate()},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.text);
        const QString text = QLatin1String(reading.text);
        EXPECT_EQ(DateEdit::parse(text, QStringLiteral("M/d/yyyy")), reading.date);

        // Typed, then read back when the field is left.
        typed->setFocus();
        // The same field serves every row, so the text of the previous row has to go before
        // typing.
        typed->clear();
        QTest::keyClicks(typed, text);
        EXPECT_EQ(typed->date(), reading.date);
        other->setFocus();
        // date() follows the text at once, but the stored date catches up only when the focus
        // leaves.
        EXPECT_EQ(typed->storedDate(), reading.date);
        // Blank is not an error: "   " trims to nothing and stays unmarked, while "2/30/2020" has
        // the right form but names no real day and is marked.
        EXPECT_EQ(typed->isMarkedInvalid(), !text.trimmed().isEmpty() && !reading.date.isValid());

        // Given by code.
        DateEdit given;
        // The spy has to be connected before setText() to catch its signal. A new field holds a
        // null date, so blank or unreadable text changes nothing and the count stays 0.
        QSignalSpy changed(&given, &DateEdit::dateChanged);
        given.setText(text);
        EXPECT_EQ(given.date(), reading.date);
        EXPECT_EQ(given.storedDate(), reading.date);
        const bool blank = text.trimmed().isEmpty();
        EXPECT_EQ(given.isMarkedInvalid(), !blank && !reading.date.isValid());
        EXPECT_EQ(given.styleSheet(), given.isMarkedInvalid() ? invalidStyle : plainStyle);
        EXPECT_EQ(given.isEmpty(), blank);
        EXPECT_EQ(given.isValidOrEmpty(), blank || reading.date.isValid());
        EXPECT_EQ(changed.count(), reading.date.isValid() ? 1 : 0);
    }
}

TEST(DateEditTest, UnreadableTextTurnsOrangeOnLeavingAndPlainWhileEditing)
{
    FocusWindow w;
    ASSERT_TRUE(w.active);
    DateEdit* field = w.field;
    QLineEdit* other = w.other;
    QSignalSpy changed(field, &DateEdit::dateChanged);

    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("13/45/2020"));
    EXPECT_FALSE(field->isMarkedInvalid()); // typing alone colours nothing
    other->setFocus();
    EXPECT_TRUE(field->isMarkedInvalid());
    EXPECT_EQ(field->styleSheet(), invalidStyle);
    EXPECT_EQ(changed.count(), 0); // null stays null

    field->setFocus();
    // Coming back removes the mark although the text is still the unreadable one.
    EXPECT_FALSE(field->isMarkedInvalid());
    // With everything selected, the first key replaces the old text instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("3/4/2021"));
    other->setFocus();
    EXPECT_FALSE(field->isMarkedInvalid());
    // Asserted, because the next line reads the first signal and needs it to exist.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toDate(), QDate(2021, 3, 4));
}

TEST(DateEditTest, SetDateWritesTheTextAndAnnouncesOnlyChanges)
{
    DateEdit field;
    // A child widget counts as visible only while its parent is shown, and the clear button's
    // visibility is checked below.
    field.show();
    QSignalSpy changed(&field, &DateEdit::dateChanged);
    // The clear button is found as the second tool button among the children, so adding or
    // reordering buttons in the field can shift this index.
    auto* clearButton = field.findChildren<QToolButton*>().at(1);

    field.setDate(QDate(2024, 7, 4));
    field.setDate(QDate(2024, 7, 4));
    EXPECT_EQ(field.text(), QStringLiteral("7/4/2024"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(clearButton->isVisible());

    field.setDate(QDate());
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_FALSE(clearButton->isVisible());
    // Going from a date to null counts as a change, so this is the second signal; the repeated
    // July date gave none.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(field.placeholderText(), QStringLiteral("m/d/yyyy"));
}

TEST(DateEditTest, ClearButtonLeavesTheStoredDateUntilTheFieldIsLeft)
{
    FocusWindow w;
    ASSERT_TRUE(w.active);
    DateEdit* field = w.field;
    QLineEdit* other = w.other;
    field->setText(QStringLiteral("5/6/2022"));
    // Connected after the text is set, so the signal for 5/6/2022 is not counted.
    QSignalSpy changed(field, &DateEdit::dateChanged);

    field->setFocus();
    QTest::mouseClick(field->findChildren<QToolButton*>().at(1), Qt::LeftButton);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->storedDate(), QDate(2022, 5, 6));
    EXPECT_EQ(changed.count(), 0);

    other->setFocus();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toDate(), QDate());
}

TEST(DateEditTest, LimitsMoveTheStoredDateSilently)
{
    DateEdit field;
    field.setText(QStringLiteral("1/10/2020"));
    QSignalSpy changed(&field, &DateEdit::dateChanged);

    field.setMinimumDate(QDate(2020, 2, 1));
    // The minimum lifts the stored date from January 10 to February 1, but the text keeps January
    // 10, which is why the field is then out of range.
    EXPECT_EQ(field.storedDate(), QDate(2020, 2, 1));
    EXPECT_EQ(field.text(), QStringLiteral("1/10/2020"));
    EXPECT_FALSE(field.isValidInRange());

    // This maximum lies before the minimum of February 1. The stored date follows the limit set
    // last, giving January 15.
    field.setMaximumDate(QDate(2020, 1, 15));
    EXPECT_EQ(field.storedDate(), QDate(2020, 1, 15));
    EXPECT_EQ(changed.count(), 0);

    // A null date lifts the lower limit. The text's January 10 is then in range again, as the
    // maximum of January 15 still holds.
    field.setMinimumDate(QDate());
    EXPECT_TRUE(field.isValidInRange());
    EXPECT_EQ(field.calendarWidget()->maximumDate(), QDate(2020, 1, 15));
}

TEST(DateEditTest, EscapeInTheCalendarRestoresTheDateItOpenedWith)
{
    DateEdit field;
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    // Set before the calendar opens, as this is the date Escape has to bring back.
    field.setDate(QDate(2023, 6, 10));

    field.showPopupCalendar();
    CalendarPopup* popup = field.calendarPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), QStringLiteral("qt_datetimedit_calendar"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    field.calendarWidget()->setSelectedDate(QDate(2023, 6, 20));
    EXPECT_EQ(field.date(), QDate(2023, 6, 20)); // every selection reaches the field at once

    QTest::keyClick(field.calendarWidget(), Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(field.date(), QDate(2023, 6, 10));
    EXPECT_EQ(field.storedDate(), QDate(2023, 6, 10));

    // Closing another way keeps the last selection.
    field.showPopupCalendar();
    field.calendarWidget()->setSelectedDate(QDate(2023, 6, 21));
    popup->close();
    EXPECT_EQ(field.date(), QDate(2023, 6, 21));
}

TEST(DateEditTest, ClickedDayClosesTheCalendarWithThatDate)
{
    DateEdit field;
    field.show();
    field.showPopupCalendar();
    CalendarPopup* popup = field.calendarPopup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    // The signal is emitted directly, so no day cell has to be found and clicked; the date the
    // field takes is the signal's argument.
    emit field.calendarWidget()->clicked(QDate(2021, 2, 3));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(field.text(), QStringLiteral("2/3/2021"));
}

TEST(DateEditTest, SuggestedDateShowsInTheCalendarOfAnEmptyField)
{
    DateEdit field;
    // Called before the suggestion is set, so the suggestion has to show even in a calendar
    // fetched earlier.
    field.calendarWidget();
    field.setSuggestedDate(QDate(1980, 5, 17));
    field.showPopupCalendar();
    EXPECT_EQ(field.calendarWidget()->selectedDate(), QDate(1980, 5, 17));
    // The suggestion only steers the calendar and is not written into the field.
    EXPECT_TRUE(field.text().isEmpty());
    field.calendarPopup()->close();
}

// One case for popupPosition(). The calendar's top goes at below, or its bottom at above when
// there is no room: 670 - 200 gives 470. From right to left, x is the calendar's right side: 600 -
// 250 gives 350.
struct Placement
{
    const char* what;
    QPoint below;
    QPoint above;
    bool rightToLeft;
    QPoint expected;
};

TEST(DateEditTest, CalendarStaysOnTheScreen)
{
    // The right() of this area is 999, not 1000, so the furthest left edge for a width of 250 is
    // 749. From right to left at x 100, 100 - 250 would be -150 and is held at 0.
    const QRect area(0, 0, 1000, 800);
    const QSize size(250, 200);
    const Placement placements[] = {
        {"room below", {100, 300}, {100, 270}, false, {100, 300}},
        {"near the bottom: above", {100, 700}, {100, 670}, false, {100, 470}},
        {"near the right: shifted left", {900, 300}, {900, 270}, false, {749, 300}},
        {"left of the screen", {-40, 300}, {-40, 270}, false, {0, 300}},
        {"right to left", {600, 300}, {600, 270}, true, {350, 300}},
        {"right to left at the left edge", {100, 300}, {100, 270}, true, {0, 300}},
        {"field above the screen", {100, -100}, {100, -130}, false, {100, 0}},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(DateEdit::popupPosition(p.below, p.above, size, area, p.rightToLeft), p.expected);
    }
}

} // namespace
} // namespace kivo::test
