// The download popup's auto-hide, the progress panel's throttle, which
// moves the bar at most once per interval and always brings the last value,
// and the progress sheet, whose progress runs no events.
#include "widget/ProgressBarPopup.h"
#include "widget/ProgressSheet.h"
#include "widget/ProgressWidget.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace kivo::test {
namespace {

TEST(ProgressBarPopupTest, AutoHideAtTheMaximumOnly)
{
    for (const bool autoHide : {true, false}) {
        SCOPED_TRACE(autoHide);
        ProgressBarPopup popup;
        popup.setAutoHide(autoHide);
        popup.show();
        popup.setValue(99);
        EXPECT_TRUE(popup.isVisible());
        popup.setValue(100);
        EXPECT_EQ(popup.isVisible(), !autoHide);
        EXPECT_EQ(popup.value(), 100);
        popup.reset();
        EXPECT_EQ(popup.value(), 0);
    }
    ProgressBarPopup popup;
    EXPECT_EQ(popup.objectName(), QStringLiteral("ProgressBarPopup"));
    EXPECT_EQ(popup.size(), QSize(434, 77));
    popup.show();
    QTest::mouseClick(popup.findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
}

class ProgressWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        widget.setClock([this] { return now; });
        widget.setMaximum(100);
    }

    qint64 now = 1000;
    ProgressWidget widget;
};

TEST_F(ProgressWidgetTest, BarMovesOncePerIntervalAndCatchesUpWithTheLastValue)
{
    QProgressBar* bar = widget.progressBar();
    now += ProgressWidget::throttleMs;
    widget.setValue(10);
    EXPECT_EQ(bar->value(), 10);

    now += 20;
    widget.setValue(20);
    now += 20;
    widget.setValue(30);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(widget.value(), 30);

    // Nothing more comes: the last value still reaches the bar.
    QTRY_COMPARE(bar->value(), 30);

    now += ProgressWidget::throttleMs;
    widget.setValue(40);
    EXPECT_EQ(bar->value(), 40);
}

TEST_F(ProgressWidgetTest, EqualValueDoesNotRestartTheInterval)
{
    now += ProgressWidget::throttleMs;
    widget.setValue(10);
    now += 100;
    widget.setValue(10); // the same: the interval keeps its start
    now += 60;
    widget.setValue(50);
    EXPECT_EQ(widget.progressBar()->value(), 50);
}

TEST_F(ProgressWidgetTest, ButtonIsForwarded)
{
    QSignalSpy clicked(&widget, &ProgressWidget::buttonClicked);
    widget.setButtonText(QStringLiteral("Later"));
    widget.show();
    QTest::mouseClick(widget.button(), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(widget.button()->text(), QStringLiteral("Later"));
    EXPECT_EQ(widget.button()->cursor().shape(), Qt::ArrowCursor);
    widget.setButtonVisible(false);
    EXPECT_FALSE(widget.button()->isVisible());
}

// The work's end arrives as a queued call; it must never run inside the call
// that reports progress, where it could delete the sheet that is reporting.
TEST(ProgressSheetTest, ProgressOnAShownSheetRunsNoQueuedCall)
{
    QWidget window;
    window.show();
    QPointer<ProgressSheet> sheet = new ProgressSheet(QStringLiteral("Decrypting"), QStringLiteral("a.pdf"), &window);
    sheet->showAfter(0);
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isModal());
    QMetaObject::invokeMethod(
        &window, [sheet] { delete sheet.data(); }, Qt::QueuedConnection);
    sheet->setValue(50);
    sheet->setValue(100);
    ASSERT_FALSE(sheet.isNull());
    EXPECT_EQ(sheet->value(), 100);
    QTRY_VERIFY(sheet.isNull());
}

TEST(ProgressSheetTest, ShowsOnlyAfterItsDelayAndStaysUpOnEscape)
{
    QWidget window;
    window.show();
    ProgressSheet sheet(QStringLiteral("Decrypting"), QStringLiteral("a.pdf"), &window);
    sheet.showAfter(50);
    EXPECT_FALSE(sheet.isVisible());
    QTRY_VERIFY(sheet.isVisible());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
}

// Work that ends before the delay hides the sheet; a window popping up later
// would stand modal above whatever comes next (seen above a warning sheet).
TEST(ProgressSheetTest, HiddenBeforeItsDelayItNeverComesUp)
{
    QWidget window;
    window.show();
    ProgressSheet sheet(QStringLiteral("Decrypting"), QStringLiteral("a.pdf"), &window);
    sheet.showAfter(20);
    sheet.hide();
    bool later = false;
    QTimer::singleShot(80, [&] { later = true; }); // due after the delay
    QTRY_VERIFY(later);
    EXPECT_FALSE(sheet.isVisible());
}

} // namespace
} // namespace kivo::test
