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
