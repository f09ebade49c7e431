// The widget spy driven through an input of the test's own: where the
// pointer is and whether Shift is held.

#include "debug/devtools/SpyWidget.h"

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The state a test changes to move the pointer or the keys. Shift is held by default, so a test
// only sets the modifiers when it needs something else.
struct Pointer
{
    QPoint position;
    Qt::KeyboardModifiers modifiers = Qt::ShiftModifier;
};

// Reads the fixture's Pointer on each call, so a change is seen at the next tick without setting a
// new input. It does not own that Pointer, which therefore has to outlive the spy holding this
// object.
class FakeInput : public SpyWidget::Input
{
public:
    explicit FakeInput(const Pointer* pointer) : m_pointer(pointer) {}
    QPoint cursorPosition() const override { return m_pointer->position; }
    Qt::KeyboardModifiers keyboardModifiers() const override { return m_pointer->modifiers; }

private:
    const Pointer* m_pointer;
};

// A window holds a frame, and the frame holds a named button and a label without an object name.
// Tests place the pointer with pointAt() and call the spy's timer slot themselves, so they need
// not wait for a tick.
class SpyWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setObjectName(QStringLiteral("outerWindow"));
        window.setGeometry(0, 0, 300, 200);
        auto* frame = new QFrame(&window);
        frame->setObjectName(QStringLiteral("frame"));
        button = new QPushButton(QStringLiteral("Press"), frame);
        button->setObjectName(QStringLiteral("nestedButton"));
        anonymous = new QLabel(QStringLiteral("no name"), frame);
        (new QVBoxLayout(frame))->addWidget(button);
        frame->layout()->addWidget(anonymous);
        (new QVBoxLayout(&window))->addWidget(frame);
        window.show();
        spy.setInput(std::make_unique<FakeInput>(&pointer));
        spy.move(330, 0); // beside the window, on the 800 x 600 offscreen screen
        spy.show();
        // Waits until the layout has given the button a size. pointAt() uses the centre of a
        // widget, which means nothing before that.
        ASSERT_TRUE(kivo::test::processEventsUntil(
            [&] { return button->isVisible() && spy.isVisible() && button->width() > 0; }));
    }

    QString label(const char* name) const
    {
        return spy.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    QTreeWidget* tree() const { return spy.findChild<QTreeWidget*>(QStringLiteral("treeWidget")); }

    // Sets the position once, in global coordinates; it does not follow a widget that moves later.
    void pointAt(QWidget* widget) { pointer.position = widget->mapToGlobal(widget->rect().center()); }

    // Declared before spy, so it is destroyed after it: the spy's input keeps a pointer to this
    // member.
    Pointer pointer;
    QWidget window;
    QPushButton* button = nullptr;
    QLabel* anonymous = nullptr;
    SpyWidget spy;
};

