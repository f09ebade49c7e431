/*
 * Pins down the edge rules of the string helpers and of the UTF-8/UTF-16 conversions, using
 * literal input and exact results. Index searches answer -1 for "not found" and pointer searches
 * answer null. The tests share no state, so each can run alone. Bytes above 127 are written as
 * escapes, which keeps the expected values independent of the encoding of the source.
 */
#include "duvoz/duvoz/util/StringUtils.h"
#include "duvoz/duvoz/util/UtfConversion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Parts = std::vector<std::string>;

namespace {

TEST(StringUtilsTest, PrefixAndSuffixHonourCaseAndLengths)
{
    const std::string online = "Online now";
    EXPECT_TRUE(StringUtils::startsWith(online, "online", StringUtils::CaseInsensitive));
    EXPECT_FALSE(StringUtils::startsWith(online, "online", StringUtils::CaseSensitive));
    EXPECT_TRUE(StringUtils::endsWith(online, std::string("NOW"), StringUtils::CaseInsensitive));
    // No sensitivity is given here, so this also fixes the default: case matters.
    EXPECT_FALSE(StringUtils::endsWith(online, std::string("NOW")));
    // Any non-zero sensitivity folds.
    EXPECT_TRUE(StringUtils::startsWith(online, "ONLINE", StringUtils::CaseSensitivity(7)));

    // A typed variable picks the const char* overload. Null text counts as an empty prefix or
    // suffix and therefore matches.
    const char* nullText = nullptr;
    EXPECT_TRUE(StringUtils::startsWith(online, nullText));
    EXPECT_TRUE(StringUtils::endsWith(online, nullText));
    EXPECT_TRUE(StringUtils::startsWith(std::string(), ""));

    // A prefix longer than the data is refused before any byte is read: the
    // data pointer here has only three readable bytes.
    const char data[3] = {'a', 'b', 'c'};
    EXPECT_FALSE(StringUtils::startsWith(data, 3, "abcd", 4));
    // The length test has to come before the offset is worked out: 3 - 4 would point before the
    // data.
    EXPECT_FALSE(StringUtils::endsWith(data, 3, "zabc", 4));
    EXPECT_TRUE(StringUtils::endsWith(data, 3, "BC", 2, StringUtils::CaseInsensitive));

    // Bytes above 127 are compared as they are, never folded.
    EXPECT_FALSE(StringUtils::startsWith("\xc3\x89t\xc3\xa9", "\xc3\xa9", StringUtils::CaseInsensitive));
}

TEST(StringUtilsTest, CaseInsensitiveComparison)
{
    EXPECT_EQ(StringUtils::compareCaseInsensitive("Hello", "hELLO"), 0);
    // Folding decides the sign here: as plain bytes 'B' (66) sorts before 'a' (97), which would
    // give the opposite answer.
    EXPECT_LT(StringUtils::compareCaseInsensitive("apple", "Banana"), 0);
    EXPECT_GT(StringUtils::compareCaseInsensitive(std::string("b"), std::string("A")), 0);
    EXPECT_LT(StringUtils::compareCaseInsensitive("ab", "abc"), 0);
    // The counted form does not stop at NUL.
    EXPECT_EQ(StringUtils::compareCaseInsensitive("a\0B", "A\0b", 3), 0);
    // The difference lies behind the NUL, so a comparison that stopped there would wrongly report
    // equality.
    EXPECT_NE(StringUtils::compareCaseInsensitive("a\0B", "A\0c", 3), 0);
}

TEST(StringUtilsTest, FindCaseInsensitive)
{
    // The result counts from the start of the haystack, not from `from`: "abc" in "abcABC" from 1
    // is at 3. An empty needle is found at `from` itself up to and including the length, so 5
    // gives 5 and 6 gives -1.
    struct Case
    {
        std::string haystack, needle;
        size_t from;
        int expected;
    } cases[] = {
        {"Hello", "LL", 0, 2},   {"Hello", "LL", 3, -1}, {"Hello", "", 5, 5},  {"Hello", "", 6, -1},
        {"Hello", "hello", 0, 0}, {"Hello", "HELLOS", 0, -1}, {"", "", 0, 0}, {"abcABC", "abc", 1, 3},
        {"Hello", "o", 4, 4},     {"Hello", "o", 5, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtils::findCaseInsensitive(c.haystack, c.needle, c.from), c.expected)
            << c.haystack << " / " << c.needle << " from " << c.from;
    }
    // A count limits the bytes of the needle that must match; a count past the
    // needle's end finds nothing instead of reading beyond it.
    EXPECT_EQ(StringUtils::findCaseInsensitive("xxABZ", "abc", 0, 2), 2);
    EXPECT_EQ(StringUtils::findCaseInsensitive("xxab", "ab", 0, 5), -1);
    EXPECT_TRUE(StringUtils::containsCaseInsensitive("Hello", "ELL"));
    // "ELL" matches only at index 1, which a start of 2 has already passed.
    EXPECT_FALSE(StringUtils::containsCaseInsensitive("Hello", "ELL", 2));
    EXPECT_TRUE(StringUtils::contains("Hello", "ll", 2));
    EXPECT_FALSE(StringUtils::contains("Hello", "LL"));
}

TEST(StringUtilsTest, BoundedAndReverseSearch)
{
    const char* hello = "hello world";
    EXPECT_EQ(StringUtils::strnstr(hello, "wor", 11), hello + 6);
    // The whole match must lie inside the window: "wor" starts at 6 and needs 6 + 3 = 9 bytes, so
    // 8 are too few.
    EXPECT_EQ(StringUtils::strnstr(hello, "wor", 8), nullptr);
    EXPECT_EQ(StringUtils::strnstr(hello, "wor", 9), hello + 6);
    // With a count of 0 the text itself comes back although it has no "x"; a non-null result does
    // not mean a match in that case.
    EXPECT_EQ(StringUtils::strnstr(hello, "x", 0), hello);
    // A window larger than the text stops at its NUL.
    const char* ab = "ab";
    EXPECT_EQ(StringUtils::strnstr(ab, "b", 1000), ab + 1);
    EXPECT_EQ(StringUtils::strnstr(ab, "abc", 1000), nullptr);

    const char* aaa = "aaa";
    // Matches may overlap: "aa" occurs at 0 and at 1, and the later one wins. An empty needle is
    // found at the terminating NUL.
    EXPECT_EQ(StringUtils::strrstr(aaa, "aa"), aaa + 1);
    EXPECT_EQ(StringUtils::strrstr(aaa, ""), aaa + 3);
    EXPECT_EQ(StringUtils::strrstr(aaa, "b"), nullptr);
}

TEST(StringUtilsTest, LeftIndexOfAndRegions)
{
    // A negative count means the whole string, while 0 means none of it.
    EXPECT_EQ(StringUtils::left("abc", -1), "abc");
    EXPECT_EQ(StringUtils::left("abc", -7), "abc");
    EXPECT_EQ(StringUtils::left("abc", 10), "abc");
    EXPECT_EQ(StringUtils::left("abc", 2), "ab");
    EXPECT_EQ(StringUtils::left("abc", 0), "");

    EXPECT_EQ(StringUtils::indexOf("a,b,c", ',', 0), 1);
    EXPECT_EQ(StringUtils::indexOf("a,b,c", ',', 2), 3);
    EXPECT_EQ(StringUtils::indexOf("a,b,c", ',', 5), -1);
    // A negative start finds nothing; it is not raised to 0, which would have given 1.
    EXPECT_EQ(StringUtils::indexOf("a,b,c", ',', -1), -1);
    EXPECT_EQ(StringUtils::indexOf("abc", ',', 0), -1);

    // The second number is an end position, exclusive, and not a length: 1 to 3 takes two
    // characters. An end past the text is clipped.
    EXPECT_EQ(StringUtils::extractRegion("abcdef", 1, 3), "bc");
    EXPECT_EQ(StringUtils::extractRegion("abcdef", 4, 100), "ef");
    EXPECT_EQ(StringUtils::extractRegion("abcdef", 6, 7), "");
    // An end before the start gives empty text. Only a start beyond the length throws, so 6 is
    // still accepted for six characters and 7 is not.
    EXPECT_EQ(StringUtils::extractRegion("abcdef", 3, 1), "");
    EXPECT_THROW(StringUtils::extractRegion("abcdef", 7, 8), std::out_of_range);
}

TEST(StringUtilsTest, ConvertToIntFollowsTheStandardConversion)
{
    EXPECT_EQ(StringUtils::convertToInt("12abc"), 12);
    EXPECT_EQ(StringUtils::convertToInt("  -7"), -7);
    EXPECT_THROW(StringUtils::convertToInt("abc"), std::invalid_argument);
    EXPECT_THROW(StringUtils::convertToInt("99999999999"), std::out_of_range);
    // Written out instead of EXPECT_THROW in order to read the message. Its wording belongs to the
    // standard library; "stoi" is what libstdc++ says.
    try {
        StringUtils::convertToInt("");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "stoi");
    }
}

