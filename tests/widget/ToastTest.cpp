/*
 * Checks a banner that callers reach through static functions, which act on the Toast alive at
 * that moment and do nothing when there is none. The beep is replaced by a counter in the fixture,
 * so a shown text is counted without making a noise. A text sets the banner's words, colour and
 * place in the header band and starts the timer that hides it again.
 */
#include "widget/Toast.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <memory>

namespace kivo::test {
namespace {

class ToastTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Toast::setBeep([this] { ++beeps; });
        window.resize(700, 400);
        window.show();
        // The banner is a child of this window, and a child counts as visible only while its
        // window is shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The beep function is static and holds a pointer to this fixture, so it must be dropped
    // before the fixture is destroyed.
    void TearDown() override { Toast::setBeep({}); }

    QWidget window;
    int beeps = 0;
};

TEST_F(ToastTest, NothingShowsOrBeepsWithoutTheMainWindowsBanner)
{
    Toast::showInformation(QStringLiteral("Successfully synced contacts"));
    Toast::showWarning(QStringLiteral("An error occured while downloading contact list"));
    EXPECT_EQ(beeps, 0) << "before the banner exists";

    auto toast = std::make_unique<Toast>(&window);
    EXPECT_EQ(Toast::instance(), toast.get());
    // The destructor has to clear the singleton, or the static call below would reach a deleted
    // widget.
    toast.reset();
    EXPECT_EQ(Toast::instance(), nullptr);
    Toast::showWarning(QStringLiteral("There are no earlier conversations"));
    EXPECT_EQ(beeps, 0) << "after it is gone";
}

TEST_F(ToastTest, ShowsInTheHeaderBandWithTheColourOfItsKind)
{
    Toast toast(&window);
    toast.setMainWindowHeaderHeight(60);
    Toast::showInformation(QStringLiteral("Successfully synced contacts"));
    EXPECT_EQ(beeps, 1);
    ASSERT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.text(), QStringLiteral("Successfully synced contacts"));
    EXPECT_TRUE(toast.styleSheet().contains(QStringLiteral("background-color: white")));
    const QSize size = toast.sizeHint();
    // Centred across the window and within the header's height: a banner of 300 by 40 would stand
    // at x 200 and y 10.
    EXPECT_EQ(toast.geometry(), QRect(QPoint((700 - size.width()) / 2, (60 - size.height()) / 2), size));

    Toast::showWarning(QStringLiteral("<b>Ward 3</b> & co could not be invited"));
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(toast.styleSheet().contains(QStringLiteral("background-color: #EF5450")));
    EXPECT_EQ(toast.textFormat(), Qt::PlainText) << "a server's text is shown as written";
    // The width follows the new text; keeping the first text's size would cut the longer one.
    EXPECT_EQ(toast.width(), toast.sizeHint().width());
}

TEST_F(ToastTest, ASecondTextGetsItsFullTimeFromItsOwnStart)
{
    Toast toast(&window);
    QTimer* timer = toast.hideTimer();
    EXPECT_EQ(timer->interval(), 3000);
    EXPECT_TRUE(timer->isSingleShot());

    Toast::showInformation(QStringLiteral("first"));
    // Lets at least 600 of the 3000 ms pass. More than 2600 left afterwards is then possible only
    // if the second text restarted the timer.
    ASSERT_TRUE(QTest::qWaitFor([timer] { return timer->remainingTime() <= 2400; }, 5000));
    Toast::showInformation(QStringLiteral("second"));
    EXPECT_GT(timer->remainingTime(), 2600) << "the time starts again with the second text";
    EXPECT_EQ(toast.text(), QStringLiteral("second"));

    // The end of the time hides the banner and nothing else.
    toast.setDuration(50);
    Toast::showInformation(QStringLiteral("third"));
    ASSERT_TRUE(QTest::qWaitFor([&toast] { return !toast.isVisible(); }, 5000));
    // The text is still there after hiding, so the timer's end does not clear it.
    EXPECT_EQ(toast.text(), QStringLiteral("third"));
}

} // namespace
} // namespace kivo::test
