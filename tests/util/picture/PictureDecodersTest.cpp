// The decoders of the reader (libpng, libjpeg-turbo and giflib directly) make
// of ordinary pictures what Qt's own readers make of them, in every encoding
// their writers choose: colour types and depths, palettes with transparency,
// interlacing, progressive scans, a camera's orientation; and a picture made
// small while it is decoded looks as it does made small after.
#include "util/picture/BoundedImageReader.h"
#include "util/picture/JpegDecoder.h"

#include "CameraPhotos.h"
#include "PictureBytes.h"
#include "WorkerThread.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <gif_lib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace kivo::test {
namespace {

// A picture whose every pixel differs from its neighbours a little: gradients
// each way, with alpha falling across it when `alpha`.
QImage gradient(QSize size, bool alpha)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgba(x * 255 / size.width(), y * 255 / size.height(), (x + y) % 256,
                                 alpha ? 255 - x * 200 / size.width() : 255));
    return image;
}

QByteArray written(const QImage& image, const char* format, int quality = -1, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

int appendGif(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// A GIF of 64 colours, one of them transparent, on a screen larger than its
// frame, which Qt cannot write.
QByteArray gifOf(QSize screen, QRect frame, bool interlaced)
{
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, appendGif, &error);
    std::vector<GifColorType> colours(64);
    for (int i = 0; i < 64; ++i)
        colours[size_t(i)] = GifColorType{GifByteType(i * 4), GifByteType(255 - i * 4), GifByteType(i * 2)};
    ColorMapObject* map = GifMakeMapObject(64, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screen.width(), screen.height(), 6, 0, map);
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, 5};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    EGifPutImageDesc(gif, frame.x(), frame.y(), frame.width(), frame.height(), interlaced, nullptr);
    std::vector<GifPixelType> line(size_t(frame.width()));
    // Stored in the order of the passes when interlaced.
    std::vector<int> order;
    if (interlaced) {
        for (int pass = 0; pass < 4; ++pass)
            for (int y = std::vector<int>{0, 4, 2, 1}[size_t(pass)]; y < frame.height();
                 y += std::vector<int>{8, 8, 4, 2}[size_t(pass)])
                order.push_back(y);
    } else {
        for (int y = 0; y < frame.height(); ++y)
            order.push_back(y);
    }
    for (int y : order) {
        for (int x = 0; x < frame.width(); ++x)
            line[size_t(x)] = GifPixelType((x * 3 + y * 5) % 64);
        EGifPutLine(gif, line.data(), frame.width());
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

QImage premultiplied(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The largest difference of any channel of any pixel, and the mean one.
struct Difference
{
    int largest = 0;
    double mean = 0;
};

Difference differenceOf(const QImage& a, const QImage& b)
{
    const QImage left = premultiplied(a);
    const QImage right = premultiplied(b);
    Difference difference;
    qint64 sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = std::abs(int((l[x] >> shift) & 0xff) - int((r[x] >> shift) & 0xff));
                difference.largest = qMax(difference.largest, d);
                sum += d;
            }
        }
    }
    difference.mean = double(sum) / double(qMax(1, left.width() * left.height() * 4));
    return difference;
}

QImage ourDecode(const QByteArray& bytes, const BoundedImageReader::Limits& limits,
                 bool autoTransform = false)
{
    return onWorkerThread([&] {
        BoundedImageReader reader(limits);
        const QImage image = reader.readBytes(bytes, autoTransform);
        EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();
        return image;
    });
}

QImage qtsDecode(const QByteArray& bytes, bool autoTransform = false)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(autoTransform);
    return reader.read();
}

