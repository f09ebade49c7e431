/*
 * Checks a framed popup window: its initial state, its title, its close button, how it is centred
 * and how an outside click ends it. Inner widgets are looked up by object name, so renaming one in
 * the form breaks these tests. Tests that click or need an active window first wait for the
 * platform to show it, while the others read the popup without showing it.
 */
#include "widget/KivoPopupFrame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace kivo::test {
namespace {

QLabel* titleLabel(const KivoPopupFrame& popup)
{
    // Gives null when the form has no label of that name. The first test asserts that it exists,
    // and the title test relies on it.
    return popup.findChild<QLabel*>(QStringLiteral("titleLabel"));
}

TEST(KivoPopupFrameTest, StartsAsAnUntitledPopupOfItsOwnSize)
{
    KivoPopupFrame popup;
    EXPECT_EQ(popup.objectName(), QStringLiteral("KivoPopupFrame"));
    EXPECT_EQ(popup.windowType(), Qt::Popup);
    EXPECT_EQ(popup.size(), QSize(476, 300));
    EXPECT_EQ(popup.windowTitle(), QStringLiteral("riruDODEVAR"));
    ASSERT_NE(titleLabel(popup), nullptr);
    EXPECT_EQ(titleLabel(popup)->text(), QStringLiteral("Title"));
    ASSERT_NE(popup.contentFrame(), nullptr);
    EXPECT_EQ(popup.contentFrame()->objectName(), QStringLiteral("contentFrame"));

    // A name given before the form is built is kept.
    KivoPopupFrame named;
    named.setObjectName(QStringLiteral("notesPopup"));
    EXPECT_EQ(named.objectName(), QStringLiteral("notesPopup"));
}

TEST(KivoPopupFrameTest, TheTitleGoesToTheTitleBarAndTheWindow)
{
    KivoPopupFrame popup;
    popup.setWindowTitle(QStringLiteral("Notes"));
    EXPECT_EQ(popup.windowTitle(), QStringLiteral("Notes"));
    EXPECT_EQ(titleLabel(popup)->text(), QStringLiteral("Notes"));
}

TEST(KivoPopupFrameTest, TheCloseButtonCloses)
{
    KivoPopupFrame popup;
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    auto* close = popup.findChild<QPushButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->icon().isNull());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
}

TEST(KivoPopupFrameTest, CentresOverAWindowOrAChildWidget)
{
    QWidget window;
    window.setGeometry(100, 80, 800, 600);
    auto* child = new QWidget(&window);
    child->setGeometry(40, 30, 200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    KivoPopupFrame popup;
    // The odd height shows the rounding: 51 / 2 is 25 in whole pixels, so the popup goes 350 right
    // of and 275 below the window's position.
    popup.resize(100, 51);
    popup.centerOverWidget(&window);
    EXPECT_EQ(popup.pos(), window.pos() + QPoint(400 - 50, 300 - 25));

    popup.centerOverWidget(child);
    // A child's position is relative to its parent, so its corner is mapped to the screen first.
    // The child's centre is at (100, 50) and half the popup is (50, 25), which puts the popup 50
    // right of and 25 below that corner.
    EXPECT_EQ(popup.pos(), window.mapToGlobal(QPoint(40, 30)) + QPoint(100 - 50, 50 - 25));
}

TEST(KivoPopupFrameTest, WithoutAnActiveWindowStaysWhereItIs)
{
    // A window left active by another test would make the popup move, so the precondition is
    // asserted first.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    KivoPopupFrame popup;
    popup.move(33, 44);
    popup.centerOverActiveWindow();
    EXPECT_EQ(popup.pos(), QPoint(33, 44));
}

TEST(KivoPopupFrameTest, CentresOverTheActiveWindow)
{
    QWidget window;
    window.setGeometry(200, 100, 600, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    KivoPopupFrame popup;
    popup.centerOverActiveWindow();
    // The popup keeps its initial size of 476 x 300, so the offset is (300 - 238, 200 - 150) =
    // (62, 50).
    EXPECT_EQ(popup.pos(), window.pos() + QPoint(300 - 476 / 2, 200 - 300 / 2));
}

// As any popup window: a press elsewhere ends it and does not reach the window below.
TEST(KivoPopupFrameTest, AClickOutsideClosesIt)
{
    QWidget window;
    window.setGeometry(0, 0, 900, 700);
    auto* button = new QPushButton(QStringLiteral("Below"), &window);
    button->setGeometry(700, 600, 100, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicked = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicked; });

    KivoPopupFrame popup(&window);
    popup.move(50, 50);
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    ASSERT_EQ(QApplication::activePopupWidget(), &popup);

    // An open popup receives mouse input for the whole application, so the click is sent to its
    // own window in its own coordinates. The popup spans x 50 to 525 and y 50 to 349, and the
    // button starts at (700, 600), so the point lies outside the popup and over an uncovered
    // button.
    QTest::mouseClick(popup.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      popup.mapFromGlobal(button->mapToGlobal(QPoint(10, 10))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }, 5000));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(clicked, 0);
}

} // namespace
} // namespace kivo::test
