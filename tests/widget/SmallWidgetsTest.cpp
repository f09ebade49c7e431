/*
 * Checks small widgets through what a user would notice: the text shown, the pixels painted, the
 * clicks reported and the rows selected. Painting tests grab the widget, or a white parent behind
 * it, and compare single pixels chosen on either side of an expected edge. Mouse tests send events
 * straight to the widget and count signals or selected rows. The drag test runs the same steps on
 * a plain list view first, so that its result has something to be measured against.
 */
#include "widget/ClickableLabel.h"
#include "widget/ElidedLabel.h"
#include "widget/IconPushButton.h"
#include "widget/MouseEaterListView.h"
#include "widget/SwitchButton.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

namespace kivo::test {
namespace {

const QChar ellipsis(0x2026);

TEST(ElidedLabelTest, ElidesEachLineOnItsOwnAndShowsAllWhenWide)
{
    const QString text = QStringLiteral("Cardiology on-call team, north wing\nDr. Alexandra Montgomery-Smith");
    ElidedLabel label(text);
    // The first line is the longer of the two, so its width plus 10 spare pixels leaves room for
    // both.
    const int fullWidth = label.fontMetrics().horizontalAdvance(text.section('\n', 0, 0)) + 10;
    label.show(); // a hidden widget gets its resize events only when shown
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));

    label.resize(80, 40);
    QStringList lines = label.elidedText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        // Both lines must end in an ellipsis and fit 80 pixels on their own. Eliding the text as
        // one string would not give that.
        EXPECT_TRUE(line.endsWith(ellipsis)) << line.toStdString();
        EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 80);
    }

    label.resize(fullWidth, 40);
    EXPECT_EQ(label.elidedText(), text);
}

TEST(ElidedLabelTest, ElideNoneGrowsWithItsTextLikeALabel)
{
    ElidedLabel label(QString(), Qt::ElideNone);
    label.setText(QStringLiteral("Dr. Alexandra Montgomery-Smith"));
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    ElidedLabel eliding(QStringLiteral("Dr. Alexandra Montgomery-Smith"));
    EXPECT_EQ(eliding.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
}

// One press and release. The press is at (10, 10), releaseAt is in the label's coordinates, and
// clicks is the number of signals expected.
struct Click
{
    const char* name;
    Qt::MouseButton button;
    QPoint releaseAt;
    int clicks;
};

// Runs one table against either label type, which needs a constructor taking a QString and a
// signal named clicked. The label is 100 by 30, so a release at x = 150 falls outside it.
template<typename Label>
void expectClicks()
{
    const std::vector<Click> cases = {
        {"left inside", Qt::LeftButton, QPoint(10, 10), 1},
        {"left released outside", Qt::LeftButton, QPoint(150, 10), 0},
        {"right inside", Qt::RightButton, QPoint(10, 10), 0},
    };
    for (const Click& c : cases) {
        SCOPED_TRACE(c.name);
        Label label(QStringLiteral("Details"));
        label.resize(100, 30);
        QSignalSpy clicked(&label, &Label::clicked);
        QTest::mousePress(&label, c.button, Qt::NoModifier, QPoint(10, 10));
        QTest::mouseRelease(&label, c.button, Qt::NoModifier, c.releaseAt);
        EXPECT_EQ(clicked.count(), c.clicks);
    }
}

TEST(ClickableLabelTest, LeftReleaseInsideClicks)
{
    expectClicks<ClickableLabel>();
}

TEST(ElidedLabelTest, LeftReleaseInsideClicks)
{
    expectClicks<ElidedLabel>();
}

// With clicked() off, a click on the label is the button's.
TEST(ElidedLabelTest, WithoutItsOwnClicksTheClickReachesTheParentButton)
{
    for (bool emitClicked : {false, true}) {
        SCOPED_TRACE(emitClicked);
        QPushButton button;
        button.resize(200, 40);
        auto* label = new ElidedLabel(QStringLiteral("Care channel: Bed 12"), &button);
        label->setGeometry(10, 5, 180, 30);
        label->setEmitClickedSignal(emitClicked);
        QSignalSpy buttonClicked(&button, &QPushButton::clicked);
        QSignalSpy labelClicked(label, &ElidedLabel::clicked);
        button.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

        // The event goes to the label, at (30, 20) in the button's coordinates. Qt passes a mouse
        // event that a child ignores on to its parent, so one of the two reports the click, not
        // both.
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(20, 15));

        EXPECT_EQ(buttonClicked.count(), emitClicked ? 0 : 1);
        EXPECT_EQ(labelClicked.count(), emitClicked ? 1 : 0);
    }
}

