// Pictures from outside decoded within bounds: a small file naming a huge
// picture is refused from its header or scaled while it is decoded, never
// decoded whole; Base64 thumbnails are decoded once however often they are
// asked for.
#include "util/picture/BoundedImageReader.h"
#include "util/picture/ThumbnailCache.h"

#include "LargePicture.h"
#include "PeakMemory.h"
#include "PictureBytes.h"
#include "PictureSamples.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

constexpr qint64 MB = 1024 * 1024;
// Decoding the 10000×10000 picture whole would take 400 MB.
constexpr qint64 boundedGrowth = 64 * MB;

const QByteArray& hugePng()
{
    static const QByteArray png = largeSolidPng(10000, 10000);
    return png;
}

// A GIF whose screen is width×height, holding one pixel: Qt decodes a GIF's
// whole screen and cannot scale while decoding.
QByteArray gifWithScreen(int width, int height)
{
    QByteArray gif("GIF89a");
    char size[4];
    qToLittleEndian<quint16>(quint16(width), size);
    qToLittleEndian<quint16>(quint16(height), size + 2);
    gif.append(size, 4);
    gif.append("\x80\x00\x00", 3);                              // a table of two colours follows
    gif.append("\x00\x00\x00\xff\xff\xff", 6);                  // black, white
    gif.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10); // an image of 1×1 at 0,0
    gif.append("\x02\x02\x44\x01\x00", 5);                      // its pixel
    gif.append(";");
    return gif;
}

TEST(BoundedImageReaderTest, TheTestPictureIsSmallAndSaysItsSize)
{
    EXPECT_LT(hugePng().size(), 2 * MB) << "a few hundred KB, as a peer could send";
    QByteArray bytes = hugePng();
    BoundedImageReader reader(BoundedImageReader::whole(1'000'000));
    const QImage image = reader.readBytes(bytes);
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(0x33, 0x66, 0xcc)) << "its one colour";
}

// Each kind of limit over a picture far past it: what comes out, and what the
// decoding cost in memory.
TEST(BoundedImageReaderTest, AHugePictureIsRefusedOrScaledWhileDecodingNeverDecodedWhole)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        BoundedImageReader::Limits limits;
        QSize decoded; // invalid: refused
    } cases[] = {
        {"a thumbnail is refused from its header", hugePng(), BoundedImageReader::thumbnail(50), QSize()},
        {"an avatar is scaled while decoding", hugePng(), BoundedImageReader::avatar(62), QSize(62, 62)},
        {"a picture shown whole is scaled to the bound", hugePng(), BoundedImageReader::whole(1'000'000),
         QSize(1000, 1000)},
        {"a format that decodes only whole is refused", gifWithScreen(10000, 10000),
         BoundedImageReader::avatar(62), QSize()},
        {"a small GIF is read", gifWithScreen(40, 20), BoundedImageReader::avatar(62), QSize(124, 62)},
        {"a small thumbnail is scaled up to its box", solidPicture(Qt::red, QSize(25, 10)),
         BoundedImageReader::thumbnail(50), QSize(50, 20)},
        {"no picture at all", QByteArray("<svg onload=alert(1)>not really"),
         BoundedImageReader::thumbnail(50), QSize()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedImageReader reader(c.limits);
        QImage image;
        const qint64 growth = peakGrowthOf([&] { image = reader.readBytes(c.bytes); });
        if (growth >= 0)
            EXPECT_LT(growth, boundedGrowth) << growth / MB << " MB";
        if (!c.decoded.isValid()) {
            EXPECT_TRUE(image.isNull()) << image.width() << "x" << image.height();
            EXPECT_FALSE(reader.errorString().isEmpty());
            continue;
        }
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), c.decoded);
        EXPECT_TRUE(reader.errorString().isEmpty());
        EXPECT_FALSE(reader.format().isEmpty());
    }
}

// Every format an installed plugin reads, and the two bombs, through each kind
// of limits: only the formats those limits name come out as pictures, each
// in its own format; the rest are refused before any handler decodes them.
TEST(BoundedImageReaderTest, OnlyTheFormatsPicturesAreSentInAreDecoded)
{
    const struct
    {
        const char* name;
        BoundedImageReader::Limits limits;
        QList<QByteArray> decoded;
    } kinds[] = {
        {"thumbnail", BoundedImageReader::thumbnail(50), {"png", "jpeg"}},
        {"avatar", BoundedImageReader::avatar(62), {"png", "jpeg", "gif"}},
        {"shown whole", BoundedImageReader::whole(1'000'000), {"png", "jpeg", "gif"}},
        {"the user's own file", BoundedImageReader::ownFile(BoundedImageReader::whole(1'000'000)),
         {"png", "jpeg", "gif", "bmp"}},
    };
    const QList<PictureSample> samples = peerPictureSamples();
    ASSERT_GE(samples.size(), 6) << "png, jpeg, gif, bmp and the two bombs at least";
    for (const PictureSample& sample : samples) {
        SCOPED_TRACE(sample.name.toStdString());
        ASSERT_FALSE(sample.bytes.isEmpty()) << "no sample made for an installed format: add one";
        const QByteArray format = sample.format == "jpg" ? QByteArray("jpeg") : sample.format;
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            BoundedImageReader reader(kind.limits);
            QImage image;
            const qint64 growth = peakGrowthOf([&] { image = reader.readBytes(sample.bytes); });
            if (growth >= 0)
                EXPECT_LT(growth, 16 * MB) << growth / MB << " MB";
            const bool expected = kind.decoded.contains(format) && sample.name == sample.format;
            EXPECT_EQ(!image.isNull(), expected) << reader.errorString().toStdString();
            EXPECT_EQ(reader.format(), expected ? format : QByteArray());
        }
    }
    // Each small sample is a picture Qt reads when told its format: what was
    // refused above was refused for its kind, not for being broken.
    for (const PictureSample& sample : samples) {
        if (sample.name == sample.format)
            EXPECT_FALSE(QImage::fromData(sample.bytes, sample.format.constData()).isNull()) << sample.name.toStdString();
    }
}

TEST(BoundedImageReaderTest, AThumbnailTextIsDecodedOncePerSide)
{
    ThumbnailCache::clear();
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool shown;
    } cases[] = {
        {"a small picture", solidPicture(Qt::blue, QSize(120, 60)), true},
        {"a huge one, refused", hugePng(), false},
        {"no picture", QByteArray("just text"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray base64 = c.bytes.toBase64();
        const quint64 before = BoundedImageReader::headersRead();
        for (int paint = 0; paint < 5; ++paint) {
            QByteArray format;
            const QImage image = ThumbnailCache::fromBase64(base64, 50, &format);
            EXPECT_EQ(image.isNull(), !c.shown);
            if (c.shown) {
                EXPECT_EQ(image.size(), QSize(50, 25));
                EXPECT_EQ(format, QByteArray("png"));
            }
        }
        EXPECT_EQ(BoundedImageReader::headersRead() - before, 1u) << "one decode for five paints";
        // Another side is another picture.
        ThumbnailCache::fromBase64(base64, 74);
        ThumbnailCache::fromBase64(base64, 74);
        EXPECT_EQ(BoundedImageReader::headersRead() - before, 2u);
    }
}

} // namespace
} // namespace kivo::test
