// Small pictures from outside decoded once, off the GUI thread: asked on the
// GUI thread a picture comes back pending and is announced once decoded;
// asked again, whether pending or kept, it is never decoded a second time.
#include "util/picture/PictureCache.h"
#include "util/picture/BoundedImageReader.h"

#include "EventLoopWait.h"
#include "LargePicture.h"
#include "PictureBytes.h"
#include "WorkerThread.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

class PictureCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PictureCache::clear();
        QObject::connect(PictureCache::instance(), &PictureCache::decoded, &receiver,
                         [this](const QByteArray& key) { announced << key; });
    }

    // Asked on the GUI thread until it is no longer pending, which it must
    // first be, and is announced once.
    PictureCache::Picture whenDecoded(const std::function<PictureCache::Picture()>& ask)
    {
        const PictureCache::Picture first = ask();
        EXPECT_TRUE(first.pending);
        EXPECT_TRUE(first.image.isNull());
        EXPECT_TRUE(ask().pending) << "asked again while decoding";
        EXPECT_TRUE(processEventsUntil([&] { return announced.contains(first.key); }));
        EXPECT_EQ(announced.count(first.key), 1);
        const PictureCache::Picture kept = ask();
        EXPECT_FALSE(kept.pending);
        EXPECT_EQ(kept.key, first.key);
        return kept;
    }

    QObject receiver;
    QList<QByteArray> announced;
};

TEST_F(PictureCacheTest, AThumbnailTextIsDecodedOncePerSideAndNeverOnTheGuiThread)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool shown;
    } cases[] = {
        {"a small picture", solidPicture(Qt::blue, QSize(120, 60)), true},
        {"a huge one, refused", largeSolidPng(10000, 10000), false},
        {"no picture", QByteArray("just text"), false},
    };
    const quint64 guiReads = BoundedImageReader::guiThreadReads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray base64 = c.bytes.toBase64();
        const quint64 before = BoundedImageReader::headersRead();
        whenDecoded([&] { return PictureCache::thumbnail(base64, 50); });
        for (int paint = 0; paint < 5; ++paint) {
            const PictureCache::Picture picture = PictureCache::thumbnail(base64, 50);
            EXPECT_EQ(picture.image.isNull(), !c.shown);
            if (c.shown) {
                EXPECT_EQ(picture.image.size(), QSize(50, 25));
                EXPECT_EQ(picture.format, QByteArray("png"));
            }
        }
        EXPECT_EQ(BoundedImageReader::headersRead() - before, 1u) << "one decode for five paints";
        // Another side is another picture.
        whenDecoded([&] { return PictureCache::thumbnail(base64, 74); });
        EXPECT_EQ(BoundedImageReader::headersRead() - before, 2u);
    }
    EXPECT_EQ(BoundedImageReader::guiThreadReads(), guiReads);
}

TEST_F(PictureCacheTest, OffTheGuiThreadAPictureIsDecodedAtOnce)
{
    const QByteArray base64 = solidPicture(Qt::red, QSize(40, 40)).toBase64();
    const PictureCache::Picture picture = onWorkerThread([&] { return PictureCache::thumbnail(base64, 20); });
    EXPECT_FALSE(picture.pending);
    EXPECT_EQ(picture.image.size(), QSize(20, 20));
    // Kept for the GUI thread too.
    EXPECT_FALSE(PictureCache::thumbnail(base64, 20).pending);
}

TEST_F(PictureCacheTest, AServersPhotoIsMadeTheSizeItIsDrawn)
{
    const QByteArray huge = largeSolidPng(6000, 6000, 0x336699ff, true);
    const PictureCache::Picture photo = whenDecoded([&] { return PictureCache::photo(huge, 128); });
    EXPECT_EQ(photo.image.size(), QSize(128, 128));
    EXPECT_EQ(photo.format, QByteArray("png"));
    EXPECT_EQ(PictureCache::kept(photo.key).image.size(), QSize(128, 128));
}

} // namespace
} // namespace kivo::test