TEST(SwitchButtonTest, PaintsTheStateSide)
{
    SwitchButton button;
    // With 81 pixels each side takes 40 columns, 0 to 39 for on and 40 to 79 for off. Column 80 is
    // left over and keeps the background colour in both states, which the checks at 39, 40, 79 and
    // 80 pin down.
    button.resize(81, 25);
    EXPECT_TRUE(button.isCheckable());

    button.setChecked(true);
    QImage on = button.grab().toImage();
    for (int x : {0, 20, 39})
        EXPECT_EQ(on.pixelColor(x, 2), QColor("#02a8f3")) << x;
    EXPECT_EQ(on.pixelColor(80, 2), QColor("#b6b6b6"));

    button.setChecked(false);
    QImage off = button.grab().toImage();
    EXPECT_EQ(off.pixelColor(0, 2), QColor("#b6b6b6"));
    EXPECT_EQ(off.pixelColor(40, 2), QColor(Qt::darkGray));
    EXPECT_EQ(off.pixelColor(79, 2), QColor(Qt::darkGray));
    EXPECT_EQ(off.pixelColor(80, 2), QColor("#b6b6b6"));

    // The button was just unchecked, so one click has to turn it on again.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.isChecked());
}

TEST(IconPushButtonTest, PaintsOnlyItsIconCentred)
{
    // The parent is grabbed instead of the button, so white shows wherever the button paints
    // nothing.
    QWidget parent;
    parent.resize(40, 40);
    parent.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    parent.setPalette(palette);
    auto* button = new IconPushButton(&parent);
    button->setGeometry(0, 0, 40, 40);
    button->setText(QStringLiteral("Menu"));

    EXPECT_EQ(parent.grab().toImage().pixelColor(20, 20), QColor(Qt::white)) << "without an icon nothing shows";

    QPixmap red(16, 16);
    red.fill(Qt::red);
    button->setIcon(QIcon(red));
    // A 16 pixel icon centred in 40 covers 12 to 27 both ways. The point (20, 20) is therefore
    // inside it, while (10, 20) lies just to its left.
    button->setIconSize(QSize(16, 16));
    const QImage image = parent.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white)) << "no bevel";
    EXPECT_EQ(image.pixelColor(10, 20), QColor(Qt::white)) << "no text";
}

// Dragging over the rows with the button held selects nothing more.
TEST(MouseEaterListViewTest, MouseMovesNeverChangeTheSelection)
{
    QStringListModel model({"Alice", "Bob", "Carol", "Dave", "Erin"});
    // Presses on the first row, moves to the fourth and releases there, then returns how many rows
    // are selected. Extended selection turns such a drag into a range, rows 0 to 3, so a view that
    // follows the mouse gives 4.
    const auto selectedByDrag = [&model](QListView& view) {
        view.setModel(&model);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.resize(200, 200);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QPoint first = view.visualRect(model.index(0)).center();
        const QPoint last = view.visualRect(model.index(3)).center();
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, first);
        // A move has no button as its cause but reports the left one as held, which is what makes
        // it a drag.
        QMouseEvent move(QEvent::MouseMove, last, view.viewport()->mapToGlobal(last), Qt::NoButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &move);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, last);
        return view.selectionModel()->selectedRows().size();
    };
    QListView plain;
    MouseEaterListView eater;
    EXPECT_EQ(selectedByDrag(plain), 4) << "the plain view the test is measured against";
    // The press still selects its own row, so 1 is expected and not 0.
    EXPECT_EQ(selectedByDrag(eater), 1);
}

} // namespace
} // namespace kivo::test
