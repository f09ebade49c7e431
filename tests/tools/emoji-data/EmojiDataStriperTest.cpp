/*
 * Runs the emoji list tool and the picture copier on temporary folders and compares the files they
 * leave there. The striper reads emoji_pretty.json and writes emoji_data.json beside it, so the
 * file-based tests put an input in place, run the tool and read the output back. The picture test
 * builds a small set of pictures and lets the copier fetch those that a hand-written
 * emoji_data.json lists.
 */
#include "EmojiDataStriper.h"
#include "EmojiPictures.h"
#include "KivoTestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// ASSERT_TRUE leaves just this function, which therefore returns void; the caller runs on. The
// file closes on return, so its bytes are written out before a tool reads them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class EmojiDataStriperTest : public ::testing::Test
{
protected:
    QString input() const { return dir.filePath(QStringLiteral("emoji_pretty.json")); }
    QString output() const { return dir.filePath(QStringLiteral("emoji_data.json")); }
    // Replaces the input but not an earlier output, so a run that writes nothing returns what was
    // there before.
    QByteArray strip(const QByteArray& pretty)
    {
        writeFile(input(), pretty);
        EmojiDataStriper(dir.path()).stripExtraData();
        return readFile(output());
    }

    QTemporaryDir dir;
};

TEST_F(EmojiDataStriperTest, OneLeadingPairOfZerosIsRemoved)
{
    // One pair goes, and only from the front: "0000" keeps "00", the zeros after the dash in
    // "1F468-0000" stay, and a single "0" is too short to hold a pair.
    const struct
    {
        const char* codes;
        const char* stripped;
    } cases[] = {
        {"00A9", "A9"}, {"0023-FE0F-20E3", "23-FE0F-20E3"}, {"1F600", "1F600"}, {"0000", "00"}, {"", ""},
        {"1F468-0000", "1F468-0000"}, {"0", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmojiDataStriper::stipLeadingZeros(c.codes), c.stripped) << c.codes;
}

TEST_F(EmojiDataStriperTest, WritesTheKeptMembersInJson11sFormOnOneLine)
{
    // The entries mix missing, null and wrongly typed members: a string for short_names becomes
    // [], a number for unified becomes "", an empty texts list becomes null, and the [] in place
    // of an object still yields an entry of defaults.
    const QByteArray pretty = R"([
  {"name": "COPYRIGHT SIGN", "unified": "00A9", "non_qualified": "00A9", "category": "Symbols",
   "short_names": ["copyright"], "text": null, "texts": [], "image": "00a9.png", "sort_order": 3},
  {"unified": "1F600", "name": "GRINNING FACE", "texts": [":D", "=D"], "text": ":D", "category": "Smileys & Emotion",
   "non_qualified": null, "short_names": "grinning"},
  {"name": "THUMBS UP SIGN", "unified": "1F44D", "texts": null, "short_names": ["+1", "thumbsup"],
   "skin_variations": {"1F3FC": {"unified": "1F44D-1F3FC", "non_qualified": null, "image": "1f44d-1f3fc.png"},
                       "1F3FB": {"unified": "1F44D-1F3FB", "has_img_apple": true}}},
  {"name": "Q \"UOTED\"\t\u2028 é", "unified": 7},
  []
])";
    // Members come out in alphabetical order, skin variations too: 1F3FB precedes 1F3FC although
    // the input has them the other way round. U+2028 stays an escape, while é is written as its
    // two UTF-8 bytes.
    const QByteArray expected =
        R"([{"category": "Symbols", "name": "COPYRIGHT SIGN", "non_qualified": "A9", "short_names": ["copyright"], )"
        R"("skin_variations": {}, "text": "", "texts": null, "unified": "A9"}, )"
        R"({"category": "Smileys & Emotion", "name": "GRINNING FACE", "non_qualified": "", "short_names": [], )"
        R"("skin_variations": {}, "text": ":D", "texts": [":D", "=D"], "unified": "1F600"}, )"
        R"({"category": "", "name": "THUMBS UP SIGN", "non_qualified": "", "short_names": ["+1", "thumbsup"], )"
        R"("skin_variations": {"1F3FB": {"non_qualified": "", "unified": "1F44D-1F3FB"}, )"
        R"("1F3FC": {"non_qualified": "", "unified": "1F44D-1F3FC"}}, "text": "", "texts": null, "unified": "1F44D"}, )"
        "{\"category\": \"\", \"name\": \"Q \\\"UOTED\\\"\\t\\u2028 \xC3\xA9\", \"non_qualified\": \"\", "
        R"("short_names": [], "skin_variations": {}, "text": "", "texts": null, "unified": ""}, )"
        R"({"category": "", "name": "", "non_qualified": "", "short_names": [], "skin_variations": {}, "text": "", )"
        R"("texts": null, "unified": ""}])";
    EXPECT_EQ(strip(pretty).toStdString(), expected.toStdString());
    EXPECT_EQ(strip("[]"), QByteArray("[]"));
}

