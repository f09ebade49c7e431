// The photos people take and the screenshots they send are shown, every way
// a picture comes in, at the size that way asks (a progressive photo too
// large to hold with its coefficients made smaller), within a decode's budget
// of memory, and look as Qt's own reading of them: a camera's 12 and 20
// megapixels, baseline or progressive, 4:2:0 or 4:4:4, held in any of the
// eight orientations, a 4K interlaced screenshot. What is refused is refused for what it holds or the
// work it asks, counted, never for the time a machine took.
#include "util/picture/BoundedImageReader.h"
#include "util/platform/Sanitizers.h"

#include "BusyPeerPool.h"
#include "CameraPhotos.h"
#include "TempHome.h"
#include "WorkerThread.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace kivo::test {
namespace {

constexpr const char* workError = "Decoding the picture would take more work than a picture may";
constexpr const char* memoryError = "Decoding the picture would take more memory than a picture may";

#if defined(KIVO_ADDRESS_SANITIZER) || defined(KIVO_THREAD_SANITIZER)
// A sanitizer's build runs the program's own loops many times slower.
constexpr qint64 mostCpuNanoseconds = BoundedImageReader::lastGuardNanoseconds;
#else
constexpr qint64 mostCpuNanoseconds = 1'000'000'000;
#endif

struct PhotoDecode
{
    QImage image;
    QString error;
    BoundedImageReader::Decode report;
};

// One decode off the GUI thread, with what the reader told of it.
PhotoDecode photoDecode(const QByteArray& bytes, const BoundedImageReader::Limits& limits,
                        bool autoTransform = true)
{
    PhotoDecode result;
    QMutex mutex;
    BoundedImageReader::setDecodeObserver([&](const BoundedImageReader::Decode& decode) {
        QMutexLocker locker(&mutex);
        result.report = decode;
    });
    onWorkerThread([&] {
        BoundedImageReader reader(limits);
        QImage image = reader.readBytes(bytes, autoTransform);
        QMutexLocker locker(&mutex);
        result.image = image;
        result.error = reader.errorString();
        return 0;
    });
    BoundedImageReader::setDecodeObserver({});
    return result;
}

QImage qtsReading(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct PhotoDifference
{
    int largest = 0;
    double mean = 0;
};

// Over about a million pixels spread evenly over the picture.
PhotoDifference sampledDifferenceOf(const QImage& ours, const QImage& theirs)
{
    const QImage a = ours.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = theirs.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int step = qMax(1, int(std::sqrt(double(a.width()) * a.height() / 1'000'000.0)));
    PhotoDifference difference;
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < a.height(); y += step) {
        const auto* l = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); x += step) {
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = std::abs(int((l[x] >> shift) & 0xff) - int((r[x] >> shift) & 0xff));
                difference.largest = qMax(difference.largest, d);
                sum += d;
                ++count;
            }
        }
    }
    difference.mean = double(sum) / double(qMax<qint64>(1, count));
    return difference;
}

struct Photo
{
    std::string name;
    QByteArray bytes;
};

const std::vector<Photo>& photos()
{
    static const std::vector<Photo> made = [] {
        std::vector<Photo> list;
        const QImage twelve = photoScene(QSize(4000, 3000));
        list.push_back({"12 MP baseline 4:2:0", cameraJpeg(twelve, 90, false, true)});
        list.push_back({"12 MP progressive 4:2:0", cameraJpeg(twelve, 90, true, true)});
        // Their coefficients, whole, would take 72 and 60 MB: held packed.
        list.push_back({"12 MP progressive 4:4:4", cameraJpeg(twelve, 95, true, false)});
        list.push_back(
            {"20 MP progressive 4:2:0", cameraJpeg(photoScene(QSize(5472, 3648)), 95, true, true)});
        // A phone held upright or upside down writes 3, 6 or 8; the mirrored
        // ones are rare, and made smaller.
        list.push_back({"12 MP taken upside down", withExifOrientation(list.front().bytes, 3)});
        list.push_back({"12 MP taken standing", withExifOrientation(list.front().bytes, 6)});
        list.push_back({"8 MP taken standing the other way",
                        withExifOrientation(cameraJpeg(photoScene(QSize(3264, 2448)), 90, false, true), 8)});
        const QByteArray small = cameraJpeg(photoScene(QSize(1200, 900)), 90, false, true);
        for (int orientation : {2, 4, 5, 7})
            list.push_back({"1 MP taken in orientation " + std::to_string(orientation),
                            withExifOrientation(small, orientation)});
        QImage screen = photoScene(QSize(3840, 2160)).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y) // a translucent bar, as a window's shadow
            for (int x = 0; x < screen.width(); ++x)
                screen.setPixel(x, y, qRgba(20, 30, 40, 128));
        list.push_back({"4K screenshot, interlaced RGBA PNG", interlacedPng(screen, 1)});
        return list;
    }();
    return made;
}

