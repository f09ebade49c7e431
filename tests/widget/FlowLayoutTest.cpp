/*
 * Checks where a wrapping layout puts its items, how tall it reports itself and how many rows it
 * counts. The fixture feeds items of fixed hints straight into the layout and calls setGeometry or
 * doLayout by hand, so no window is shown and no event loop runs. setGeometry moves the widgets
 * and settles what rowCount returns, while doLayout with true and heightForWidth just measure.
 */
#include "widget/FlowLayout.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <QWidgetItem>

namespace kivo::test {
namespace {

// An item of a fixed size hint, as a chip is to the layout.
class FixedItem : public QWidgetItem
{
public:
    FixedItem(QWidget* widget, QSize hint) : QWidgetItem(widget), m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }
    // Widgets that were never shown count as hidden, and QWidgetItem then calls itself empty and
    // ignores setGeometry. Without this override the tests would find widgets that had not moved.
    bool isEmpty() const override { return false; }

private:
    QSize m_hint;
};

class FlowLayoutTest : public ::testing::Test
{
protected:
    // An item of that hint, its widget a child of the parent.
    QWidget* add(QSize hint)
    {
        auto* widget = new QWidget(&parent);
        layout.addItem(new FixedItem(widget, hint));
        return widget;
    }

    QWidget parent;
    FlowLayout layout{6, 6, 6}; // margins and both spacings 6
};

TEST_F(FlowLayoutTest, NoItemsTakeTheMarginsAndOneRow)
{
    int rows = 0;
    EXPECT_EQ(layout.doLayout(QRect(0, 0, 300, 0), true, &rows), 12);
    EXPECT_EQ(rows, 1);
    layout.setGeometry(QRect(0, 0, 300, 50));
    EXPECT_EQ(layout.rowCount(), 1);
}

TEST_F(FlowLayoutTest, ItemsWrapAndTheLastTakesTheRestOfItsRow)
{
    QWidget* first = add(QSize(100, 30));
    QWidget* second = add(QSize(100, 30));
    QWidget* third = add(QSize(100, 30));
    // Usable width 250: the rectangle is 262 wide with margins of 6.
    const QRect area(0, 0, 262, 200);
    // The third item would start at 6 + 100 + 6 + 100 + 6 = 218 and reach 318, beyond the usable
    // edge at 256, so it opens a second row at y = 6 + 30 + 6 = 42.
    layout.setGeometry(area);

    EXPECT_EQ(layout.rowCount(), 2);
    EXPECT_EQ(first->geometry(), QRect(6, 6, 100, 30));
    EXPECT_EQ(second->geometry(), QRect(112, 6, 100, 30));
    EXPECT_EQ(third->geometry().topLeft(), QPoint(6, 42));
    EXPECT_EQ(third->geometry().right(), area.right() - 1);
    EXPECT_EQ(third->geometry().height(), 30);
    EXPECT_EQ(layout.heightForWidth(262), 6 + 30 + 6 + 30 + 6);
}

TEST_F(FlowLayoutTest, AnItemWiderThanTheSpaceStaysAloneOnItsRow)
{
    QWidget* wide = add(QSize(400, 30));
    QWidget* next = add(QSize(50, 20));
    layout.setGeometry(QRect(0, 0, 262, 200));

    EXPECT_EQ(layout.rowCount(), 2);
    // An item that begins a row is placed there even when it does not fit, so no blank row comes
    // before it and its width is not cut to 250.
    EXPECT_EQ(wide->geometry(), QRect(6, 6, 400, 30));
    EXPECT_EQ(next->geometry().topLeft(), QPoint(6, 42));
}

TEST_F(FlowLayoutTest, AnEmptyItemTakesOnlyTheSpacingAfterIt)
{
    add(QSize(100, 30));
    add(QSize(0, 0));
    QWidget* last = add(QSize(100, 30));
    layout.setGeometry(QRect(0, 0, 262, 200));

    EXPECT_EQ(layout.rowCount(), 1);
    EXPECT_EQ(last->geometry().left(), 6 + 100 + 6 + 0 + 6);
}

TEST_F(FlowLayoutTest, MeasuringMovesNothingAndKeepsTheRowCount)
{
    QWidget* first = add(QSize(100, 30));
    QWidget* second = add(QSize(100, 30));
    layout.setGeometry(QRect(0, 0, 400, 100));
    ASSERT_EQ(layout.rowCount(), 1);
    const QRect before = second->geometry();

    int rows = 0;
    // A width of 150 leaves 138 for items, and two of 100 with a spacing need 206, so measuring
    // finds two rows. The count comes out through the pointer because rowCount must keep the value
    // of the last setGeometry.
    EXPECT_EQ(layout.doLayout(QRect(0, 0, 150, 0), true, &rows), 6 + 30 + 6 + 30 + 6);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(layout.heightForWidth(150), 78);
    EXPECT_EQ(layout.rowCount(), 1);
    EXPECT_EQ(second->geometry(), before);
    EXPECT_EQ(first->geometry().topLeft(), QPoint(6, 6));
}

TEST(FlowLayoutSpacingTest, NegativeSpacingIsTheStylesAndAStoredOneIsKept)
{
    QWidget parent;
    FlowLayout styled(&parent, 0, -1, -1);
    EXPECT_EQ(styled.horizontalSpacing(), parent.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing,
                                                                      nullptr, &parent));
    // With no parent there is no style to ask, so the stored -1 itself comes back.
    FlowLayout unparented(0, -1, 4);
    EXPECT_EQ(unparented.horizontalSpacing(), -1);
    EXPECT_EQ(unparented.verticalSpacing(), 4);
    FlowLayout margins(3, 0, 0);
    EXPECT_EQ(margins.minimumSize(), QSize(-1 + 6, -1 + 6)); // no item: an invalid size and the margins
}

} // namespace
} // namespace kivo::test
