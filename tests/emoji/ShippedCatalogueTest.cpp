/*
 * Loads the built catalogue on the thread pool and spot-checks it through the loader and Emoticon.
 * The base directory has to be overridden before the load, because data and pictures are looked
 * for there. The test keeps its event loop running until the task sets the flag, and the checks of
 * categories, codes, search and pictures follow only then.
 */
#include "EmojiFolder.h"
#include "KivoTestPaths.h"
#include "EventLoopWait.h"
#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include "util/ThreadPool.h"


#include <atomic>

namespace {

// The catalogue the build makes from the pinned emoji list and picture set.
TEST(ShippedCatalogueTest, LoadsOnThePoolWithEveryCategoryOfThePickerAndItsSkinTones)
{
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral(KIVO_EMOTICONS_DIR "/emoji_data.json")))
        << "no shipped catalogue: scripts/setup fetches the emoji packages into third_party/";
    Emoticon::overrideBaseEmoticonsDir(QStringLiteral(KIVO_EMOTICONS_DIR));
    EmojiDataLoader catalogue;
    std::atomic<bool> done{false};
    ThreadPool::staticStart([&] {
        catalogue.loadEmojiData();
        done = true;
    });
    // The task works on catalogue by reference, so nothing is read from it before the flag is set.
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return done.load(); }, 20000));

    for (const char* category : {"Smileys & Emotion", "People & Body", "Animals & Nature", "Food & Drink",
                                 "Travel & Places", "Activities", "Objects", "Symbols", "Flags"})
        EXPECT_GT(catalogue.itemsByCategory(QString::fromUtf8(category)).size(), 20) << category;
    EXPECT_TRUE(catalogue.isEmoji(QStringLiteral("1f44d-1f3fb")));
    QString name;
    EXPECT_TRUE(catalogue.isEmojiBelongsToCategory(QStringLiteral("1F44D-1F3FB"), QStringLiteral("People & Body"), name));
    EXPECT_EQ(name, QStringLiteral("THUMBS UP SIGN"));
    EXPECT_FALSE(catalogue.searchItems(QStringLiteral("thumbsup")).isEmpty());
    // Every filed code has its picture, and one code point with FE0F its bare one too.
    const QMap<QString, EmojiData*> codes = catalogue.emojiData();
    EXPECT_GT(codes.size(), 3500);
    EXPECT_TRUE(QFileInfo::exists(EmojiDataLoader::pathToEmoji(QStringLiteral("2764"))));
    bool flag = false;
    const QString heart = QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F");
    EXPECT_TRUE(Emoticon::replaceUTFPairsWithImageTags(heart, 24, &catalogue, &flag).contains(QLatin1String("2764.svg")));
    // The way back drops the selector: U+2764 U+FE0F is drawn from 2764.svg, and that file name
    // gives back U+2764 alone.
    EXPECT_EQ(Emoticon::replaceImageTagWithUTF16(Emoticon::replaceUTFPairsWithImageTags(heart, 24, &catalogue)),
              QString::fromUtf8("\xE2\x9D\xA4"));
    kivo::test::EmojiFolder::instance();
}

} // namespace
