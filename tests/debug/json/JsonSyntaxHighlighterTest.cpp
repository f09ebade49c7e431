// The JSON colours as the text framework holds them: read back from the
// block's layout, one letter per character.
#include "debug/json/JsonSyntaxHighlighter.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace kivo::test {
namespace {

// '.' uncoloured, 'B' punctuation (black), 'P' member name (#800080), 'G'
// string value (dark green), 'N' number (#000080), 'K' keyword (#808000), 'W'
// placeholder (white on green), 'H' hash placeholder (white on #800080).
char letterOf(const QTextCharFormat& format)
{
    const QColor fg = format.foreground().color();
    const bool hasBackground = format.background().style() != Qt::NoBrush;
    const QColor bg = format.background().color();
    if (fg == QColor(Qt::white) && hasBackground)
        return bg == QColor(0x00, 0x80, 0x00) ? 'W' : bg == QColor(0x80, 0x00, 0x80) ? 'H' : '?';
    if (hasBackground)
        return '?';
    if (fg == QColor(Qt::black))
        return 'B';
    if (fg == QColor(0x80, 0x00, 0x80))
        return 'P';
    if (fg == QColor(0x00, 0x80, 0x00))
        return 'G';
    if (fg == QColor(0x00, 0x00, 0x80))
        return 'N';
    if (fg == QColor(0x80, 0x80, 0x00))
        return 'K';
    return '?';
}

std::string colours(const QString& line)
{
    QTextDocument document;
    auto* highlighter = new JsonSyntaxHighlighter(&document);
    document.setPlainText(line);
    highlighter->rehighlight();
    const QTextBlock block = document.firstBlock();
    std::string letters(size_t(line.size()), '.');
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        for (int i = range.start; i < range.start + range.length && i < line.size(); ++i)
            letters[size_t(i)] = letterOf(range.format);
    }
    return letters;
}

TEST(JsonSyntaxHighlighterTest, ColoursEachPartOfAPrettyPrintedLine)
{
    const struct
    {
        const char* line;
        const char* colours;
    } cases[] = {
        // The name with its quotes, the colon and comma black, the space and the value green.
        {R"(    "name": "value",)", "....PPPPPPBGGGGGGGGB"},
        // The whole number after the colon, the space with it.
        {R"("n": 12.5)", "PPPBNNNNN"},
        // A minus sign is not taken for a number; nor are its digits.
        {R"("n": -1)", "PPPB..."},
        // Only the digits before an exponent.
        {R"("n": 1e5)", "PPPBNN.."},
        // An escaped quote stays inside the string.
        {R"("s": "a\"b",)", "PPPBGGGGGGGB"},
        {R"("t": true,)", "PPPB.KKKKB"},
        {R"(        null,)", "........KKKKB"},
        // Array elements on lines of their own keep the default colour.
        {R"(    "x",)", ".......B"},
        {R"(    12)", "......"},
        {R"({)", "B"},
        {R"("o": {)", "PPPB.B"},
        // Inside a name or a string value the later colours win over the keyword.
        {R"("true": "null")", "PPPPPPBGGGGGGG"},
        // "${ab}" white on green, "${#ab}" white on purple, "${a}" neither.
        {R"("u": "${ab} ${#ab} ${a}")", "PPPBGGWWWWWGHHHHHHGGGGGG"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colours(QString::fromUtf8(c.line)), c.colours) << c.line;
}

TEST(JsonSyntaxHighlighterTest, SeveralMembersOnOneLineSpillTheNameColourOverTheComma)
{
    // Cosmetic, and the price of reading line by line without a parser.
    EXPECT_EQ(colours(QStringLiteral(R"({"a": "b", "c": 1})")), "BPPPBGGGGPPPPPBNNB");
}

TEST(JsonSyntaxHighlighterTest, StaticColoursAreThoseOfTheTreeAndTheSearch)
{
    EXPECT_EQ(JsonSyntaxHighlighter::stringColor(), QColor(0x00, 0x80, 0x00));
    EXPECT_EQ(JsonSyntaxHighlighter::valueColor(), QColor(0x00, 0x80, 0x00));
    EXPECT_EQ(JsonSyntaxHighlighter::numberColor(), QColor(0x00, 0x00, 0x80));
    EXPECT_EQ(JsonSyntaxHighlighter::booleanColor(), QColor(0x80, 0x80, 0x00));
    EXPECT_EQ(JsonSyntaxHighlighter::foundBackgroundColor(), QColor(0xFF, 0xFF, 0x00));
}

} // namespace
} // namespace kivo::test