TEST(StringUtilsTest, SplitTrimReplaceJoin)
{
    EXPECT_EQ(StringUtils::split("a,,b", ','), (Parts{"a", "", "b"}));
    // A separator closes a part and does not open a new one, so nothing follows a trailing one.
    // Hence "," gives one empty part and "" gives no part at all.
    EXPECT_EQ(StringUtils::split("a,b,", ','), (Parts{"a", "b"}));
    EXPECT_EQ(StringUtils::split(",a", ','), (Parts{"", "a"}));
    EXPECT_EQ(StringUtils::split(",", ','), (Parts{""}));
    EXPECT_EQ(StringUtils::split("", ','), Parts{});
    EXPECT_EQ(StringUtils::split("abc", ','), (Parts{"abc"}));

    struct TrimCase
    {
        std::string input, left, right, both;
    } trims[] = {
        {" \t\n\v\f\r", "", "", ""},
        {"  a b  ", "a b  ", "  a b", "a b"},
        // Bytes above 127 (here a no-break space in UTF-8) are not white space.
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
    };
    for (const TrimCase& c : trims) {
        // One copy for each function, because each changes its argument.
        std::string l = c.input, r = c.input, b = c.input;
        EXPECT_EQ(StringUtils::ltrim(l), c.left);
        EXPECT_EQ(StringUtils::rtrim(r), c.right);
        EXPECT_EQ(StringUtils::trim(b), c.both);
        EXPECT_EQ(b, c.both) << "trim works in place";
    }

    // The search goes on behind the inserted text. "aaaa" therefore shrinks to "aa" and not
    // further to "a", and replacing "b" by "bb" comes to an end.
    struct ReplaceCase
    {
        std::string text, from, to, expected;
    } replaces[] = {
        {"aaaa", "aa", "a", "aa"},
        {"abab", "b", "bb", "abbabb"},
        {"x", "", "y", "x"},      // an empty search text must end and change nothing
        {"", "a", "b", ""},
        {"hello", "l", "", "heo"},
    };
    for (const ReplaceCase& c : replaces) {
        std::string text = c.text;
        EXPECT_EQ(StringUtils::replace(text, c.from, c.to), c.expected);
        EXPECT_EQ(text, c.expected);
    }

    EXPECT_EQ(StringUtils::join({}, ", "), "");
    EXPECT_EQ(StringUtils::join({"a"}, ", "), "a");
    EXPECT_EQ(StringUtils::join({"a", "", "c"}, ", "), "a, , c");
}

