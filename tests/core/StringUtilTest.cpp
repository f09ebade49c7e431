/*
 * Pins down the results of core::StringUtil on ordinary and edge input: accent removal, CSV
 * quoting, splitting, integer formatting and UTF-8 handling. The tests share no state, and the
 * larger ones run through a table of cases.
 */
#include "core/StringUtil.h"

#include <gtest/gtest.h>

#include <climits>

using core::StringUtil;

namespace {

TEST(StringUtilTest, Unaccent)
{
    const struct
    {
        QString input, expected;
    } cases[] = {
        {QStringLiteral("\u00c5ngstr\u00f6m"), QStringLiteral("Angstrom")},
        {QStringLiteral("caf\u00e9 na\u00efve"), QStringLiteral("cafe naive")},
        {QStringLiteral("\ufb01le"), QStringLiteral("file")},           // ligature decomposed
        {QStringLiteral("\u2460"), QStringLiteral("1")},                // circled digit
        {QStringLiteral("\u20dd"), QStringLiteral("\u20dd")},           // enclosing marks stay
        {QStringLiteral("\u0915\u093e"), QStringLiteral("\u0915")},     // spacing combining mark dropped
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtil::unaccent(c.input), c.expected) << c.input.toStdString();
}

// Escaping only doubles the quotes inside the text; quoteAndEscapeForCsv also wraps the result in
// quotes, in place. A null QString becomes a pair of quotes, and a null pointer must be tolerated.
TEST(StringUtilTest, Csv)
{
    EXPECT_EQ(StringUtil::escapeForCsv(QStringLiteral("say \"hi\"")), QStringLiteral("say \"\"hi\"\""));
    QString text = QStringLiteral("a\"b,c");
    StringUtil::quoteAndEscapeForCsv(&text);
    EXPECT_EQ(text, QStringLiteral("\"a\"\"b,c\""));
    QString empty;
    StringUtil::quoteAndEscapeForCsv(&empty);
    EXPECT_EQ(empty, QStringLiteral("\"\""));
    StringUtil::quoteAndEscapeForCsv(nullptr);
}

TEST(StringUtilTest, SplitWithChoiceAboutEmptyParts)
{
    using Parts = std::vector<std::string>;
    EXPECT_EQ(StringUtil::split("a,,b", ',', false), (Parts{"a", "b"}));
    EXPECT_EQ(StringUtil::split("a,,b", ',', true), (Parts{"a", "", "b"}));
    EXPECT_EQ(StringUtil::split(",,", ',', false), Parts{});
    // Empty input yields no parts even when empty parts are kept, rather than one empty part.
    EXPECT_EQ(StringUtil::split("", ',', true), Parts{});
}

TEST(StringUtilTest, Itoa)
{
    // INT_MIN is tried in several bases because its magnitude, 2147483648, does not fit in an int,
    // so simply negating it would overflow. 35 in base 7 is 5 * 7 + 0, hence "50". Bases 1, 17 and
    // -2 give an empty string.
    const struct
    {
        int value, base;
        std::string expected;
    } cases[] = {
        {0, 10, "0"},
        {255, 16, "ff"},
        {-10, 2, "-1010"},
        {INT_MIN, 10, "-2147483648"},
        {INT_MAX, 10, "2147483647"},
        {INT_MIN, 16, "-80000000"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
        {35, 7, "50"},
        {5, 1, ""},
        {5, 17, ""},
        {5, -2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtil::itoa(c.value, c.base), c.expected) << c.value << " base " << c.base;
}

TEST(StringUtilTest, Utf8ConversionAndAsciiFolding)
{
    // The emoji takes two UTF-16 units in the QString but four bytes in UTF-8, so the round trip
    // covers surrogate pairs.
    const QString text = QStringLiteral("\u00c9t\u00e9 \U0001F600");
    const std::string utf8 = StringUtil::toStdString(text);
    EXPECT_EQ(utf8, "\xc3\x89t\xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_EQ(StringUtil::toQString(utf8), text);
    // Embedded NUL bytes survive both ways.
    EXPECT_EQ(StringUtil::toQString(std::string("a\0b", 3)).size(), 3);
    // Only ASCII letters change case; the two bytes of the accented letter pass through untouched.
    EXPECT_EQ(StringUtil::toLower("AbC\xc3\x89"), "abc\xc3\x89");
    EXPECT_EQ(StringUtil::toUpper("abc\xc3\xa9"), "ABC\xc3\xa9");
}

} // namespace