TEST(PictureDecodersTest, OrdinaryPicturesInEveryEncodingComeOutAsQtReadsThem)
{
    const QSize size(37, 23);
    const QImage opaque = gradient(size, false);
    const QImage clear = gradient(size, true);
    QImage palette = opaque.convertToFormat(QImage::Format_Indexed8);
    QVector<QRgb> colours = palette.colorTable();
    colours[0] = qRgba(10, 20, 30, 0);
    colours[1] = qRgba(200, 100, 50, 128);
    palette.setColorTable(colours);
    const struct
    {
        const char* name;
        QByteArray bytes;
        int largest; // the difference allowed of any channel
        bool autoTransform = false;
    } cases[] = {
        {"PNG, RGB", written(opaque, "png"), 0},
        {"PNG, RGBA", written(clear, "png"), 0},
        {"PNG, a palette with transparent entries", written(palette, "png"), 0},
        {"PNG, 8-bit gray", written(opaque.convertToFormat(QImage::Format_Grayscale8), "png"), 0},
        {"PNG, 16-bit gray", written(opaque.convertToFormat(QImage::Format_Grayscale16), "png"), 1},
        {"PNG, 16-bit RGBA", written(clear.convertToFormat(QImage::Format_RGBA64), "png"), 1},
        {"PNG, one bit a pixel", written(opaque.convertToFormat(QImage::Format_Mono), "png"), 0},
        {"PNG, interlaced", interlacedPng(clear), 0},
        {"JPEG, baseline", written(opaque, "jpeg", 90), 2},
        {"JPEG, progressive", written(opaque, "jpeg", 90, true), 2},
        {"JPEG, gray", written(opaque.convertToFormat(QImage::Format_Grayscale8), "jpeg", 90), 2},
        {"JPEG, taken turned", withExifOrientation(written(opaque, "jpeg", 90), 6), 2, true},
        {"JPEG, taken mirrored", withExifOrientation(written(opaque, "jpeg", 90), 2), 2, true},
        {"GIF, a transparent colour and a frame inside its screen",
         gifOf(QSize(40, 30), QRect(3, 2, 33, 25), false), 0},
        {"GIF, interlaced", gifOf(QSize(37, 23), QRect(0, 0, 37, 23), true), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QImage theirs = qtsDecode(c.bytes, c.autoTransform);
        ASSERT_FALSE(theirs.isNull());
        const QImage ours = ourDecode(c.bytes, BoundedImageReader::whole(1'000'000), c.autoTransform);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(ours.hasAlphaChannel(), theirs.hasAlphaChannel());
        EXPECT_LE(differenceOf(ours, theirs).largest, c.largest);
    }
}

// Made small while decoding, by the mean of each cell, a picture looks as Qt's
// smooth scaling of the whole makes it.
TEST(PictureDecodersTest, APictureMadeSmallWhileDecodingLooksAsOneMadeSmallAfter)
{
    const QImage picture = gradient(QSize(640, 400), true);
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"PNG", written(picture, "png")},
        {"PNG, interlaced", interlacedPng(picture)},
        {"JPEG", written(picture.convertToFormat(QImage::Format_RGB32), "jpeg", 95)},
        {"GIF", gifOf(QSize(640, 400), QRect(0, 0, 640, 400), false)},
        {"GIF, interlaced", gifOf(QSize(640, 400), QRect(0, 0, 640, 400), true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedImageReader::Limits box = BoundedImageReader::thumbnail(64);
        box.formats = BoundedImageReader::photoFormats;
        const QImage small = ourDecode(c.bytes, box);
        ASSERT_EQ(small.size(), QSize(64, 40));
        const QImage after =
            qtsDecode(c.bytes).scaled(QSize(64, 40), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const Difference difference = differenceOf(small, after);
        EXPECT_LT(difference.mean, 6.0);
        // GIF's pattern repeats every few pixels: its cells differ more than a gradient's.
        EXPECT_LT(difference.largest, 80);
    }
}

TEST(PictureDecodersTest, AnExifOrientationIsReadOnlyWithinItsBlock)
{
    const QByteArray jpeg = withExifOrientation(QByteArray("\xff\xd8", 2), 6);
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData() + 6);
    const unsigned length = unsigned(jpeg.size() - 6);
    EXPECT_EQ(JpegDecoder::exifOrientation(data, length), 6);
    // Up to the end of its entry: "Exif", the TIFF header, the count, the entry.
    const unsigned entryEnd = 6 + 8 + 2 + 12;
    for (unsigned cut = 0; cut < length; ++cut)
        EXPECT_EQ(JpegDecoder::exifOrientation(data, cut), cut < entryEnd ? 1 : 6) << "cut at " << cut;
    QByteArray pointingOut(reinterpret_cast<const char*>(data), int(length));
    pointingOut[10] = '\xff'; // the directory past the end
    EXPECT_EQ(
        JpegDecoder::exifOrientation(reinterpret_cast<const unsigned char*>(pointingOut.constData()), length),
        1);
    QByteArray unknown(reinterpret_cast<const char*>(data), int(length));
    unknown[6 + 8 + 2 + 8] = 9; // no orientation 9
    EXPECT_EQ(
        JpegDecoder::exifOrientation(reinterpret_cast<const unsigned char*>(unknown.constData()), length), 1);
}

// A frame far taller than its screen: the rows below the screen are never
// shown, and never read either; interlaced, only the rows up to the last
// pass's first below the screen are.
TEST(PictureDecodersTest, AGifFramesRowsBelowItsScreenAreNeverRead)
{
    const QSize screen(100, 100);
    const QRect frame(0, 0, 2000, 3000);
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "in order");
        const QByteArray gif = gifOf(screen, frame, interlaced);
        qint64 work = -1;
        BoundedImageReader::setDecodeObserver(
            [&work](const BoundedImageReader::Decode& decode) { work = decode.work; });
        const QImage image = ourDecode(gif, BoundedImageReader::whole(1'000'000));
        BoundedImageReader::setDecodeObserver({});
        ASSERT_EQ(image.size(), screen);
        // In order: the screen's 100 rows. Interlaced: the passes of every
        // 8th, 8th, 4th row whole (half the frame) and 50 rows of the last.
        const qint64 rows = interlaced ? frame.height() / 2 + screen.height() / 2 : screen.height();
        EXPECT_GT(work, 0);
        EXPECT_LE(work, rows * frame.width());
        // The frame's colour there: index (10·3 + 10·5) mod 64 of gifOf's palette.
        EXPECT_EQ(image.pixel(10, 10), qRgb(16 * 4, 255 - 16 * 4, 16 * 2));
    }
}

} // namespace
} // namespace kivo::test
