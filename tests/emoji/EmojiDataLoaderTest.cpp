/*
 * Tests how emoji records are loaded from a JSON file and looked up by code, category and search
 * text. A test writes its data into the shared EmojiFolder, loads a fresh EmojiDataLoader and only
 * then queries it. A record is filed only if its picture is in the folder too, so pictures have to
 * be there before the load. The first three tests share one fixture and its seven filed codes; the
 * others cover bad files, the installed instance and a load on another thread while this one
 * reads.
 */
#include "EmojiFolder.h"
#include "emoji/EmojiDataLoader.h"

#include <gtest/gtest.h>

#include "util/ThreadPool.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <atomic>

using kivo::test::EmojiFolder;

namespace {

// Six elements and three things that are not emoji: a lower-case code, a
// missing picture, a skin variation with and one without its picture, and a
// short name used twice.
const QByteArray Fixture = R"([
  {"name": "WHITE SMILING FACE", "unified": "263A-FE0F", "non_qualified": "263A",
   "category": "Smileys & Emotion", "short_names": ["relaxed"], "text": null, "texts": null},
  {"name": "SLIGHTLY SMILING FACE", "unified": "1F642", "non_qualified": null,
   "category": "Smileys & Emotion", "short_names": ["slightly_smiling_face"]},
  {"name": "THUMBS UP SIGN", "unified": "1F44D", "non_qualified": "",
   "category": "People & Body", "short_names": ["+1", "thumbsup"],
   "skin_variations": {"1F3FB": {"unified": "1f44d-1f3fb", "non_qualified": null},
                       "1F3FC": {"unified": "1F44D-1F3FC", "non_qualified": null}}},
  {"name": "GHOST", "unified": "1F47B", "category": "Smileys & Emotion", "short_names": ["ghost"]},
  {"name": "GRINNING FACE", "unified": "1f600", "category": "Smileys & Emotion", "short_names": ["grinning"]},
  {"name": "SMILING FACE WITH SMILING EYES", "unified": "1F60A", "category": "Smileys & Emotion",
   "short_names": ["relaxed", "blush"]},
  42, {}, "text"
])";

// Starts each test with an emptied folder. gtest makes a new fixture object per test, but folder
// refers to one instance shared by them all, so files would otherwise stay from test to test.
class EmojiDataLoaderTest : public ::testing::Test
{
protected:
    // Writes pictures but no data file: a test writes its own before it loads. 1F47B and
    // 1F44D-1F3FC get no picture, so the ghost and the second thumb variation must not be filed.
    void SetUp() override
    {
        folder.clear();
        folder.addPictures({"263A-FE0F", "263A", "1F642", "1F44D", "1F44D-1F3FB", "1f600", "1F60A"});
    }

    // Lists each record's unified code and not the key it was found under, so the key 263A shows
    // up as 263A-FE0F.
    QStringList names(const QList<EmojiData*>& items) const
    {
        QStringList result;
        for (const EmojiData* item : items)
            result << item->unified;
        return result;
    }

    EmojiFolder& folder = EmojiFolder::instance();
};

