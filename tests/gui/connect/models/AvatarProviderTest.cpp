#include "gui/connect/models/AvatarProvider.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

const QColor Red(255, 0, 0);

QPixmap redSquare(int side)
{
    QPixmap picture(side, side);
    picture.fill(Red);
    return picture;
}

TEST(AvatarProviderTest, WithBorderTheCircleSitsInsideAWhiteRing)
{
    const QImage image = AvatarProvider::avatarCircular(redSquare(100), true, 40).toImage();
    ASSERT_EQ(image.size(), QSize(44, 44));
    // The circle of 40 at (2, 2): its centre red, its rim white ring, the corners clear.
    EXPECT_EQ(image.pixelColor(22, 22), Red);
    EXPECT_EQ(image.pixelColor(22, 3), Red);
    EXPECT_EQ(image.pixelColor(22, 1), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(1, 22), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(42, 22), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(43, 43).alpha(), 0);
}

TEST(AvatarProviderTest, WithoutBorderNoRing)
{
    const QImage image = AvatarProvider::avatarCircular(redSquare(30), false, 40).toImage();
    ASSERT_EQ(image.size(), QSize(40, 40));
    EXPECT_EQ(image.pixelColor(20, 20), Red);
    EXPECT_EQ(image.pixelColor(20, 1), Red);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    for (int x = 0; x < 40; ++x) {
        for (int y = 0; y < 40; ++y) {
            const QColor c = image.pixelColor(x, y);
            ASSERT_FALSE(c.alpha() == 255 && c.green() > 0) << x << "," << y;
        }
    }
}

// A rectangle that is not square gets its circle at the top-left; the
// painter's pen and brush stay as they were.
TEST(AvatarProviderTest, PaintingUsesTheTopLeftSquareAndLeavesThePainterAlone)
{
    QImage image(60, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QPen pen(Qt::blue, 3);
    const QBrush brush(Qt::green);
    painter.setPen(pen);
    painter.setBrush(brush);
    AvatarProvider::paintAvatarCircular(&painter, QRect(0, 0, 60, 30), redSquare(10), false);
    EXPECT_EQ(painter.pen(), pen);
    EXPECT_EQ(painter.brush(), brush);
    EXPECT_FALSE(painter.hasClipping());
    painter.end();
    EXPECT_EQ(image.pixelColor(15, 15), Red);
    EXPECT_EQ(image.pixelColor(45, 15).alpha(), 0);
}

} // namespace

namespace {

TEST(AvatarProviderTest, ThePresenceDotSitsAtTheLowerRightInThePresenceColour)
{
    struct Case
    {
        KivoUser::PresenceStatus status;
        const char* picture;
    };
    const Case cases[] = {
        {KivoUser::Offline, "offlineLED.png"},     {KivoUser::Online, "onlineLED.png"},
        {KivoUser::Away, "awayLED.png"},           {KivoUser::DoNotDisturb, "doNotDisturbLED.png"},
        {KivoUser::Invisible, "offlineLED.png"},   {KivoUser::Pager, "pagerLED.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const QString path = AvatarProvider::presencePixmapPath(c.status);
        EXPECT_EQ(path, QStringLiteral(":/gfx/mainwindow/") + QLatin1String(c.picture));
        const QImage indicator(path);
        ASSERT_FALSE(indicator.isNull());
        const QImage image = AvatarProvider::avatarWithPresence(redSquare(80), c.status, true, 50).toImage();
        ASSERT_EQ(image.size(), QSize(54, 54));
        EXPECT_EQ(image.pixelColor(27, 27), Red) << "the picture fills the circle";
        // The dot covers the picture at the lower right.
        EXPECT_NE(image.pixelColor(46, 46), Red);
        EXPECT_EQ(image.pixelColor(46, 46).alpha(), 255);
    }
    // A wide picture is cut to its middle, not squeezed into the circle.
    QPixmap wide(200, 100);
    wide.fill(Qt::blue);
    {
        QPainter painter(&wide);
        painter.fillRect(QRect(50, 0, 100, 100), Red);
    }
    const QImage cut = AvatarProvider::avatarWithPresence(wide, KivoUser::Online, false, 40).toImage();
    EXPECT_EQ(cut.pixelColor(4, 20), Red);
    EXPECT_EQ(cut.pixelColor(20, 4), Red);
}

} // namespace