struct PhotoWay
{
    const char* name;
    BoundedImageReader::Limits limits;
};

std::vector<PhotoWay> photoWays()
{
    // The thumbnail of a file the user sends, as it is made.
    BoundedImageReader::Limits sent = BoundedImageReader::thumbnail(128);
    sent.maxDeclaredPixels = BoundedImageReader::largestDeclaredPixels;
    sent.formats = BoundedImageReader::ownFileFormats;
    return {
        {"the media viewer", BoundedImageReader::whole(BoundedImageReader::largestDecodedPixels)},
        {"the thumbnail of a file sent", sent},
        {"an avatar", BoundedImageReader::avatar(62)},
    };
}

TEST(OrdinaryPhotosTest, EveryPhotoIsShownEveryWayInWithinTheBudgetAsQtReadsIt)
{
    for (const Photo& photo : photos()) {
        SCOPED_TRACE(photo.name);
        ASSERT_FALSE(photo.bytes.isEmpty());
        const QImage theirs = qtsReading(photo.bytes);
        ASSERT_FALSE(theirs.isNull());
        for (const PhotoWay& way : photoWays()) {
            SCOPED_TRACE(way.name);
            const PhotoDecode ours = photoDecode(photo.bytes, way.limits);
            ASSERT_FALSE(ours.image.isNull()) << ours.error.toStdString();
            EXPECT_LE(ours.report.peakBytes, BoundedImageReader::decodeMemoryBudget);
            EXPECT_LE(ours.report.cpuNanoseconds, mostCpuNanoseconds)
                << ours.report.cpuNanoseconds / 1'000'000 << " ms";
            // Upright, in its own proportions (an avatar covers its square).
            const QSize size = ours.image.size();
            if (way.limits.aspect == Qt::KeepAspectRatio) {
                EXPECT_NEAR(double(size.width()) / size.height(), double(theirs.width()) / theirs.height(),
                            0.02)
                    << size.width() << "x" << size.height();
            }
            if (way.limits.box.isValid()) {
                const QSize boxed = theirs.size().scaled(way.limits.box, way.limits.aspect);
                EXPECT_LE(std::abs(size.width() - boxed.width()), 1) << size.width() << "x" << size.height();
                EXPECT_LE(std::abs(size.height() - boxed.height()), 1)
                    << size.width() << "x" << size.height();
            } else {
                EXPECT_LE(qint64(size.width()) * size.height(), way.limits.maxDecodedPixels);
            }
            const QImage reference =
                size == theirs.size() ? theirs
                                      : theirs.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const PhotoDifference difference = sampledDifferenceOf(ours.image, reference);
            if (size == theirs.size())
                EXPECT_LE(difference.largest, 4) << "the same libjpeg or libpng, read alike";
            EXPECT_LT(difference.mean, 3.0);
        }
    }
}

// A valid JPEG whose every coefficient comes in scans of its own, refined bit
// by bit: over a thousand scans, each visiting the blocks of its component.
// It is refused for that work wherever it comes in, the same on any machine,
// where an encoder's own progression of the same picture is shown.
TEST(OrdinaryPhotosTest, AJpegOfAThousandScansIsRefusedForItsWorkOnAnyMachine)
{
    const QImage scene = photoScene(QSize(640, 480));
    std::vector<jpeg_scan_info> script;
    const QByteArray many = jpegOfManyScans(scene, &script);
    ASSERT_GT(script.size(), 1000u);
    ASSERT_FALSE(many.isEmpty());
    ASSERT_FALSE(qtsReading(many).isNull()) << "a valid file";
    const QByteArray ordinary = cameraJpeg(scene, 90, true, true);
    // 4:2:0 in blocks of 8: 80×60 of luma, 40×30 of each chroma.
    const qint64 blocks = 80 * 60 + 2 * 40 * 30;
    for (const PhotoWay& way : photoWays()) {
        SCOPED_TRACE(way.name);
        const PhotoDecode refused = photoDecode(many, way.limits);
        EXPECT_TRUE(refused.image.isNull());
        EXPECT_EQ(refused.error.toStdString(), workError);
        // Stopped at the bound, past it by one step at most.
        EXPECT_LE(refused.report.work, blocks * BoundedImageReader::jpegPassesPerBlock + 64 * 1024 + 80 * 2);
        const PhotoDecode shown = photoDecode(ordinary, way.limits);
        ASSERT_FALSE(shown.image.isNull()) << shown.error.toStdString();
        EXPECT_GT(shown.report.work, blocks) << "each block visited by more than one scan";
        EXPECT_LE(shown.report.work, blocks * 8);
    }
}

