/*
 * Checks the calendar's navigation bar, its Today button and the painting of single day cells. The
 * first two tests work on a real calendar, looking up Qt's own child widgets by object name and
 * clicking the button. The painting test needs no visible window: a subclass draws one date into
 * an image, and the test reads colours at chosen pixels. Those positions are tied to a cell of 40
 * by 40 pixels.
 */
#include "ui/mainwindow/roster/OnCallCalendarWidget.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QToolButton>

namespace {

// Paints single cells as the calendar's view would.
class CellPainter : public OnCallCalendarWidget
{
public:
    // paintCell() is protected, hence the subclass. The image starts out white, so any other
    // colour in it was painted by the calendar.
    QImage cell(const QDate& date, const QSize& size = QSize(40, 40)) const
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintCell(&painter, QRect(QPoint(0, 0), size), date);
        return image;
    }
};

TEST(OnCallCalendarWidgetTest, TheNavigationBarEndsWithPreviousMonthTodayAndNextMonth)
{
    OnCallCalendarWidget calendar;
    QToolButton* today = calendar.todayButton();
    ASSERT_NE(today, nullptr);
    EXPECT_EQ(today->text(), QStringLiteral("Today"));
    EXPECT_EQ(today->focusPolicy(), Qt::NoFocus);
    auto* bar = calendar.findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
    auto* layout = qobject_cast<QHBoxLayout*>(bar->layout());
    ASSERT_NE(layout, nullptr);
    QStringList order;
    for (int i = 0; i < layout->count(); ++i) {
        // Layout items that are not widgets, such as spacers, return null here and are left out,
        // so the order below is that of the widgets alone.
        if (QWidget* widget = layout->itemAt(i)->widget())
            order << widget->objectName();
    }
    const int previous = order.indexOf(QStringLiteral("qt_calendar_prevmonth"));
    // indexOf() gives -1 for a missing name; stopping here prints the names found instead of
    // comparing a meaningless slice.
    ASSERT_GE(previous, 0) << order.join(' ').toStdString();
    EXPECT_EQ(order.mid(previous, 3), (QStringList{QStringLiteral("qt_calendar_prevmonth"),
                                                   QStringLiteral("todayButton"),
                                                   QStringLiteral("qt_calendar_nextmonth")}))
        << order.join(' ').toStdString();
    EXPECT_EQ(order.last(), QStringLiteral("qt_calendar_nextmonth"));
}

TEST(OnCallCalendarWidgetTest, TodayOnAnotherMonthSelectsTodayAndShowsItsMonth)
{
    OnCallCalendarWidget calendar;
    // Five months back is never the current month, so the month check would fail if the click did
    // nothing. The year differs only from January to May.
    const QDate elsewhere = QDate::currentDate().addMonths(-5);
    calendar.setSelectedDate(elsewhere);
    calendar.setCurrentPage(elsewhere.year(), elsewhere.month());
    ASSERT_NE(calendar.todayButton(), nullptr);
    QTest::mouseClick(calendar.todayButton(), Qt::LeftButton);
    EXPECT_EQ(calendar.selectedDate(), QDate::currentDate());
    EXPECT_EQ(calendar.monthShown(), QDate::currentDate().month());
    EXPECT_EQ(calendar.yearShown(), QDate::currentDate().year());
}

TEST(OnCallCalendarWidgetTest, MarkedDaysGetADotGreyBesideTheNumberAndWhiteOnTheSelectedDisc)
{
    const QDate selected(2024, 3, 14);
    const QDate other(2024, 3, 15);
    CellPainter calendar;
    calendar.setSelectedDate(selected);
    calendar.setMarkers({selected, other});
    // The dot's middle: the cell's horizontal middle, 5 to 6 pixels above its bottom.
    const QPoint dot(19, 39 - 6);

    const QImage plain = calendar.cell(other);
    EXPECT_EQ(plain.pixelColor(dot), QColor(Qt::gray));
    // The 16th has no marker and serves as the control: the same pixel keeps the white background.
    EXPECT_EQ(calendar.cell(QDate(2024, 3, 16)).pixelColor(dot), QColor(Qt::white));

    const QImage disc = calendar.cell(selected);
    EXPECT_EQ(disc.pixelColor(dot), QColor(Qt::white));
    // Inside the disc, clear of the number: the selection blue.
    EXPECT_EQ(disc.pixelColor(QPoint(4, 20)), QColor(0x00, 0x74, 0xA7));
    // The white number sits on the disc.
    bool whiteNumber = false;
    // The glyph's exact pixels depend on the font, so a box in the middle of the disc is searched.
    // It ends at y = 27, above the dot at y = 33, so the white dot cannot be taken for the number.
    for (int x = 12; x < 28 && !whiteNumber; ++x)
        for (int y = 10; y < 28 && !whiteNumber; ++y)
            whiteNumber = disc.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(whiteNumber);
}

} // namespace
