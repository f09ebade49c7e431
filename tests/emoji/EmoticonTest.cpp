#include "EmojiFolder.h"
#include "HostileTexts.h"
#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"

#include <QUrl>

#include <gtest/gtest.h>

using kivo::test::EmojiFolder;

namespace {

QString chars(std::initializer_list<char32_t> codePoints)
{
    QString text;
    for (char32_t c : codePoints)
        text += QString::fromUcs4(&c, 1);
    return text;
}

QString marker(const char* code)
{
    return KIVO_EMOTICON_MARKER + QLatin1String(code) + QLatin1Char('}');
}

QString tag(const char* code, int size)
{
    return QStringLiteral("<img src=\"%1%2.svg\" width=%3 height=%3 style=\"vertical-align:middle;\"/>")
        .arg(EmojiFolder::instance().path(), QLatin1String(code))
        .arg(size);
}

const QString Grin = chars({0x1F600});
const QString Heart = chars({0x2764, 0xFE0F});
const QString Family = chars({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
const QString Us = chars({0x1F1FA, 0x1F1F8});
const QString Gb = chars({0x1F1EC, 0x1F1E7});

class EmoticonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.clear();
        QByteArray data = "[";
        for (const char* code : {"1F600", "1F44D", "1F3FB", "1F468", "1F469", "1F467", "1F468-200D-1F469-200D-1F467",
                                 "1F1FA-1F1F8", "1F1EC-1F1E7", "2764-FE0F", "23-FE0F-20E3"}) {
            data += QByteArray(data.size() > 1 ? "," : "") + R"({"name": "E", "category": "Symbols", "unified": ")" +
                    code + "\"}";
            folder.addPictures({QLatin1String(code)});
        }
        folder.addPictures({"2764"});
        folder.writeData(data + "]");
        catalogue.loadEmojiData();
    }

    EmojiFolder& folder = EmojiFolder::instance();
    EmojiDataLoader catalogue;
};