// A key of 16 bits stands for exactly the samples equal to it, not every one
// that shares its high byte.
TEST(OrdinaryPhotosTest, ASixteenBitTransparentKeyHidesOnlyItsOwnSample)
{
    constexpr unsigned key = 0x8000;
    const auto sample = [](int x, int y) { return key + unsigned((x * 7 + y * 3) % 300); };
    const QSize size(600, 400);
    qint64 keyed = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            keyed += sample(x, y) == key ? 1 : 0;
    ASSERT_GT(keyed, 0);
    const QByteArray png = grayPng(size, 16, int(key), false, sample);
    const PhotoDecode ours = photoDecode(png, BoundedImageReader::whole(1'000'000));
    ASSERT_FALSE(ours.image.isNull()) << ours.error.toStdString();
    ASSERT_EQ(ours.image.size(), size);
    qint64 transparent = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            transparent += qAlpha(ours.image.pixel(x, y)) == 0 ? 1 : 0;
    EXPECT_EQ(transparent, keyed);
}

// An interlaced picture made a little smaller is held whole while its passes
// come: one past the budget is refused for memory, and says so, not as no
// picture. Made a thumbnail or an avatar, only its first pass is read, and
// nothing is held whole.
TEST(OrdinaryPhotosTest, AnInterlacedPictureIsHeldWholeOnlyWhereItsFirstPassIsNotEnough)
{
    const QByteArray png = grayPng(
        QSize(7800, 7800), 8, -1, true, [](int x, int) { return unsigned(x % 256); }, true);
    ASSERT_FALSE(png.isEmpty());
    const PhotoDecode refused =
        photoDecode(png, BoundedImageReader::whole(BoundedImageReader::largestDecodedPixels));
    EXPECT_TRUE(refused.image.isNull());
    EXPECT_EQ(refused.error.toStdString(), memoryError);
    EXPECT_LE(refused.report.peakBytes, BoundedImageReader::decodeMemoryBudget);
    BoundedImageReader::Limits sent = BoundedImageReader::ownFile(BoundedImageReader::thumbnail(128));
    sent.maxDeclaredPixels = BoundedImageReader::largestDeclaredPixels;
    for (const BoundedImageReader::Limits& small : {BoundedImageReader::avatar(62), sent}) {
        const PhotoDecode shown = photoDecode(png, small);
        ASSERT_FALSE(shown.image.isNull()) << shown.error.toStdString();
        EXPECT_LE(shown.report.peakBytes, 1024 * 1024) << "the picture (61 MB) never held whole";
        // Columns of 0…255 again and again: mid-gray over the picture.
        qint64 sum = 0;
        for (int y = 0; y < shown.image.height(); ++y)
            for (int x = 0; x < shown.image.width(); ++x)
                sum += qGray(shown.image.pixel(x, y));
        EXPECT_NEAR(double(sum) / (qint64(shown.image.width()) * shown.image.height()), 124, 16);
    }
}

// The user's own pictures (a file she picks, the thumbnail of a file she
// sends) are read while every thread of the peers' pool is busy: they never
// queue behind a peer's pictures.
TEST(OrdinaryPhotosTest, TheUsersOwnReadsNeverWaitBehindPeersPictures)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    const TempHome home;
    const QString path = home.filePath(QStringLiteral("own.jpg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cameraJpeg(photoScene(QSize(640, 480)), 90, true, true));
    }
    BusyPeerPool peers;
    const BoundedImageReader::Read read = BoundedImageReader::readFileWaiting(
        path, BoundedImageReader::ownFile(BoundedImageReader::thumbnail(64)), true);
    EXPECT_FALSE(peers.outlasted()) << "the user's read waited for the peers' pictures";
    peers.release();
    ASSERT_FALSE(read.image.isNull()) << read.error.toStdString();
    EXPECT_EQ(read.image.size(), QSize(64, 48));
}

} // namespace
} // namespace kivo::test
