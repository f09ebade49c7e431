// The highlighter over a document of its own: which words of a block are
// underlined, as Qt draws them (the blocks' layouts), with the tests' small
// dictionary; and the installed Debian dictionary the program reads.

#include "SpellingFixture.h"

#include "declarative/spellcheck/Highlighter.h"
#include "declarative/spellcheck/SpellingDictionary.h"

#include <QFileInfo>
#include <QTextDocument>

namespace kivo::test {
namespace {

// A document tells of its changes, which the highlighter follows, only once
// it has a layout, as every document shown in a widget has.
QTextDocument* laidOut(QTextDocument* document)
{
    document->documentLayout();
    return document;
}

class HighlighterTest : public ::testing::Test
{
protected:
    QStringList underlinedIn(const QString& text)
    {
        document.setPlainText(text);
        return underlinedWords(&document);
    }

    SpellingDictionaryFiles files;
    QTextDocument document;
    Highlighter* highlighter =
        new Highlighter(laidOut(&document), files.dictionaryPath(), files.affixPath(), true);
};

TEST_F(HighlighterTest, UnderlinesTheRejectedWordsOfABlockButNotTheOneBeingTyped)
{
    const struct
    {
        const char* text;
        QStringList underlined;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"Thsi", {}},
        {"Thsi ", {"Thsi"}},
        {"Thsi.", {"Thsi"}},
        {"this is a tset", {}},
        {"this is a tset!", {"tset"}},
        // A digit makes it another word, checked whole.
        {"Thsi1 ", {"Thsi1"}},
        // Every occurrence, the one still being typed too.
        {"Thsi a Thsi a Thsi ", {"Thsi", "Thsi", "Thsi"}},
        {"Thsi is Thsi", {"Thsi", "Thsi"}},
        // Whole words only, in their own letter case.
        {"spita hospital ", {"spita"}},
        {"paris Paris ", {"paris"}},
        // Numbers, commas and carets stay in a word; one ending in either has
        // no word boundary after it and is never underlined.
        {"1,000 beds ", {"beds"}},
        {"x^2 ", {"x^2"}},
        {"Thsi, bed^ ", {}},
        // An apostrophe inside a word belongs to it.
        {"don't isn't ", {}},
        {"isn't Thsi's ", {"Thsi's"}},
        {"isn'", {}},
        // Single letters and words after a backslash are left alone.
        {"I a x \\Thsi ", {}},
        // A picture of an emoji stands between words like a space.
        {"Thsi\xEF\xBF\xBC", {"Thsi"}},
        {"caf\xC3\xA9 Caf\xC3\xA9s ", {"Caf\xC3\xA9s"}},
        {"Thsi\nis\ntset\n", {"Thsi", "tset"}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(underlinedIn(text), c.underlined);
    }
}

TEST_F(HighlighterTest, AnAddedWordAndTurningCheckingOffTakeTheUnderlinesAway)
{
    EXPECT_EQ(underlinedIn(QStringLiteral("Thsi is Thsi and tset ")),
              QStringList({QStringLiteral("Thsi"), QStringLiteral("Thsi"), QStringLiteral("tset")}));
    highlighter->slot_addWord(QStringLiteral("Thsi"));
    EXPECT_EQ(underlinedWords(&document), QStringList{QStringLiteral("tset")});
    EXPECT_TRUE(highlighter->checkWord(QStringLiteral("Thsi")));
    EXPECT_FALSE(highlighter->checkWord(QStringLiteral("thsi"))) << "only as it was added";

    highlighter->enableSpellChecking(false);
    EXPECT_FALSE(highlighter->isSpellCheckingEnabled());
    EXPECT_EQ(underlinedWords(&document), QStringList());
    highlighter->enableSpellChecking(true);
    EXPECT_EQ(underlinedWords(&document), QStringList{QStringLiteral("tset")});

    highlighter->setSuspended(true);
    document.setPlainText(QStringLiteral("Type a fyi mesage here"));
    EXPECT_EQ(underlinedWords(&document), QStringList()) << "nothing is checked while suspended";
    highlighter->setSuspended(false);
    EXPECT_EQ(underlinedWords(&document),
              QStringList({QStringLiteral("Type"), QStringLiteral("fyi"), QStringLiteral("mesage")}));
}

TEST_F(HighlighterTest, WithoutAReadableDictionaryNothingIsCheckedAndCheckingStaysOff)
{
    QTextDocument other;
    laidOut(&other);
    other.setPlainText(QStringLiteral("Thsi is a tset "));
    for (const QString& path : {QString(), files.folder() + QStringLiteral("/missing.dic")}) {
        SCOPED_TRACE(path.toStdString());
        auto* unusable = new Highlighter(&other, path, SpellingDictionary::affixPathFor(path), true);
        unusable->rehighlight();
        EXPECT_TRUE(unusable->isDictionaryUnusable());
        EXPECT_FALSE(unusable->isSpellCheckingEnabled());
        unusable->enableSpellChecking(true);
        EXPECT_FALSE(unusable->isSpellCheckingEnabled());
        EXPECT_EQ(underlinedWords(&other), QStringList());
        delete unusable;
    }

    EXPECT_EQ(underlinedIn(QStringLiteral("Thsi ")), QStringList{QStringLiteral("Thsi")});
    EXPECT_FALSE(highlighter->setDict(QString()));
    EXPECT_EQ(underlinedWords(&document), QStringList());
    highlighter->enableSpellChecking(true);
    EXPECT_FALSE(highlighter->isSpellCheckingEnabled());
}

TEST_F(HighlighterTest, TheUsersWordListIsReadWithTheDictionary)
{
    files.write(QStringLiteral("user_fixture.dic"), "2\nThsi\ntset\n");
    QTextDocument other;
    new Highlighter(laidOut(&other), files.dictionaryPath(), files.affixPath(), true,
                    files.folder() + QStringLiteral("/user_fixture.dic"));
    other.setPlainText(QStringLiteral("Thsi is a tset for mesage "));
    EXPECT_EQ(underlinedWords(&other), QStringList{QStringLiteral("mesage")});
    // The dictionary without the list is another one, loaded apart.
    EXPECT_EQ(underlinedIn(QStringLiteral("Thsi ")), QStringList{QStringLiteral("Thsi")});
}

// What the program reads: Debian's en_US in place.
TEST(InstalledDictionaryTest, IsReadInPlaceAndFindsTheUsualMistakes)
{
    const QString path = SpellingDictionary::systemDictionaryPath();
    ASSERT_TRUE(QFileInfo(path).isReadable()) << "hunspell-en-us is a run-time dependency";
    const auto dictionary = SpellingDictionary::load(path, SpellingDictionary::affixPathFor(path));
    ASSERT_TRUE(dictionary && dictionary->isUsable());
    EXPECT_EQ(SpellingDictionary::load(path, SpellingDictionary::affixPathFor(path)), dictionary)
        << "loaded once per process";

    QTextDocument document;
    new Highlighter(laidOut(&document), path, SpellingDictionary::affixPathFor(path), true);
    document.setPlainText(QStringLiteral("Thsi is a tset: don't wait, 1,000 beds, x^2 and 21st "));
    EXPECT_EQ(underlinedWords(&document),
              QStringList({QStringLiteral("Thsi"), QStringLiteral("tset"), QStringLiteral("x^2")}));
    EXPECT_TRUE(dictionary->suggest(QStringLiteral("Thsi")).contains(QStringLiteral("This")));
}

} // namespace
} // namespace kivo::test
