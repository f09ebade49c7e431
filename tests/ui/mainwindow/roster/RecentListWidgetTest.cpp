/*
 * Checks which rows a RecentListWidget repaints when an avatar arrives, that a mouse move over it
 * ends up at the parent widget, and that list and delegate agree on the highlight pattern. Rows
 * are plain items with their participant ids stored under ParticipantIdsRole, and the repaint test
 * compares the painted region with the rectangles of those rows. Paint events are gathered by an
 * event filter on the viewport, so the list must be shown and exposed before a change can be
 * measured.
 */
#include "ui/mainwindow/roster/RecentItemDelegate.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace {

// The regions the viewport was asked to paint.
class PaintRecorder : public QObject
{
public:
    // A union over the paint events, so several small paints and one large one give the same
    // result.
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // False passes the event on, so the viewport still paints itself while being watched.
        return false;
    }
};

// The list owns the item after addItem; the returned pointer serves to look up the row's rectangle
// or index later.
QListWidgetItem* addRow(RecentListWidget& list, const QString& title, const QStringList& participants)
{
    auto* item = new QListWidgetItem(title);
    item->setData(ParticipantIdsRole, participants);
    list.addItem(item);
    return item;
}

// What the viewport paints after `change`, once something was painted.
QRegion paintedAfter(RecentListWidget& list, const std::function<void()>& change)
{
    PaintRecorder recorder;
    list.viewport()->installEventFilter(&recorder);
    // Delivers paints still pending from earlier, which the reset then drops; otherwise they would
    // be blamed on the change.
    QCoreApplication::processEvents();
    recorder.painted = QRegion();
    change();
    // A change that paints nothing fails here, so callers must cause at least one paint.
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return !recorder.painted.isEmpty(); }));
    // Picks up paints that follow the first one, so a row repainted late still counts.
    QCoreApplication::processEvents();
    return recorder.painted;
}

TEST(RecentListWidgetTest, AnArrivingAvatarRepaintsExactlyTheRowsOfItsPerson)
{
    RecentListWidget list;
    list.resize(300, 400);
    QListWidgetItem* first = addRow(list, QStringLiteral("Ann"), {QStringLiteral("ann")});
    QListWidgetItem* second = addRow(list, QStringLiteral("Bob"), {QStringLiteral("bob")});
    QListWidgetItem* third = addRow(list, QStringLiteral("Ann, Bob"), {QStringLiteral("ann"), QStringLiteral("bob")});
    // Differs from "ann" only in case: ids must match exactly, so this row has to stay unpainted.
    QListWidgetItem* fourth = addRow(list, QStringLiteral("ANN"), {QStringLiteral("ANN")});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    const QRegion painted = paintedAfter(list, [&list] { list.onAvatarAvailable(QStringLiteral("ann")); });
    EXPECT_EQ(painted, QRegion(list.visualItemRect(first)) + list.visualItemRect(third));
    EXPECT_FALSE(painted.intersects(list.visualItemRect(second)));
    EXPECT_FALSE(painted.intersects(list.visualItemRect(fourth)));

    // Nobody listed: only what is asked for afterwards gets painted.
    const QRect marker(0, 300, 1, 1);
    EXPECT_EQ(paintedAfter(list,
                  [&] {
                      // No row holds "carl". The marker's update in the same change gives
                      // paintedAfter the paint it waits for, and a row repainted for "carl" would
                      // widen the region beyond that one pixel.
                      list.onAvatarAvailable(QStringLiteral("carl"));
                      list.viewport()->update(marker);
                  }),
        QRegion(marker));
}

// Mouse moves go on to the parent untouched: no drag selection in the list.
TEST(RecentListWidgetTest, MouseMovesAreLeftToTheParent)
{
    class MoveCounter : public QWidget
    {
    public:
        int moves = 0;

    protected:
        void mouseMoveEvent(QMouseEvent*) override { ++moves; }
    };
    MoveCounter parent;
    auto* layout = new QVBoxLayout(&parent);
    auto* list = new RecentListWidget(&parent);
    layout->addWidget(list);
    addRow(*list, QStringLiteral("Ann"), {QStringLiteral("ann")});
    addRow(*list, QStringLiteral("Bob"), {QStringLiteral("bob")});
    parent.resize(300, 300);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    const QPoint firstRow = list->visualItemRect(list->item(0)).center();
    const QPoint secondRow = list->visualItemRect(list->item(1)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, firstRow);
    // Built by hand with the left button held, so it looks like a drag from the first row to the
    // second.
    QMouseEvent move(QEvent::MouseMove, secondRow, list->viewport()->mapToGlobal(secondRow), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, secondRow);

    EXPECT_EQ(parent.moves, 1);
    // The press selected the first row; the drag must neither extend that selection nor move it.
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().value(0), list->item(0));
}

TEST(RecentListWidgetTest, ThePainterHoldsTheHighlightPatternAndTheMarkers)
{
    RecentListWidget list;
    ASSERT_EQ(list.itemDelegate(), list.recentItemDelegate());
    // Being a child of the list, the delegate is destroyed along with it.
    EXPECT_EQ(list.recentItemDelegate()->parent(), &list);
    EXPECT_TRUE(list.recentItemDelegate()->highlightPattern().isEmpty());
    list.setHighlightPattern(QStringLiteral("smi"));
    EXPECT_EQ(list.recentItemDelegate()->highlightPattern(), QStringLiteral("smi"));
    EXPECT_EQ(RecentListWidget::delegateBeginHighlightMarker(), QStringLiteral("<delegate_begin_highlight>"));
    EXPECT_EQ(RecentListWidget::delegateEndHighlightMarker(), QStringLiteral("<delegate_end_highlight>"));

    QListWidgetItem* item = addRow(list, QStringLiteral("Ann"), {});
    EXPECT_EQ(list.indexFromItem(item).row(), 0);
}

} // namespace
