/*
 * Checks a push button that shows a count in a badge and keeps room for it by adding blanks to its
 * text. Most tests compare two readings of that text: the button's own text(), which leaves the
 * blanks out, and the one of QPushButton, which includes them. Writing a marker through
 * QPushButton shows whether a later call wrote the text again. The last test renders the button
 * into an image and reads single pixels to see where the badge is drawn. Each test builds its own
 * buttons, so the tests share no state.
 */
#include "widget/RecentPushButton.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

namespace {

// What the button shows, padding included (RecentPushButton::text() hides it).
QString shownText(const RecentPushButton& button)
{
    // QPushButton's text() is not virtual, so the cast alone decides which one runs and nothing is
    // copied.
    return static_cast<const QPushButton&>(button).text();
}

QString padded(const RecentPushButton& button, const QString& text)
{
    // Meant for a button with a badge: paddingBlanks() is above 0 even before a badge is set,
    // while the shown text has no blanks then.
    return text + QString(button.paddingBlanks(), QLatin1Char(' '));
}

TEST(RecentPushButtonTest, TheBadgeChangesTheTextOnlyWhenItChanges)
{
    RecentPushButton button;
    button.setText(QStringLiteral("Recent"));
    // With no blanks the padded and the plain text would be equal, and the comparisons below could
    // not tell them apart.
    ASSERT_GT(button.paddingBlanks(), 0);

    button.setBadge(3);
    EXPECT_EQ(button.badge(), 3);
    EXPECT_EQ(shownText(button), padded(button, QStringLiteral("Recent")));
    EXPECT_EQ(button.text(), QStringLiteral("Recent"));

    // Overwritten behind its back: a second setBadge(3) must not write again.
    static_cast<QPushButton&>(button).setText(QStringLiteral("marker"));
    button.setBadge(3);
    EXPECT_EQ(shownText(button), QStringLiteral("marker"));

    // Going from 3 to 0 is a change, so the text is written again from what setText() was given:
    // the marker goes, and no blanks follow "Recent".
    button.setBadge(0);
    EXPECT_EQ(button.badge(), 0);
    EXPECT_EQ(shownText(button), QStringLiteral("Recent"));
}

TEST(RecentPushButtonTest, ANegativeCountOnAButtonWithoutBadgeChangesNothing)
{
    RecentPushButton button;
    button.setText(QStringLiteral("Recent"));
    static_cast<QPushButton&>(button).setText(QStringLiteral("marker"));
    // A count of -5 is taken as 0, which the button already has, so the marker must survive.
    button.setBadge(-5);
    EXPECT_EQ(button.badge(), 0);
    EXPECT_EQ(shownText(button), QStringLiteral("marker"));

    button.setBadge(2);
    // The same -5 is a change when it follows 2: it takes the badge and its blanks away.
    button.setBadge(-5);
    EXPECT_EQ(button.badge(), 0);
    EXPECT_EQ(shownText(button), QStringLiteral("Recent"));
}

TEST(RecentPushButtonTest, NewTextKeepsTheBadgeAndItsPadding)
{
    RecentPushButton button;
    // The badge comes before the text here, so setText() itself has to add the blanks.
    button.setBadge(4);
    button.setText(QStringLiteral("Conversations"));
    EXPECT_EQ(button.badge(), 4);
    EXPECT_EQ(button.text(), QStringLiteral("Conversations"));
    EXPECT_EQ(shownText(button), padded(button, QStringLiteral("Conversations")));

    RecentPushButton plain;
    plain.setText(QStringLiteral("Conversations"));
    EXPECT_EQ(shownText(plain), QStringLiteral("Conversations"));
}

// The round badge is 20 pixels wide up to what two digits need and grows
// for more; the text leaves it and 5 pixels of room in blanks of its font:
// 25 pixels for a one-digit count at a usual size, 6 blanks of 4 pixels.
TEST(RecentPushButtonTest, PaddingLeavesTheBadgeAndFivePixelsInBlanks)
{
    RecentPushButton button;
    button.setText(QStringLiteral("Recent"));
    button.setBadge(7);
    bool sawFour = false;
    // Fonts differ between machines, so a wide range of sizes is tried instead of counting on one
    // size to give 4-pixel blanks.
    for (int pixelSize = 2; pixelSize <= 160; ++pixelSize) {
        QFont font = button.font();
        font.setPixelSize(pixelSize);
        button.setFont(font);
        const QFontMetrics metrics(font);
        const int blank = metrics.horizontalAdvance(QLatin1Char(' '));
        // The width of a blank is the divisor below, so a size that gives none is left out.
        if (blank <= 0)
            continue;
        SCOPED_TRACE(pixelSize);
        EXPECT_GE(button.badgeWidth(), metrics.horizontalAdvance(QStringLiteral("7")));
        if (metrics.horizontalAdvance(QStringLiteral("7")) <= 10) {
            EXPECT_EQ(button.badgeWidth(), 20);
        }
        // The division rounds down: 25 / 4 gives 6 blanks, which take 24 pixels.
        EXPECT_EQ(button.paddingBlanks(), (button.badgeWidth() + 5) / blank);
        if (blank == 4 && button.badgeWidth() == 20) {
            sawFour = true;
            EXPECT_EQ(button.paddingBlanks(), 6);
        }
    }
    // Fails when no size produced the worked case, which would otherwise go unchecked without
    // notice.
    EXPECT_TRUE(sawFour);
}

TEST(RecentPushButtonTest, AThreeDigitCountWidensTheRoundBadgeAndItsRoom)
{
    RecentPushButton button;
    button.setText(QStringLiteral("Recent"));
    button.setBadge(8);
    const int small = button.paddingBlanks();
    button.setBadge(888);
    const int digits = button.fontMetrics().horizontalAdvance(QStringLiteral("888"));
    // The badge is at least 6 pixels wider than its digits.
    EXPECT_GE(button.badgeWidth(), digits + 6);
    EXPECT_GE(button.paddingBlanks(), small);
    EXPECT_EQ(shownText(button), padded(button, QStringLiteral("Recent")));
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
    // Text, background and image are all black, so another colour in the picture comes from the
    // badge.
    button.setStyleSheet(QStringLiteral("RecentPushButton { border: none; background: black; color: black; }"));
    button.resize(120, 40);

    button.setBadge(0);
    QImage image = rendered(button);
    // The point x = 96, y = 20 lies inside the place of the round badge, which would start at x =
    // 94.
    EXPECT_EQ(image.pixelColor(120 - 26 + 2, 20), QColor(Qt::black));

    button.setBadge(7);
    image = rendered(button);
    // Inside the round badge (20 x 20 at x = width - 26, y = height / 2 - 10),
    // away from its digit: the fill.
    EXPECT_EQ(image.pixelColor(120 - 26 + 3, 20), QColor(QStringLiteral("#2AD4FF")));
    EXPECT_EQ(image.pixelColor(10, 20), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(10, 2), QColor(Qt::black));

    // The elongated badge is white near both ends at y = 9, while y = 30 below it stays black.
    button.setIsLongitudinal(true);
    image = rendered(button);
    EXPECT_EQ(image.pixelColor(10, 9), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(110, 9), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(60, 30), QColor(Qt::black));
}

} // namespace