TEST_F(EmojiDataLoaderTest, CodesAreFoundInUpperCaseOnlyWhenTheirPictureExists)
{
    folder.writeData(Fixture);
    EmojiDataLoader catalogue;
    catalogue.loadEmojiData();

    // The code asked for is upper-cased first, so 263a-fe0f finds 263A-FE0F. The element 1f600 is
    // filed as written, in lower case, and neither spelling reaches it, because both are looked up
    // as 1F600.
    const struct
    {
        const char* code;
        bool found;
    } cases[] = {
        {"263A-FE0F", true},    {"263a-fe0f", true},    {"263A", true},   {"1F642", true},   {"1f44d", true},
        {"1F44D-1F3FB", true},  {"1F44D-1F3FC", false}, {"1F47B", false}, {"1F600", false}, {"1f600", false},
        {"", false},            {"263", false},         {"1F60A", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue.isEmoji(QString::fromLatin1(c.code)), c.found) << c.code;

    // A failed category check must leave the caller's name as it was; the call with the right
    // category fills it.
    QString name = QStringLiteral("unchanged");
    EXPECT_FALSE(catalogue.isEmojiBelongsToCategory(QStringLiteral("263a"), QStringLiteral("Symbols"), name));
    EXPECT_EQ(name, QStringLiteral("unchanged"));
    EXPECT_TRUE(catalogue.isEmojiBelongsToCategory(QStringLiteral("263a"), QStringLiteral("Smileys & Emotion"), name));
    EXPECT_EQ(name, QStringLiteral("WHITE SMILING FACE"));
    // The variation written 1f44d-1f3fb in the data is filed in upper case, unlike the top-level
    // 1f600.
    EXPECT_EQ(catalogue.emojiData().keys(),
              QStringList({"1F44D", "1F44D-1F3FB", "1F60A", "1F642", "1f600", "263A", "263A-FE0F"}));
    EXPECT_EQ(EmojiDataLoader::pathToEmoji(QStringLiteral("1f600")), folder.path() + QStringLiteral("1f600.svg"));
}

TEST_F(EmojiDataLoaderTest, CategoriesListEveryKeyInKeyOrderAndVariationsTakeTheParentsNameAndCategory)
{
    folder.writeData(Fixture);
    EmojiDataLoader catalogue;
    catalogue.loadEmojiData();

    const QList<EmojiData*> smileys = catalogue.itemsByCategory(QStringLiteral("Smileys & Emotion"));
    // 263A and 263A-FE0F are one record, side by side; "1f" sorts after "1F".
    EXPECT_EQ(names(smileys), QStringList({"1F60A", "1F642", "1f600", "263A-FE0F", "263A-FE0F"}));
    // Compares pointers: both keys lead to the same object.
    EXPECT_EQ(smileys.at(3), smileys.at(4));

    const QList<EmojiData*> people = catalogue.itemsByCategory(QStringLiteral("People & Body"));
    ASSERT_EQ(names(people), QStringList({"1F44D", "1F44D-1F3FB"}));
    EXPECT_EQ(people.at(1)->name, QStringLiteral("THUMBS UP SIGN"));
    EXPECT_EQ(people.at(1)->category, QStringLiteral("People & Body"));
    // Categories are compared with their case, and an empty one matches nothing, whereas an empty
    // search text matches everything.
    EXPECT_TRUE(catalogue.itemsByCategory(QStringLiteral("smileys & emotion")).isEmpty());
    EXPECT_TRUE(catalogue.itemsByCategory(QString()).isEmpty());
}

// Five names and six short names are filed, which makes the eleven keys counted at the end. The
// thumb's variation has its parent's name and adds no key.
TEST_F(EmojiDataLoaderTest, SearchListsARecordOncePerMatchingKeyAndTheLaterElementWinsAShortName)
{
    folder.writeData(Fixture);
    EmojiDataLoader catalogue;
    catalogue.loadEmojiData();

    // Names and short names are searched alike and without regard to case. 1F642 matches "smil" by
    // its name and by its short name, hence twice.
    const struct
    {
        const char* text;
        QStringList found;
    } cases[] = {
        // "slightly smiling face" < "slightly_smiling_face" < "smiling face with…" < "white smiling face"
        {"SMIL", {"1F642", "1F642", "1F60A", "263A-FE0F"}},
        {"smil", {"1F642", "1F642", "1F60A", "263A-FE0F"}},
        {"relaxed", {"1F60A"}},
        {"ghost", {}},
        {"+1", {"1F44D"}},
        {"zzz", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(catalogue.searchItems(QString::fromLatin1(c.text))), c.found) << c.text;
    // An empty text keeps every key: short names and names, ghost's dropped, "relaxed" once.
    EXPECT_EQ(catalogue.searchItems(QString()).size(), 11);
}

TEST_F(EmojiDataLoaderTest, AMissingOrMalformedFileGivesAnEmptyCatalogue)
{
    const struct
    {
        const char* what;
        QByteArray data; // empty: no file at all
    } cases[] = {
        {"no file", {}},
        {"an object, not an array", R"({"name": "SLIGHTLY SMILING FACE", "unified": "1F642"})"},
        {"not JSON", "\x01\x02 garbage ["},
        {"an empty array", "[]"},
        {"a NUL before the data", QByteArray("\0[{\"unified\": \"1F642\", \"name\": \"X\"}]", 34)},
    };
    for (const auto& c : cases) {
        folder.clear();
        // The picture is there in every case, so an empty catalogue can only come from the data.
        folder.addPictures({"1F642"});
        if (!c.data.isEmpty())
            folder.writeData(c.data);
        EmojiDataLoader catalogue;
        catalogue.loadEmojiData();
        EXPECT_FALSE(catalogue.isEmoji(QStringLiteral("1F642"))) << c.what;
        EXPECT_TRUE(catalogue.emojiData().isEmpty()) << c.what;
        EXPECT_TRUE(catalogue.searchItems(QString()).isEmpty()) << c.what;
        EXPECT_TRUE(catalogue.itemsByCategory(QString()).isEmpty()) << c.what;
    }
}

TEST_F(EmojiDataLoaderTest, TheInstalledCatalogueIsClearedWhenItIsDestroyed)
{
    // Fails if an earlier test left its instance installed, so a test that installs one has to
    // take it out again.
    EXPECT_EQ(EmojiDataLoader::instance(), nullptr);
    {
        EmojiDataLoader catalogue;
        EmojiDataLoader::setInstance(&catalogue);
        EXPECT_EQ(EmojiDataLoader::instance(), &catalogue);
        // Locals are destroyed in reverse order, so this one goes first, while catalogue is still
        // installed.
        EmojiDataLoader other;
    }
    EXPECT_EQ(EmojiDataLoader::instance(), nullptr);
}

// Readers on this thread while the pool fills the catalogue see it empty or
// whole, never in part (a ThreadSanitizer build checks the hand-over).
TEST_F(EmojiDataLoaderTest, ReadersDuringALoadOnThePoolSeeTheCatalogueEmptyOrWhole)
{
    QByteArray many = "[";
    QStringList pictures;
    for (int i = 0; i < 400; ++i) {
        // The codes run from 1F300 to 1F48F, each with a picture of its own, so all 400 are filed.
        const QString code = QString::number(0x1F300 + i, 16).toUpper();
        many += QStringLiteral("%1{\"name\": \"E %2\", \"unified\": \"%2\", \"category\": \"Objects\", "
                               "\"short_names\": [\"e%2\"]}")
                    .arg(i ? "," : "", code)
                    .toUtf8();
        pictures << code;
    }
    many += "]";
    folder.addPictures(pictures);
    folder.writeData(many);

    for (int round = 0; round < 5; ++round) {
        EmojiDataLoader catalogue;
        EmojiDataLoader::setInstance(&catalogue);
        std::atomic<bool> done{false};
        ThreadPool::staticStart([&] {
            catalogue.loadEmojiData();
            // Set only after the load has returned, so a reader that sees true also sees the whole
            // catalogue.
            done = true;
        });
        int partial = 0;
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 20000) {
            // Each read on its own: the publication may fall between two of them.
            const int listed = catalogue.itemsByCategory(QStringLiteral("Objects")).size();
            const int found = catalogue.searchItems(QStringLiteral("e")).size();
            const int codes = catalogue.emojiData().size();
            // A search for "e" finds 800 because each record has two keys with that letter, its
            // name "E 1F300" and its short name "e1F300".
            if ((listed != 0 && listed != 400) || (found != 0 && found != 800) || (codes != 0 && codes != 400))
                ++partial;
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(partial, 0);
        EXPECT_EQ(catalogue.itemsByCategory(QStringLiteral("Objects")).size(), 400);
        EmojiDataLoader::setInstance(nullptr);
    }
}

} // namespace
