/*
 * Checks the still drawing of avatars pixel by pixel: the round cut with and without its white
 * ring, the presence dot, and patient photos built from raw data. Pictures of one flat colour go
 * through the static functions of AvatarProvider, and single pixels at known coordinates are then
 * read back. Flat colours make the expected value independent of scaling, so a wrong pixel means
 * wrong geometry. Only the patient photo test needs the event loop, because its pictures arrive
 * through a callback.
 */
#include "PictureBytes.h"
#include "gui/connect/models/AvatarProvider.h"
#include "util/picture/BoundedImageReader.h"

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// No green or blue in it, so white mixed into the picture shows up as a green value above 0.
const QColor Red(255, 0, 0);

QPixmap square(int side, const QColor& color = Red)
{
    QPixmap picture(side, side);
    picture.fill(color);
    return picture;
}

QByteArray encoded(const QPixmap& picture, const char* format)
{
    return kivo::test::encodedPicture(picture.toImage(), format);
}

// For colours changed by JPEG compression or smoothed edges. The limit is inclusive and per
// channel, so a difference of 12 passes and 13 fails; alpha is not compared.
bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

TEST(AvatarDrawingTest, WithBorderTheCircleSitsInsideAWhiteRing)
{
    // The ring adds 2 pixels on each side: 2 + 40 + 2 = 44.
    const QImage image = AvatarProvider::avatarCircular(square(100), true, 40).toImage();
    ASSERT_EQ(image.size(), QSize(44, 44));
    // The circle of 40 at (2, 2): its centre red, its rim white ring, the corners clear.
    EXPECT_EQ(image.pixelColor(22, 22), Red);
    EXPECT_EQ(image.pixelColor(22, 3), Red);
    EXPECT_EQ(image.pixelColor(22, 1), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(1, 22), QColor(Qt::white));
    // The circle covers columns 2 to 41, so 42 is the first column of the ring on the right.
    EXPECT_EQ(image.pixelColor(42, 22), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(43, 43).alpha(), 0);
}

TEST(AvatarDrawingTest, WithoutBorderNoRing)
{
    const QImage image = AvatarProvider::avatarCircular(square(30), false, 40).toImage();
    ASSERT_EQ(image.size(), QSize(40, 40));
    EXPECT_EQ(image.pixelColor(20, 20), Red);
    EXPECT_EQ(image.pixelColor(20, 1), Red);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    for (int x = 0; x < 40; ++x) {
        for (int y = 0; y < 40; ++y) {
            const QColor c = image.pixelColor(x, y);
            // Pixels on the smoothed edge are partly transparent and are let through; an opaque
            // one with green in it would be a remnant of a ring.
            ASSERT_FALSE(c.alpha() == 255 && c.green() > 0) << x << "," << y;
        }
    }
}