TEST_F(SpyWidgetTest, ShowsTheWidgetUnderThePointerWithItsParentChain)
{
    EXPECT_EQ(spy.timer()->interval(), 250);
    EXPECT_TRUE(spy.timer()->isActive());
    // The dashes stand until the first widget is inspected; clearing later leaves the labels empty
    // instead.
    EXPECT_EQ(label("classNameLabel"), QStringLiteral("--"));

    pointAt(button);
    spy.onTimerTimedOut();
    EXPECT_EQ(label("classNameLabel"), QStringLiteral("QPushButton"));
    EXPECT_EQ(label("objectNameLabel"), QStringLiteral("nestedButton"));

    ASSERT_EQ(tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* item = tree()->topLevelItem(0);
    QStringList chain;
    // Walks down from the outermost window. At most one child per item makes the tree a plain
    // chain, so siblings such as the label do not appear. Each step is noted as class/name, for
    // example QFrame/frame.
    while (item) {
        EXPECT_TRUE(item->isExpanded() || item->childCount() == 0);
        chain << item->text(0) + QLatin1Char('/') + item->text(1);
        EXPECT_LE(item->childCount(), 1);
        item = item->childCount() ? item->child(0) : nullptr;
    }
    EXPECT_EQ(chain, (QStringList{"QWidget/outerWindow", "QFrame/frame", "QPushButton/nestedButton"}));
    ASSERT_TRUE(tree()->currentItem());
    // The current item is the widget under the pointer, at the end of the chain, not the window at
    // its top.
    EXPECT_EQ(tree()->currentItem()->text(1), QStringLiteral("nestedButton"));
    EXPECT_TRUE(tree()->currentItem()->isSelected());
}

TEST_F(SpyWidgetTest, TheSameWidgetAgainRebuildsNothing)
{
    pointAt(button);
    spy.onTimerTimedOut();
    QTreeWidgetItem* top = tree()->topLevelItem(0);
    // One pixel to the right is a new position but still the same button.
    pointer.position += QPoint(1, 0);
    spy.onTimerTimedOut();
    // The same item object shows that the tree was kept, so a user's selection in it is not lost
    // at each tick.
    EXPECT_EQ(tree()->topLevelItem(0), top);
}

TEST_F(SpyWidgetTest, NoWidgetClearsAndAWidgetWithoutANameShowsNone)
{
    pointAt(button);
    spy.onTimerTimedOut();
    // Far outside the screen, where no widget can be found.
    pointer.position = QPoint(-5000, -5000);
    spy.onTimerTimedOut();
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_EQ(label("classNameLabel"), QString());
    EXPECT_EQ(label("objectNameLabel"), QString());

    pointAt(anonymous);
    spy.onTimerTimedOut();
    EXPECT_EQ(label("classNameLabel"), QStringLiteral("QLabel"));
    EXPECT_EQ(label("objectNameLabel"), QString());
    // The item is still there and current; only its name column is empty.
    EXPECT_EQ(tree()->currentItem()->text(1), QString());
}

TEST_F(SpyWidgetTest, WithoutShiftOrWhileHiddenNothingChanges)
{
    pointAt(button);
    // The pointer is on a valid widget, so the missing Shift alone has to stop the update.
    pointer.modifiers = Qt::ControlModifier;
    spy.onTimerTimedOut();
    EXPECT_EQ(label("classNameLabel"), QStringLiteral("--"));
    EXPECT_EQ(tree()->topLevelItemCount(), 0);

    pointer.modifiers = Qt::ShiftModifier;
    // Now Shift is held and only the hidden state is left to stop it. Showing the spy again makes
    // the same call work.
    spy.hide();
    spy.onTimerTimedOut();
    EXPECT_EQ(label("classNameLabel"), QStringLiteral("--"));
    spy.show();
    spy.onTimerTimedOut();
    EXPECT_EQ(label("classNameLabel"), QStringLiteral("QPushButton"));
}

TEST_F(SpyWidgetTest, InspectsItselfToo)
{
    // The tree's viewport lies inside the spy, so the parent chain ends at the spy's own window.
    pointAt(tree()->viewport());
    spy.onTimerTimedOut();
    ASSERT_EQ(tree()->topLevelItemCount(), 1);
    EXPECT_EQ(tree()->topLevelItem(0)->text(0), QStringLiteral("SpyWidget"));
    EXPECT_EQ(tree()->topLevelItem(0)->text(1), QStringLiteral("SpyWidget"));
}

TEST_F(SpyWidgetTest, TheRecursiveFormListsDescendantsUpToTheTarget)
{
    QTreeWidgetItem* target = nullptr;
    // The items belong to no tree widget, so the unique_ptr owns the top one and deletes its
    // children with it.
    std::unique_ptr<QTreeWidgetItem> whole(SpyWidget::widgetToTreeItem(&window, true, button, &target));
    EXPECT_EQ(whole->text(1), QStringLiteral("outerWindow"));
    // Every descendant below the window, none expanded further: the target is among them.
    EXPECT_EQ(whole->childCount(), window.findChildren<QWidget*>().size());
    for (int i = 0; i < whole->childCount(); ++i)
        EXPECT_EQ(whole->child(i)->childCount(), 0);
    EXPECT_EQ(target, nullptr); // only the window's own item could be stored here

    // Here the widget converted is the target itself, so its item is stored in the last argument.
    std::unique_ptr<QTreeWidgetItem> own(SpyWidget::widgetToTreeItem(button, false, button, &target));
    EXPECT_EQ(target, own.get());
}

} // namespace