TEST_F(EmoticonTest, CharactersBecomeMarkersForTheLongestKnownSequenceFromTheRight)
{
    const struct
    {
        QString text;
        QString marked;
    } cases[] = {
        {Grin, marker("1F600")},
        {QStringLiteral("a") + Grin + QStringLiteral("b"), QStringLiteral("a") + marker("1F600") + QStringLiteral("b")},
        {Family, marker("1F468-200D-1F469-200D-1F467")},
        // Only the members are known: each becomes a marker, the joiners stay.
        {chars({0x1F468, 0x200D, 0x1F467}), marker("1F468") + chars({0x200D}) + marker("1F467")},
        {chars({0x1F44D, 0x1F3FB}), marker("1F44D") + marker("1F3FB")},
        {Us + Gb, marker("1F1FA-1F1F8") + marker("1F1EC-1F1E7")},
        // An odd number of regional indicators pairs up from the right.
        {chars({0x1F1FA}) + Us, chars({0x1F1FA}) + marker("1F1FA-1F1F8")},
        {Heart, marker("2764-FE0F")},
        // '#' is no emoji character, so the keycap stays though it is known.
        {chars({0x23, 0xFE0F, 0x20E3}), chars({0x23, 0xFE0F, 0x20E3})},
        {QStringLiteral("plain <b>&amp; text"), QStringLiteral("plain <b>&amp; text")},
        {QString(), QString()},
        // A lone surrogate on either side of an emoji stays as it is.
        {QString(QChar(0xD83D)) + Grin + QChar(0xDE00), QString(QChar(0xD83D)) + marker("1F600") + QChar(0xDE00)},
        // An unknown emoji character ends nothing and stays.
        {chars({0x1F601}) + Grin, chars({0x1F601}) + marker("1F600")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Emoticon::replaceEmoticonWithUnicodeMarker(c.text, &catalogue), c.marked) << c.text.toStdString();

    // A run longer than the longest sequence looked up is resolved in pieces.
    QString many;
    QString manyMarked;
    for (int i = 0; i < 25; ++i) {
        many += Grin;
        manyMarked += marker("1F600");
    }
    EXPECT_EQ(Emoticon::replaceEmoticonWithUnicodeMarker(many, &catalogue), manyMarked);
    // A null catalogue is the installed one.
    EmojiDataLoader::setInstance(&catalogue);
    EXPECT_EQ(Emoticon::replaceEmoticonWithUnicodeMarker(Grin, nullptr), marker("1F600"));
    EmojiDataLoader::setInstance(nullptr);
}

TEST_F(EmoticonTest, CharactersBecomeImageTagsAndATextOfEmojiAloneIsDrawnLarger)
{
    const struct
    {
        QString text;
        QString html;
        bool only;
    } cases[] = {
        {Grin, tag("1F600", 96), true},
        {Grin + Grin, tag("1F600", 48) + tag("1F600", 48), true},
        {Grin + QStringLiteral(" "), tag("1F600", 24) + QStringLiteral(" "), false},
        {QStringLiteral("Hi ") + Heart, QStringLiteral("Hi ") + tag("2764", 24), false},
        {Family, tag("1F468-200D-1F469-200D-1F467", 96), true},
        {QStringLiteral("no emoji"), QStringLiteral("no emoji"), false},
        {QString(), QString(), false},
    };
    for (const auto& c : cases) {
        bool only = false;
        EXPECT_EQ(Emoticon::replaceUTFPairsWithImageTags(c.text, 24, &catalogue, &only), c.html)
            << c.text.toStdString();
        EXPECT_EQ(only, c.only) << c.text.toStdString();
        EXPECT_EQ(Emoticon::replaceUTFPairsWithImageTags(c.text, 16, &catalogue, nullptr).count(QLatin1String("=16 ")),
                  c.html.count(QLatin1String("<img")) * 2);
    }
}

TEST_F(EmoticonTest, MarkersBecomeTagsOfExistingPicturesElseCharacters)
{
    const struct
    {
        QString marked;
        QString html;
    } cases[] = {
        {marker("1f600"), tag("1F600", 22)},
        // One code point and FE0F is drawn from the code point's own picture.
        {marker("2764-FE0F"), tag("2764", 22)},
        // FE0E asks for text presentation: the bare character, and the next marker still converts.
        {marker("2764-FE0E") + marker("1F600"), chars({0x2764}) + tag("1F600", 22)},
        {marker("1F44D-1F3FB"), chars({0x1F44D, 0x1F3FB})},
        // Only emoji come of a marker without a picture: any other code, a
        // path, a value beyond Unicode or a surrogate leaves the marker as it is.
        {marker("ABC-XYZ"), marker("ABC-XYZ")},
        {marker("ABC"), marker("ABC")},
        {marker("../../1F600"), marker("../../1F600")},
        {marker("110000-D800"), marker("110000-D800")},
        {marker("3c") + QStringLiteral("b") + marker("3E-FE0E"), marker("3c") + QStringLiteral("b") + marker("3E-FE0E")},
        {marker("26") + marker("22") + marker("1F600-3C"), marker("26") + marker("22") + marker("1F600-3C")},
        {QStringLiteral("a {KIVO_EMOTICON_MARKER_ b"), QStringLiteral("a {KIVO_EMOTICON_MARKER_ b")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Emoticon::replaceEmoticonsWithImages(c.marked, 22), c.html) << c.marked.toStdString();

    // Where plain text is drawn, markers (a peer's) of emoji become the characters.
    EXPECT_EQ(Emoticon::replaceUnicodeMarkersWithUTF16(QStringLiteral("CT ") + marker("1f9e0") + marker("2764-FE0F") +
                                                       marker("ABC-XYZ") + marker("3C") + QStringLiteral(" done")),
              QStringLiteral("CT ") + chars({0x1F9E0, 0x2764, 0xFE0F}) + marker("ABC-XYZ") + marker("3C") +
                  QStringLiteral(" done"));

    QFile::remove(folder.path() + QStringLiteral("2764.svg"));
    EXPECT_EQ(Emoticon::replaceEmoticonsWithImages(marker("2764-FE0F"), 22), chars({0x2764}));
}

TEST_F(EmoticonTest, TagsOfTheEmoticonsFolderTurnBackIntoCharactersAndMarkers)
{
    const QString dir = folder.path();
    // The composer's editor writes the tags back with quoted sizes and its own spacing.
    const QString rewritten =
        QStringLiteral("<img src=\"") + dir +
        QStringLiteral("1F600.svg\" width=\"22\" height=\"22\" style=\"vertical-align: middle;\" />");
    const struct
    {
        QString html;
        QString text;
    } cases[] = {
        {tag("1F600", 22), Grin},
        {rewritten, Grin},
        {QStringLiteral("<p>a ") + tag("1F468-200D-1F469-200D-1F467", 22) + QStringLiteral(" b</p>"),
         QStringLiteral("<p>a ") + Family + QStringLiteral(" b</p>")},
        {tag("2764", 22) + tag("1F600", 22), chars({0x2764}) + Grin},
        {QStringLiteral("<img src=\"file://") + dir + QStringLiteral("1F600.svg\" width=22 height=22/>"), Grin},
        // Another folder's picture, a code beyond Unicode or a surrogate, and a
        // non-emoji image before an emoji one.
        {QStringLiteral("<img src=\"/tmp/emoticons/1F600.svg\" width=22/>"),
         QStringLiteral("<img src=\"/tmp/emoticons/1F600.svg\" width=22/>")},
        {QStringLiteral("<img src=\"") + dir + QStringLiteral("110000.svg\"/>"),
         QStringLiteral("<img src=\"") + dir + QStringLiteral("110000.svg\"/>")},
        {QStringLiteral("<img src=\"") + dir + QStringLiteral("D83D.svg\"/>"),
         QStringLiteral("<img src=\"") + dir + QStringLiteral("D83D.svg\"/>")},
        {QStringLiteral("<img src=\"/tmp/a.png\" /> and ") + tag("1F600", 22),
         QStringLiteral("<img src=\"/tmp/a.png\" /> and ") + Grin},
        {QStringLiteral("no tags & <b>"), QStringLiteral("no tags & <b>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Emoticon::replaceImageTagWithUTF16(c.html), c.text) << c.html.toStdString();

    EXPECT_EQ(Emoticon::replaceImageTagWithUnicodeMarker(QStringLiteral("x") + rewritten + tag("2764", 24)),
              QStringLiteral("x") + marker("1F600") + marker("2764"));
}

// A plain text (a peer's message, a name) becomes HTML that shows exactly
// that text: its emoji as pictures, everything else escaped after every
// marker is resolved, whatever code a marker names.
TEST_F(EmoticonTest, PlainTextBecomesHtmlOfItsTextAndPicturesOnly)
{
    EmojiDataLoader::setInstance(&catalogue);
    const QString url = QUrl::fromLocalFile(folder.path()).toString(QUrl::FullyEncoded);
    const auto picture = [&url](const char* code, int size) {
        return QStringLiteral("<img src=\"%1%2.svg\" width=%3 height=%3 style=\"vertical-align:middle;\"/>")
            .arg(url, QLatin1String(code))
            .arg(size);
    };
    for (const QString& text : kivo::test::hostileTexts()) {
        const QString html = Emoticon::textToHtml(text, 24);
        EXPECT_EQ(html, text.toHtmlEscaped()) << text.toStdString();
        EXPECT_EQ(Emoticon::textToHtml(text, 24, nullptr, Emoticon::PictureSources::Paths), text.toHtmlEscaped());
    }
    const struct
    {
        QString text;
        QString html;
        bool only;
    } cases[] = {
        {QStringLiteral("<b>") + Grin + QStringLiteral(" & ") + marker("2764-FE0F"),
         QStringLiteral("&lt;b&gt;") + picture("1F600", 24) + QStringLiteral(" &amp; ") + picture("2764", 24), false},
        {marker("1F600") + Grin, picture("1F600", 48) + picture("1F600", 48), true},
        {marker("1F44D-1F3FB") + marker("3C"), chars({0x1F44D, 0x1F3FB}) + marker("3C"), false},
        {QStringLiteral("\"quoted\""), QStringLiteral("&quot;quoted&quot;"), false},
    };
    for (const auto& c : cases) {
        bool only = false;
        EXPECT_EQ(Emoticon::textToHtml(c.text, 24, &only), c.html) << c.text.toStdString();
        EXPECT_EQ(only, c.only) << c.text.toStdString();
    }
    EXPECT_EQ(Emoticon::textToHtml(Grin, 22, nullptr, Emoticon::PictureSources::Paths), tag("1F600", 22));
    EmojiDataLoader::setInstance(nullptr);
    // Without a catalogue the text is only escaped.
    EXPECT_EQ(Emoticon::textToHtml(QStringLiteral("<b>") + Grin, 24), QStringLiteral("&lt;b&gt;") + Grin);
}

} // namespace