TEST(StringUtilsTest, CaseFoldingTouchesAsciiOnly)
{
    // The letter after an escape must not be a hexadecimal digit, or the compiler would read it as
    // part of the escape; 'z' and 'Z' are fine.
    EXPECT_EQ(StringUtils::toUpperCase("abc\xc3\xa9z"), "ABC\xc3\xa9Z");
    EXPECT_EQ(StringUtils::toLowerCase("ABC\xc3\x89Z"), "abc\xc3\x89z");
}

TEST(StringUtilsTest, RegexEscaping)
{
    EXPECT_EQ(StringUtils::escapeString("a.b\\c"), "a\\.b\\\\c");
    EXPECT_EQ(StringUtils::escapeString(".|*?+(){}[]^$"), "\\.\\|\\*\\?\\+\\(\\)\\{\\}\\[\\]\\^\\$");
    EXPECT_EQ(StringUtils::escapeChar('-'), "-");
    // Built with a count, since a plain literal would end at the NUL and compare as empty text.
    EXPECT_EQ(StringUtils::escapeChar('\0'), std::string(1, '\0'));
    EXPECT_EQ(StringUtils::escapeStrings({"a+", "b"}), (Parts{"a\\+", "b"}));
}

TEST(StringUtilsTest, IsAnInteger)
{
    // White space may lead but not trail, and one sign may follow it directly. A leading 0 means
    // octal, which rules out "08", and "0x" needs at least one hexadecimal digit.
    const struct
    {
        const char* text;
        bool expected;
    } cases[] = {
        {"  42", true}, {"-0x1F", true}, {"017", true}, {"0", true},    {"+7", true},   {"0XaB", true},
        {"\t-0", true}, {"42 ", false},  {"08", false}, {"1e3", false}, {"+", false},   {"", false},
        {"0x", false},  {" ", false},    {"--1", false}, {"1.0", false}, {"0x1G", false}, {"- 1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtils::isAnInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(UtfConversionTest, RoundTripsAndStopsAtNul)
{
    const std::string utf8 = "\xc3\x85ngstr\xc3\xb6m \xf0\x9f\x98\x80";
    // U+1F600 lies outside the BMP and takes two UTF-16 units, so the round trip covers surrogate
    // pairs too.
    const std::u16string utf16 = kx::convertFromUtf8ToUtf16(utf8);
    EXPECT_EQ(utf16, u"\u00c5ngstr\u00f6m \U0001F600");
    EXPECT_EQ(kx::convertFromUtf16ToUtf8(utf16), utf8);

    // The explicit length 5 puts the NUL inside the string; without it the constructor would
    // already stop there and the test would prove nothing.
    EXPECT_EQ(kx::convertFromUtf8ToUtf16(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(kx::convertFromUtf16ToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(kx::convertFromUtf8ToUtf16(""), u"");

    // Malformed input is replaced, not reported.
    EXPECT_EQ(kx::convertFromUtf8ToUtf16("a\xff"), u"a\ufffd");
    // 0xd800 is half of a surrogate pair. Alone it becomes U+FFFD, which is the three bytes ef bf
    // bd in UTF-8.
    EXPECT_EQ(kx::convertFromUtf16ToUtf8(std::u16string(1, char16_t(0xd800))), "\xef\xbf\xbd");
}

TEST(UtfConversionTest, FirstCodePointIsAWholeCharacter)
{
    // A malformed start yields U+FFFD alone: for "\x96zlem" the readable letters behind the bad
    // byte are not searched for a better first character.
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"Maria", "M"},
        {"\xc3\x96zlem", "\xc3\x96"},                 // two bytes
        {"\xe6\x98\x8e\xe5\xbe\xb7", "\xe6\x98\x8e"}, // three bytes
        {"\xf0\x9d\x94\x84x", "\xf0\x9d\x94\x84"},    // four bytes, outside the BMP
        {"\xc3", "\xef\xbf\xbd"},                     // cut short
        {"\x96zlem", "\xef\xbf\xbd"},                 // a continuation byte first
        {"\xff", "\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::firstCodePoint(c.text), c.expected) << c.text;
}

} // namespace