// A rectangle that is not square gets its circle at the top-left; the
// painter's pen, brush and clipping stay as they were.
TEST(AvatarDrawingTest, PaintingUsesTheTopLeftSquareAndLeavesThePainterAlone)
{
    QImage image(60, 30, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QPen pen(Qt::blue, 3);
    const QBrush brush(Qt::green);
    painter.setPen(pen);
    painter.setBrush(brush);
    AvatarProvider::paintAvatarCircular(&painter, QRect(0, 0, 60, 30), square(10), false);
    AvatarProvider::paintAvatarWithPresence(&painter, QRect(30, 0, 30, 30), square(10), KivoUser::Online, true);
    // Pen, brush and clipping are compared before end(), which drops the painter's state.
    EXPECT_EQ(painter.pen(), pen);
    EXPECT_EQ(painter.brush(), brush);
    EXPECT_FALSE(painter.hasClipping());
    painter.end();
    EXPECT_EQ(image.pixelColor(15, 15), Red);
    EXPECT_EQ(image.pixelColor(45, 15), Red);
}

// A wide picture shows its middle rather than squeezed into the circle.
TEST(AvatarDrawingTest, AWidePictureShowsItsMiddle)
{
    QPixmap wide(200, 100);
    wide.fill(Qt::blue);
    {
        // The inner scope ends the painter before the pixmap is used as a source.
        QPainter painter(&wide);
        painter.fillRect(QRect(50, 0, 100, 100), Red);
    }
    const QImage cut = AvatarProvider::avatarCircular(wide, false, 40).toImage();
    // Red fills columns 50 to 149. Squeezed to 40 wide, the left blue part would cover columns 0
    // to 9 and show here; fitted whole, the picture would be 40×20 and leave (20, 4) below empty.
    EXPECT_EQ(cut.pixelColor(4, 20), Red);
    EXPECT_EQ(cut.pixelColor(20, 4), Red);
}

TEST(AvatarDrawingTest, EachPresenceHasItsIndicatorAndColourAndTheDotShowsIt)
{
    struct Case
    {
        KivoUser::PresenceStatus status;
        const char* picture;
        // Written without alpha bits. QColor ignores them and is opaque, while the lookup by path
        // is compared as a plain number and so must return them as zero too.
        QRgb color;
    };
    const Case cases[] = {
        {KivoUser::Offline, "offlineLED.png", 0xADADAD},   {KivoUser::Online, "onlineLED.png", 0x1ED200},
        {KivoUser::Away, "awayLED.png", 0xF58025},         {KivoUser::DoNotDisturb, "doNotDisturbLED.png", 0xFF0000},
        {KivoUser::Invisible, "offlineLED.png", 0xADADAD}, {KivoUser::Pager, "pagerLED.png", 0x002049},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const QString path = AvatarProvider::presencePixmapPath(c.status);
        EXPECT_EQ(path, QStringLiteral(":/gfx/mainwindow/") + QLatin1String(c.picture));
        // The path must also lead to a readable picture in the program's resources.
        EXPECT_FALSE(QImage(path).isNull());
        EXPECT_EQ(AvatarProvider::presenceToColor(c.status), QColor(c.color));
        EXPECT_EQ(AvatarProvider::presencePixmapPathToColor(path), c.color);

        // 44 with the ring: the dot's 14 pixels end at the square's corner (42, 42).
        const QImage image = AvatarProvider::avatarWithPresence(square(80), c.status, true, 40).toImage();
        ASSERT_EQ(image.size(), QSize(44, 44));
        EXPECT_EQ(image.pixelColor(22, 22), Red) << "the picture fills the circle";
        // The dot spans 28 to 41 in both directions, which puts its middle at 35 and its outline
        // at column 29.
        EXPECT_EQ(image.pixelColor(35, 35), QColor(c.color)) << "the dot's middle";
        EXPECT_TRUE(near(image.pixelColor(29, 35), Qt::white)) << "its white outline";
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
    // The same picture name without the leading ":/" is not recognised and gives the grey of
    // Offline.
    EXPECT_EQ(AvatarProvider::presencePixmapPathToColor(QStringLiteral("gfx/mainwindow/onlineLED.png")), 0xADADADu);

    // At 62 without the ring the dot runs one pixel past the picture and is cut there.
    const QImage cut = AvatarProvider::avatarWithPresence(square(62), KivoUser::Online, false, 62).toImage();
    ASSERT_EQ(cut.size(), QSize(62, 62));
    EXPECT_EQ(cut.pixelColor(55, 55), QColor(0x1ED200));
    // This pixel is about 39 from the centre (31, 31), outside the circle's radius of 31, so only
    // the dot can have coloured it.
    EXPECT_GT(cut.pixelColor(61, 55).alpha(), 0);
}

// Base64 JPEG text, the bytes of a PNG file and nothing: the photo, the
// photo, the default picture, each as a circle of the size asked for.
TEST(AvatarDrawingTest, APatientPhotoComesFromBase64JpegOrFileBytes)
{
    const QColor photoColor(20, 90, 200);
    const QByteArray jpeg = encoded(square(64, photoColor), "JPEG");
    ASSERT_TRUE(jpeg.toBase64().startsWith("/9j/"));
    const QByteArray png = encoded(square(64, photoColor), "PNG");
    const QImage defaultImage = AvatarProvider::avatarCircular(AvatarProvider::defaultAvatar(), false, 40).toImage();

    struct Case
    {
        const char* name;
        // A std::string keeps its length, so zero bytes inside the PNG data do not cut it short.
        std::string data;
        bool photo;
    };
    const Case cases[] = {
        {"base64 jpeg", jpeg.toBase64().toStdString(), true},
        {"png bytes", png.toStdString(), true},
        {"nothing", std::string(), false},
        {"not a picture", std::string("hello"), false},
    };
    // Taken after the pictures above are prepared, so the comparison at the end covers the loop
    // alone.
    const quint64 guiThreadReads = BoundedImageReader::guiThreadReads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The default picture at once, the photo once decoded off the GUI thread.
        QImage image = AvatarProvider::patientAvatarFromData(c.data, 40).toImage();
        EXPECT_EQ(image, defaultImage);
        bool decoded = false;
        // The callback writes to image and decoded by reference; declared after them, the context
        // is destroyed before them at the end of each round.
        QObject context;
        AvatarProvider::whenPatientAvatarDecoded(c.data, 40, &context, [&](const QPixmap& photo) {
            image = photo.toImage();
            decoded = true;
        });
        // Empty data has nothing to decode, so no callback is awaited and image stays the default.
        // Text that is no picture must still call back, with the default picture.
        if (!c.data.empty())
            ASSERT_TRUE(kivo::test::processEventsUntil([&] { return decoded; }));
        EXPECT_EQ(AvatarProvider::patientAvatarFromData(c.data, 40).toImage(), image) << "kept once decoded";
        ASSERT_EQ(image.size(), QSize(40, 40));
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        if (c.photo)
            EXPECT_TRUE(near(image.pixelColor(20, 20), photoColor)) << image.pixelColor(20, 20).name().toStdString();
        else
            EXPECT_EQ(image, defaultImage);
    }
    EXPECT_EQ(BoundedImageReader::guiThreadReads(), guiThreadReads);
}

} // namespace
