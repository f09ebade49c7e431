// Pictures from outside decoded within bounds: a small file naming a huge
// picture is refused from its header or scaled while it is decoded, never
// decoded whole; a decode holds and takes no more than its budget whatever
// the decoder does inside; the GUI thread decodes nothing.
#include "util/picture/BoundedImageReader.h"

#include "CameraPhotos.h"
#include "HostilePictures.h"
#include "LargePicture.h"
#include "PeakMemory.h"
#include "PictureBytes.h"
#include "PictureSamples.h"
#include "WorkerThread.h"

#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <vector>

namespace kivo::test {
namespace {

constexpr qint64 MB = 1024 * 1024;
// Decoding the 6000×6000 picture whole would take 144 MB.
constexpr qint64 boundedGrowth = 64 * MB;

// 36 megapixels of gray in 50 KB.
const QByteArray& hugePng()
{
    static const QByteArray png = largeSolidPng(6000, 6000, 0x336699ff, true);
    return png;
}

// The same in colour: 400 MB of rows to inflate, past what a decode may take.
const QByteArray& hugeColourPng()
{
    static const QByteArray png = largeSolidPng(10000, 10000);
    return png;
}

struct Read
{
    QImage image;
    QString error;
    QByteArray format;
};

// What a reader with these limits makes of the bytes, read off the GUI thread.
Read readOffGuiThread(const QByteArray& bytes, const BoundedImageReader::Limits& limits)
{
    return onWorkerThread([&] {
        BoundedImageReader reader(limits);
        Read read;
        read.image = reader.readBytes(bytes);
        read.error = reader.errorString();
        read.format = reader.format();
        return read;
    });
}

// Every decode's report while it lives.
class DecodeReports
{
public:
    DecodeReports()
    {
        BoundedImageReader::setDecodeObserver([this](const BoundedImageReader::Decode& decode) {
            QMutexLocker locker(&m_mutex);
            m_reports.push_back(decode);
        });
    }
    ~DecodeReports() { BoundedImageReader::setDecodeObserver({}); }

    std::vector<BoundedImageReader::Decode> take()
    {
        QMutexLocker locker(&m_mutex);
        return std::exchange(m_reports, {});
    }

private:
    QMutex m_mutex;
    std::vector<BoundedImageReader::Decode> m_reports;
};

TEST(BoundedImageReaderTest, TheTestPictureIsSmallAndSaysItsSize)
{
    EXPECT_LT(hugePng().size(), 2 * MB) << "a few hundred KB, as a peer could send";
    const Read read = readOffGuiThread(hugePng(), BoundedImageReader::whole(1'000'000));
    ASSERT_FALSE(read.image.isNull()) << read.error.toStdString();
    EXPECT_EQ(read.image.pixelColor(5, 5), QColor(0x33, 0x33, 0x33)) << "its one level of gray";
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
        {"so is a gray one of 100 megapixels, the most a picture may claim",
         largeSolidPng(10000, 10000, 0x808080ff, true), BoundedImageReader::avatar(62), QSize(62, 62)},
        {"rows holding more than a decode may inflate are refused from the header", hugeColourPng(),
         BoundedImageReader::avatar(62), QSize()},
        {"a GIF's huge screen is scaled while decoding", smallGif(10000, 10000),
         BoundedImageReader::avatar(62), QSize(62, 62)},
        {"a small GIF is read", smallGif(40, 20), BoundedImageReader::avatar(62), QSize(124, 62)},
        {"a small thumbnail is scaled up to its box", solidPicture(Qt::red, QSize(25, 10)),
         BoundedImageReader::thumbnail(50), QSize(50, 20)},
        {"no picture at all", QByteArray("<svg onload=alert(1)>not really"),
         BoundedImageReader::thumbnail(50), QSize()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read read;
        const qint64 growth = peakGrowthOf([&] { read = readOffGuiThread(c.bytes, c.limits); });
        if (growth >= 0)
            EXPECT_LT(growth, boundedGrowth) << growth / MB << " MB";
        if (!c.decoded.isValid()) {
            EXPECT_TRUE(read.image.isNull()) << read.image.width() << "x" << read.image.height();
            EXPECT_FALSE(read.error.isEmpty());
            continue;
        }
        ASSERT_FALSE(read.image.isNull()) << read.error.toStdString();
        EXPECT_EQ(read.image.size(), c.decoded);
        EXPECT_TRUE(read.error.isEmpty());
        EXPECT_FALSE(read.format.isEmpty());
    }
}

// What the decoders hold is what the budget counts: the libraries' own
// allocations (a progressive JPEG's coefficients, packed) as much as the
// pixels made, and text chunks cost nothing, being skipped unread.
TEST(BoundedImageReaderTest, TheBudgetCountsWhatTheDecoderHoldsAndRefusesPastIt)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        qint64 leastPeak; // 0: refused, with `error`
        qint64 mostPeak;
        const char* error = nullptr;
    } cases[] = {
        {"ten zTXt chunks of 7.9 MB each", pngWithInflatingChunks("zTXt", 10), 1, 1 * MB},
        {"a colour profile of 7.9 MB", pngWithInflatingChunks("iCCP", 1), 1, 1 * MB},
        {"a progressive photo of 2000x2000 keeps its coefficients, packed",
         cameraJpeg(photoScene(QSize(2000, 2000)), 90, true, true), 1 * MB, 8 * MB},
        {"a progressive JPEG of a few KB claiming 2000x2000 cannot hold its blocks",
         progressiveJpegClaiming(2000, 2000), 0, 1 * MB, "The picture holds less than its size claims"},
        {"nor one claiming 10000x10000", progressiveJpegClaiming(10000, 10000), 0, 1 * MB,
         "The picture holds less than its size claims"},
        {"a gray PNG of 10000x10000 costs its rows, not its size",
         largeSolidPng(10000, 10000, 0x808080ff, true), 1, 2 * MB},
        {"a GIF of 50000 frames costs its first", gifWithFrames(50000, 4000, 4000), 1, 2 * MB},
    };
    DecodeReports reports;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readOffGuiThread(c.bytes, BoundedImageReader::avatar(62));
        const std::vector<BoundedImageReader::Decode> decodes = reports.take();
        ASSERT_EQ(decodes.size(), 1u);
        const BoundedImageReader::Decode& decode = decodes.front();
        EXPECT_FALSE(decode.guiThread);
        EXPECT_LE(decode.peakBytes, c.mostPeak) << decode.peakBytes / 1024 << " KB";
        EXPECT_LT(decode.cpuNanoseconds, 1'000'000'000) << decode.cpuNanoseconds / 1'000'000 << " ms";
        if (c.leastPeak == 0) {
            EXPECT_TRUE(read.image.isNull());
            EXPECT_EQ(read.error.toStdString(), c.error);
            continue;
        }
        EXPECT_GE(decode.peakBytes, c.leastPeak) << decode.peakBytes / 1024 << " KB";
        ASSERT_FALSE(read.image.isNull()) << read.error.toStdString();
        EXPECT_EQ(decode.size, read.image.size());
    }
}