TEST_F(EmojiDataStriperTest, AMissingOrMalformedInputLeavesTheOutputAsItWas)
{
    const QByteArray earlier = R"([{"unified": "1F600"}])";
    writeFile(output(), earlier);
    EmojiDataStriper(dir.path()).stripExtraData();
    EXPECT_EQ(readFile(output()), earlier);
    // A wrong top-level type, a list that breaks off and bytes that are not JSON: the output
    // written before the loop has to survive all three.
    for (const QByteArray& bad : {QByteArray("{\"name\": \"not an array\"}"), QByteArray("[{\"name\": "),
                                  QByteArray("\xFF\xFE garbage")}) {
        EXPECT_EQ(strip(bad), earlier) << bad.toStdString();
    }
}

// The catalogue scripts/setup fetches: the tool gives the same bytes every run.
TEST_F(EmojiDataStriperTest, TheShippedListStripsToTheSameBytesTwice)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral(KIVO_EMOJI_PRETTY_JSON)))
        << "scripts/setup fetches the emoji list into third_party/";
    QTemporaryDir second;
    for (const QString& folder : {dir.path(), second.path()}) {
        QFile::copy(QStringLiteral(KIVO_EMOJI_PRETTY_JSON), folder + QStringLiteral("/emoji_pretty.json"));
        EmojiDataStriper(folder).stripExtraData();
    }
    const QByteArray first = readFile(output());
    // Two failed runs would compare equal as well, both as the short marker from readFile; the
    // size rules that out.
    EXPECT_GT(first.size(), 100000);
    EXPECT_EQ(first, readFile(second.filePath(QStringLiteral("emoji_data.json"))));
    EXPECT_FALSE(first.contains('\n'));
    EXPECT_TRUE(first.contains(R"("unified": "1F44D-1F3FB")"));
}

TEST(EmojiPicturesTest, PicturesAreCopiedUnderTheCataloguesNames)
{
    QTemporaryDir set;
    QTemporaryDir emoticons;
    // Each picture holds its own file name, so a copy's bytes tell which source it came from.
    for (const char* name : {"0023-FE0F-20E3", "00A9", "1F600", "263A-FE0F", "1F441-200D-1F5E8", "1F44D",
                             "1F44D-1F3FB", "2764"})
        writeFile(set.filePath(QLatin1String(name) + QLatin1String(".svg")), QByteArray("<svg>") + name + "</svg>");
    const EmojiPictures pictures(emoticons.path(), set.path());
    // A code may be spelled differently from its picture: "A9" lacks the zeros, "1f600" the
    // capitals, "263A" the FE0F that its file has, and "2764-FE0F" has one too many. An empty name
    // means that the set has no such picture.
    const struct
    {
        const char* code;
        const char* name;
    } names[] = {
        {"23-FE0F-20E3", "0023-FE0F-20E3"},
        {"A9", "00A9"},
        {"1f600", "1F600"},
        {"1F441-FE0F-200D-1F5E8-FE0F", "1F441-200D-1F5E8"},
        {"2764-FE0F", "2764"},
        {"263A", "263A-FE0F"},
        {"1F47B", ""},
    };
    for (const auto& c : names)
        EXPECT_EQ(pictures.pictureSetName(QLatin1String(c.code)), QLatin1String(c.name)) << c.code;

    // Five pictures are due: both forms of 263A, 1F600, 1F44D and its variation. The empty
    // non_qualified asks for none, 1F47B has no picture and is reported as missing, and the bare 5
    // is passed over.
    writeFile(emoticons.filePath(QStringLiteral("emoji_data.json")),
              R"([{"unified": "263A-FE0F", "non_qualified": "263A"}, {"unified": "1F600", "non_qualified": ""},
                  {"unified": "1F44D", "skin_variations": {"1F3FB": {"unified": "1f44d-1f3fb"}}},
                  {"unified": "1F47B"}, 5])");
    QStringList missing;
    EXPECT_EQ(pictures.copyPictures(&missing), 5);
    EXPECT_EQ(missing, QStringList({"1F47B"}));
    QStringList copied = QDir(emoticons.path()).entryList({"*.svg"}, QDir::Files, QDir::Name);
    EXPECT_EQ(copied, QStringList({"1F44D-1F3FB.svg", "1F44D.svg", "1F600.svg", "263A-FE0F.svg", "263A.svg"}));
    // The set has no 263A of its own, so the short name receives the picture of 263A-FE0F.
    EXPECT_EQ(readFile(emoticons.filePath(QStringLiteral("263A.svg"))), QByteArray("<svg>263A-FE0F</svg>"));
    EXPECT_EQ(EmojiPictures(emoticons.filePath("none"), set.path()).copyPictures(), -1);
}

} // namespace
