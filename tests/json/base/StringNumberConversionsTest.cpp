#include "json/base/StringFunctions.h"
#include "json/base/StringNumberConversions.h"
#include "json/base/UtfConverter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

TEST(StringNumberConversionsTest, StringToInt)
{
    const struct
    {
        std::string text;
        bool accepted;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-17", true, -17},
        {"007", true, 7},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        // Out of range: the limit is written, but it is not the number that was sent.
        {"2147483648", false, INT_MAX},
        {"99999999999", false, INT_MAX},
        {"-99999999999", false, INT_MIN},
        {"", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"1x", false, 1},
        {"0x10", false, 0},
        {"-", false, 0},
        {"1 ", false, 1},
        {std::string("1\0" "2", 3), false, 1},
    };
    for (const auto& c : cases) {
        int value = -12345;
        EXPECT_EQ(base::StringToInt(c.text, &value), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

TEST(StringNumberConversionsTest, StringToInt64)
{
    const struct
    {
        std::string text;
        bool accepted;
        int64_t value;
    } cases[] = {
        {"2147483648", true, 2147483648LL},
        {"1733980000123", true, 1733980000123LL},
        {"-1733980000123", true, -1733980000123LL},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, INT64_MAX},
        {"-9223372036854775809", false, INT64_MIN},
        {"99999999999999999999999", false, INT64_MAX},
        {"1.5", false, 1},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = -12345;
        EXPECT_EQ(base::StringToInt64(c.text, &value), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

TEST(StringNumberConversionsTest, StringToDouble)
{
    const struct
    {
        std::string text;
        bool accepted;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},   {"-0.25", true, -0.25}, {"1e2", true, 100.0}, {"2", true, 2.0},
        {"1E-2", true, 0.01}, {".5", false, 0.5},     {"1.5 ", false, 1.5}, {"+1", false, 1.0},
        {"", false, 0.0},     {"0x10", false, 16.0},  {"1e", false, 1.0},
    };
    for (const auto& c : cases) {
        double value = -1;
        EXPECT_EQ(base::StringToDouble(c.text, &value), c.accepted) << '"' << c.text << '"';
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
    double huge = 0;
    EXPECT_TRUE(base::StringToDouble("1e400", &huge));
    EXPECT_TRUE(std::isinf(huge));
    double word = 0;
    EXPECT_FALSE(base::StringToDouble("nan", &word));
    EXPECT_FALSE(base::StringToDouble("inf", &word));
}

TEST(StringNumberConversionsTest, NumbersToText)
{
    EXPECT_EQ(base::IntToString(-1), "-1");
    EXPECT_EQ(base::IntToString(INT_MIN), "-2147483648");
    EXPECT_EQ(base::UintToString(4294967295u), "4294967295");
    EXPECT_EQ(base::UintToString16(12u), u"12");

    const struct
    {
        double value;
        const char* text;
    } doubles[] = {
        {0, "0"}, {65535, "65535"}, {0.5, "0.5"}, {1234567, "1.23457e+06"}, {1e20, "1e+20"},
        {-2.5e-5, "-2.5e-05"}, {0.0001, "0.0001"}, {123456, "123456"}, {1.0 / 3, "0.333333"},
    };
    for (const auto& d : doubles)
        EXPECT_EQ(base::DoubleToString(d.value), d.text) << d.value;
}

TEST(StringFunctionsTest, ReplaceFirstAndAscii)
{
    std::string empty;
    base::ReplaceFirstSubstringAfterOffset(&empty, 0, "*", "x");
    EXPECT_EQ(empty, "");
    std::string text = "a*b*";
    base::ReplaceFirstSubstringAfterOffset(&text, 2, "*", "x");
    EXPECT_EQ(text, "a*bx");
    std::string insert = "ab";
    base::ReplaceFirstSubstringAfterOffset(&insert, 1, "", "-");
    EXPECT_EQ(insert, "a-b");
    std::string untouched = "ab";
    base::ReplaceFirstSubstringAfterOffset(&untouched, std::string::npos, "a", "x");
    base::ReplaceFirstSubstringAfterOffset(&untouched, 2, "", "x");
    EXPECT_EQ(untouched, "ab");

    EXPECT_TRUE(base::IsStringASCII(std::string()));
    EXPECT_TRUE(base::IsStringASCII(std::string("abc\x7f")));
    EXPECT_FALSE(base::IsStringASCII(std::string("\xc3\xa9")));
    EXPECT_FALSE(base::IsStringASCII(base::string16(u"\u0080")));
}

TEST(StringFunctionsTest, StringPrintfReturnsLongResultsWhole)
{
    EXPECT_EQ(base::StringPrintf("Line: %i, column: %i, %s", 2, 7, "Syntax error."), "Line: 2, column: 7, Syntax error.");
    const std::string longArgument(5000, 'x');
    const std::string result = base::StringPrintf("<%s>", longArgument.c_str());
    EXPECT_EQ(result, "<" + longArgument + ">");
    std::string appended = "start";
    const std::string exact(1023, 'y');
    auto append = [&](const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        base::StringAppendV(&appended, format, arguments);
        va_end(arguments);
    };
    append("%s", exact.c_str());
    EXPECT_EQ(appended, "start" + exact);
}

TEST(UtfConverterTest, KeepsNulAndReplacesMalformed)
{
    EXPECT_EQ(base::UTF8ToUTF16(std::string("a\0b", 3)), base::string16(u"a\0b", 3));
    EXPECT_EQ(base::UTF16ToUTF8(base::string16(u"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(base::UTF8ToUTF16("\xc3\xa9\xf0\x9f\x98\x80"), u"\u00e9\U0001F600");
    EXPECT_EQ(base::UTF8ToUTF16("\xff"), u"\ufffd");
    EXPECT_EQ(base::UTF16ToUTF8(base::string16(1, char16_t(0xdc00))), "\xef\xbf\xbd");
}

} // namespace