TEST(BoundedImageReaderTest, TheGuiThreadDecodesNothing)
{
    const QByteArray picture = solidPicture(Qt::blue, QSize(20, 20));
    const quint64 before = BoundedImageReader::guiThreadReads();
    BoundedImageReader reader(BoundedImageReader::thumbnail(50));
    EXPECT_TRUE(reader.readBytes(picture).isNull());
    EXPECT_EQ(reader.errorString().toStdString(), "Pictures are not decoded on the GUI thread");
    EXPECT_EQ(BoundedImageReader::guiThreadReads() - before, 1u);
    // The same bytes off it are a picture.
    EXPECT_FALSE(readOffGuiThread(picture, BoundedImageReader::thumbnail(50)).image.isNull());
    EXPECT_EQ(BoundedImageReader::guiThreadReads() - before, 1u);
}

// Every format an installed plugin reads, and the two bombs, through each kind
// of limits: only the formats those limits name come out as pictures, each
// in its own format; the rest are refused before any decoder sees them. A
// format no sample can be made of is a file its signature names.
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
        ASSERT_FALSE(sample.bytes.isEmpty());
        const QByteArray format = sample.format == "jpg" ? QByteArray("jpeg") : sample.format;
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            Read read;
            const qint64 growth = peakGrowthOf([&] { read = readOffGuiThread(sample.bytes, kind.limits); });
            if (growth >= 0)
                EXPECT_LT(growth, 16 * MB) << growth / MB << " MB";
            const bool expected = kind.decoded.contains(format) && sample.name == sample.format;
            EXPECT_EQ(!read.image.isNull(), expected) << read.error.toStdString();
            EXPECT_EQ(read.format, expected ? format : QByteArray());
        }
    }
    // Each small sample is a picture Qt reads when told its format: what was
    // refused above was refused for its kind, not for being broken.
    for (const PictureSample& sample : samples) {
        if (sample.name == sample.format)
            EXPECT_FALSE(QImage::fromData(sample.bytes, sample.format.constData()).isNull())
                << sample.name.toStdString();
    }
}

} // namespace
} // namespace kivo::test
