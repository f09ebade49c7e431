/*
 * Checks how a badge count changes the label, the padding and the painting of a RecentPushButton.
 * The button's own text() gives the label without padding, while the QPushButton base gives what
 * is really shown, so the tests read and overwrite the shown text through the base to notice a
 * needless write. The later tests check the padding against the width of a blank and probe single
 * pixels of a rendered button.
 */
#include "ui/mainwindow/roster/RecentPushButton.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

namespace {

// What the button shows, padding included (RecentPushButton::text() hides it).
QString shownText(const RecentPushButton& button)
{
    // The text() called follows the static type here, so the cast is enough to get past the
    // button's own version.
    return static_cast<const QPushButton&>(button).text();
}

// The blanks go after the text, and their number comes from the button because it depends on the
// font.
QString padded(const RecentPushButton& button, const QString& text)
{
    return text + QString(button.paddingBlanks(), QLatin1Char(' '));
}

TEST(RecentPushButtonTest, TheBadgeChangesTheTextOnlyWhenItChanges)
{
    RecentPushButton button;
    button.setText(QStringLiteral("Recent"));
    // With no blanks, padded and plain text would be equal and the comparisons below would show
    // nothing.
    ASSERT_GT(button.paddingBlanks(), 0);

    button.setBadge(3);
    EXPECT_EQ(button.badge(), 3);
    EXPECT_EQ(shownText(button), padded(button, QStringLiteral("Recent")));
    EXPECT_EQ(button.text(), QStringLiteral("Recent"));

    // Overwritten behind its back: a second setBadge(3) must not write again.
    static_cast<QPushButton&>(button).setText(QStringLiteral("marker"));
    button.setBadge(3);
    EXPECT_EQ(shownText(button), QStringLiteral("marker"));

    // Going from 3 to 0 is a change, so the shown text is written anew from the remembered label
    // and "marker" disappears.
    button.setBadge(0);
    EXPECT_EQ(button.badge(), 0);
    EXPECT_EQ(shownText(button), QStringLiteral("Recent"));
}

TEST(RecentPushButtonTest, ANegativeCountOnAButtonWithoutBadgeChangesNothing)
{
    RecentPushButton button;
    button.setText(QStringLiteral("Recent"));
    static_cast<QPushButton&>(button).setText(QStringLiteral("marker"));
    // A count of -5 is taken as 0, which the button already has, so nothing is written.
    button.setBadge(-5);
    EXPECT_EQ(button.badge(), 0);
    EXPECT_EQ(shownText(button), QStringLiteral("marker"));

    button.setBadge(2);
    // From 2 the same -5 is a real change to 0 and takes the padding away.
    button.setBadge(-5);
    EXPECT_EQ(button.badge(), 0);
    EXPECT_EQ(shownText(button), QStringLiteral("Recent"));
}

TEST(RecentPushButtonTest, NewTextKeepsTheBadgeAndItsPadding)
{
    RecentPushButton button;
    // The badge comes before the text here, so setText itself has to add the padding.
    button.setBadge(4);
    button.setText(QStringLiteral("Conversations"));
    EXPECT_EQ(button.badge(), 4);
    EXPECT_EQ(button.text(), QStringLiteral("Conversations"));
    EXPECT_EQ(shownText(button), padded(button, QStringLiteral("Conversations")));

    RecentPushButton plain;
    plain.setText(QStringLiteral("Conversations"));
    EXPECT_EQ(shownText(plain), QStringLiteral("Conversations"));
}

// 25 pixels of room in blanks of the button's font: 6 blanks of 4 pixels,
// none of 30.
TEST(RecentPushButtonTest, PaddingIsTwentyFivePixelsInBlanks)
{
    RecentPushButton button;
    bool sawFour = false;
    bool sawWide = false;
    // Which pixel size gives which blank width depends on the font, hence a wide range and two
    // flags that tell whether both special widths turned up.
    for (int pixelSize = 2; pixelSize <= 160; ++pixelSize) {
        QFont font = button.font();
        font.setPixelSize(pixelSize);
        button.setFont(font);
        const int blank = QFontMetrics(font).horizontalAdvance(QLatin1Char(' '));
        // A blank without width would make the division below divide by zero.
        if (blank <= 0)
            continue;
        SCOPED_TRACE(pixelSize);
        EXPECT_EQ(button.paddingBlanks(), 25 / blank);
        if (blank == 4) {
            sawFour = true;
            EXPECT_EQ(button.paddingBlanks(), 6);
        }
        if (blank >= 26) {
            sawWide = true;
            EXPECT_EQ(button.paddingBlanks(), 0);
        }
    }
    // Without these checks, a font that skips a width of 4 or never reaches 26 would leave those
    // cases untested unnoticed.
    EXPECT_TRUE(sawFour);
    EXPECT_TRUE(sawWide);
}

QImage rendered(RecentPushButton& button)
{
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(RecentPushButtonTest, TheRoundBadgeSitsAtTheRightEndTheElongatedOneAcrossTheTop)
{
    RecentPushButton button;
    // The button's own background and text are black, so any other colour must come from the
    // badge.
    button.setStyleSheet(QStringLiteral("RecentPushButton { border: none; background: black; color: black; }"));
    button.resize(120, 40);

    button.setBadge(0);
    QImage image = rendered(button);
    // The point (96, 20) lies where the round badge would be; it stays black because a count of 0
    // paints none.
    EXPECT_EQ(image.pixelColor(120 - 26 + 2, 20), QColor(Qt::black));

    button.setBadge(7);
    image = rendered(button);
    // Inside the round badge (20 x 20 at x = width - 26, y = height / 2 - 10),
    // away from its digit: the fill.
    EXPECT_EQ(image.pixelColor(120 - 26 + 3, 20), QColor(QStringLiteral("#2AD4FF")));
    EXPECT_EQ(image.pixelColor(10, 20), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(10, 2), QColor(Qt::black));

    button.setIsLongitudinal(true);
    image = rendered(button);
    // Both ends are white near the top while (60, 30) stays black, so the long badge spans the
    // width but not the height.
    EXPECT_EQ(image.pixelColor(10, 9), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(110, 9), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(60, 30), QColor(Qt::black));
}

} // namespace
