/*
 * Feeds texts to JSONReader and checks both outcomes: for a refused text the error code, line and
 * column, for an accepted one the value tree that comes back. Tables drive the static Read and
 * ReadAndReturnError; the last test uses a reader object, which keeps the code and position of its
 * last failure for the caller to ask. Lines and columns count from 1, a column being one UTF-16
 * unit.
 */
#include "json/base/DictionaryValue.h"
#include "json/base/ListValue.h"
#include "json/base/StringValue.h"
#include "json/reader/JSONReader.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <memory>

namespace {

// One refused text. line and column name the place the reader must report, which for a bad number
// or literal is its first character, not the one where reading broke off: [1.] gives column 2.
struct ErrorCase
{
    const char* name;
    std::string json;
    int code;
    int line;
    int column;
};

// Wraps inner in depth lists: nested(2, "1") is [[1]], and an empty inner leaves the innermost
// list empty. depth must not be negative, as the cast would turn it into a huge length.
std::string nested(int depth, const std::string& inner)
{
    return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

TEST(JSONReaderTest, ErrorCodesWithLineAndColumn)
{
    // A trailing comma is reported at the closing bracket, so [1,2,] gives column 6. A list that
    // ends too early is reported one past its end, but an unterminated string at its opening
    // quote. An unknown escape points at the letter after the backslash. A carriage return adds no
    // line of its own, a byte-order mark takes no column, and a character outside the basic plane
    // takes two: in the last row the x is the sixth character but column 7.
    const ErrorCase cases[] = {
        {"empty text", "", JSONReader::BadRootElementType, 1, 1},
        {"blanks only", "   ", JSONReader::BadRootElementType, 1, 4},
        {"number root", "1", JSONReader::BadRootElementType, 1, 1},
        {"string root", " \"a\"", JSONReader::BadRootElementType, 1, 2},
        {"literal roots", "true", JSONReader::BadRootElementType, 1, 1},
        {"null root", "null", JSONReader::BadRootElementType, 1, 1},
        {"data after root", "{} x", JSONReader::UnexpectedDataAfterRoot, 1, 4},
        {"second root", "[] []", JSONReader::UnexpectedDataAfterRoot, 1, 4},
        {"trailing comma in list", "[1,2,]", JSONReader::TrailingComma, 1, 6},
        {"trailing comma in object", "{\"a\":1 , }", JSONReader::TrailingComma, 1, 10},
        {"unquoted key", "{a:1}", JSONReader::UnquotedDictionaryKey, 1, 2},
        {"number key", "{\"a\":1,2:3}", JSONReader::UnquotedDictionaryKey, 1, 8},
        {"leading zero", "[01]", JSONReader::SyntaxError, 1, 2},
        {"bare fraction", "[.5]", JSONReader::SyntaxError, 1, 2},
        {"plus sign", "[+1]", JSONReader::SyntaxError, 1, 2},
        {"point without digits", "[1.]", JSONReader::SyntaxError, 1, 2},
        {"exponent without digits", "[1e+]", JSONReader::SyntaxError, 1, 2},
        {"number out of double range", "[1e400]", JSONReader::SyntaxError, 1, 2},
        {"integer beyond 64 bits", "[9223372036854775808]", JSONReader::SyntaxError, 1, 2},
        {"negative integer beyond 64 bits", "[0,-9223372036854775809]", JSONReader::SyntaxError, 1, 4},
        {"missing comma", "[1 2]", JSONReader::SyntaxError, 1, 4},
        {"missing colon", "{\"a\" 1}", JSONReader::SyntaxError, 1, 6},
        {"unknown escape", "[\"a\\qb\"]", JSONReader::InvalidEscape, 1, 5},
        {"short unicode escape", "[\"\\u12\"]", JSONReader::InvalidEscape, 1, 4},
        {"short hex escape", "[\"\\x4\"]", JSONReader::InvalidEscape, 1, 4},
        {"unterminated string", "[\"abc", JSONReader::SyntaxError, 1, 2},
        {"unterminated list", "[1,", JSONReader::SyntaxError, 1, 4},
        {"bad literal", "[tru]", JSONReader::SyntaxError, 1, 2},
        {"lone slash", "[/1]", JSONReader::SyntaxError, 1, 2},
        {"too deep", nested(100, "1"), JSONReader::TooMuchNesting, 1, 101},
        {"too deep lists", nested(101, ""), JSONReader::TooMuchNesting, 1, 101},
        {"second line", "{\n  \"a\": x}", JSONReader::SyntaxError, 2, 8},
        {"carriage return counts on its line", "[1,\r\n x]", JSONReader::SyntaxError, 2, 2},
        {"comment before error", "/* c\n */ [1,]", JSONReader::TrailingComma, 2, 8},
        {"byte-order mark not counted", "\xef\xbb\xbf{} x", JSONReader::UnexpectedDataAfterRoot, 1, 4},
        {"supplementary character counts twice", "[\"\xf0\x9f\x98\x80\" x]", JSONReader::SyntaxError, 1, 7},
    };
    for (const ErrorCase& c : cases) {
        int code = -1;
        std::string message;
        std::unique_ptr<base::Value> root = JSONReader::ReadAndReturnError(c.json, false, &code, &message);
        EXPECT_FALSE(root) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        // The expected text comes from the reader's own formatter, so what this pins down is line
        // and column; the wording itself is checked in ErrorTextsAndMessageForm.
        const std::string expected = JSONReader::FormatErrorMessage(
            c.line, c.column, JSONReader::ErrorCodeToString(JSONReader::JsonParseError(c.code)));
        EXPECT_EQ(message, expected) << c.name;
    }
}

// The depth limit is 100 and a scalar counts as a level of its own: 100 lists pass when the
// innermost is empty, but a number fits in at most 99, which is why nested(100, "1") fails in the
// error table.
TEST(JSONReaderTest, AcceptedTexts)
{
    const struct
    {
        const char* name;
        // A std::string, so that the row with a NUL inside can give its length, 11. Reading stops
        // at the NUL, or garbage would be data after the root.
        std::string json;
        bool allowTrailingComma;
    } cases[] = {
        {"empty object", "{}", false},
        {"line comment after root", "{} // c", false},
        {"block comment after root", "{} /* c */", false},
        {"unterminated block comment", "[1] /* c", false},
        {"comments between tokens", "[1,// one\n2 /* two */]", false},
        {"trailing comma allowed", "[1,2,]", true},
        {"trailing comma in object allowed", "{\"a\":1,}", true},
        {"numbers", "[0,-0,0.5,1E+2,-1,-1.5]", false},
        {"100 nested lists", nested(100, ""), false},
        {"99 nested around a number", nested(99, "1"), false},
        {"byte-order mark", "\xef\xbb\xbf[1]", false},
        {"ends at NUL", std::string("[1]\0garbage", 11), false},
        {"raw control characters in strings", "[\"a\tb\x01\"]", false},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(JSONReader::Read(c.json, c.allowTrailingComma)) << c.name;
}

TEST(JSONReaderTest, ValuesAndEscapes)
{
    std::unique_ptr<base::Value> root = JSONReader::Read(
        "{\"i\":-1,\"d\":-1.5,\"e\":1e2,\"max\":2147483647,\"s\":\"\\u00e9\\x41\\v\\/\\\"\","
        "\"pair\":\"\\ud83d\\ude00\",\"lone\":\"\\ud800\",\"a\":1,\"a\":2,\"t\":true,\"n\":null}",
        false);
    ASSERT_TRUE(root);
    auto* dictionary = static_cast<base::DictionaryValue*>(root.get());
    int i = 0;
    EXPECT_TRUE(dictionary->GetInteger("i", &i));
    EXPECT_EQ(i, -1);
    double d = 0;
    EXPECT_FALSE(dictionary->GetInteger("d", nullptr));
    EXPECT_TRUE(dictionary->GetDouble("d", &d));
    EXPECT_EQ(d, -1.5);
    EXPECT_FALSE(dictionary->GetInteger("e", nullptr)) << "an exponent makes a double";
    EXPECT_TRUE(dictionary->GetInteger("max", &i));
    EXPECT_EQ(i, 2147483647);
    std::string s;
    EXPECT_TRUE(dictionary->GetString("s", &s));
    // The literal is split because \xa9A would otherwise be read as one longer hex escape.
    EXPECT_EQ(s, "\xc3\xa9" "A\v/\"") << "\\u escapes are decoded";
    EXPECT_TRUE(dictionary->GetString("pair", &s));
    // The pair combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is four bytes in UTF-8.
    EXPECT_EQ(s, "\xf0\x9f\x98\x80");
    EXPECT_TRUE(dictionary->GetString("lone", &s));
    EXPECT_EQ(s, "\xef\xbf\xbd");
    EXPECT_TRUE(dictionary->GetInteger("a", &i));
    EXPECT_EQ(i, 2) << "a repeated key keeps its last value";
    base::Value* null = nullptr;
    EXPECT_TRUE(dictionary->Get("n", &null));
    EXPECT_TRUE(null->IsType(base::Value::TypeNull));
}

TEST(JSONReaderTest, IntegersBeyond32BitsAreReadExactly)
{
    // Millisecond times and large ids: one past a double's exact range too.
    std::unique_ptr<base::Value> root =
        JSONReader::Read("{\"ms\":1733980000123,\"odd\":9007199254740993,\"min\":-9223372036854775808,"
                         "\"max\":9223372036854775807,\"small\":7}",
                         false);
    ASSERT_TRUE(root);
    auto* dictionary = static_cast<base::DictionaryValue*>(root.get());
    // 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992, so a reader that
    // went through double would fail that row. The smallest value needs the sign taken into
    // account before the range check, as its digits alone exceed INT64_MAX by one.
    const struct
    {
        const char* key;
        int64_t value;
    } cases[] = {
        {"ms", 1733980000123LL},
        {"odd", 9007199254740993LL},
        {"min", INT64_MIN},
        {"max", INT64_MAX},
        {"small", 7},
    };
    for (const auto& c : cases) {
        base::Value* value = nullptr;
        ASSERT_TRUE(dictionary->Get(c.key, &value)) << c.key;
        EXPECT_TRUE(value->IsType(base::Value::TypeInteger)) << c.key;
        int64_t read = 0;
        EXPECT_TRUE(value->GetAsInteger64(&read)) << c.key;
        EXPECT_EQ(read, c.value) << c.key;
    }
    int narrow = 0;
    EXPECT_FALSE(dictionary->GetInteger("ms", &narrow))
        << "a 32-bit read of a larger number refuses, never clamps";
    EXPECT_TRUE(dictionary->GetInteger("small", &narrow));
    EXPECT_EQ(narrow, 7);
    double wide = 0;
    EXPECT_TRUE(dictionary->GetDouble("ms", &wide));
    EXPECT_EQ(wide, 1733980000123.0);

    std::unique_ptr<base::Value> copy(root->DeepCopy());
    EXPECT_TRUE(copy->Equals(root.get()));
    std::unique_ptr<base::Value> neighbour =
        JSONReader::Read("{\"ms\":1733980000123,\"odd\":9007199254740992,\"min\":-9223372036854775808,"
                         "\"max\":9223372036854775807,\"small\":7}",
                         false);
    EXPECT_FALSE(neighbour->Equals(root.get())) << "integers that one double would merge stay apart";
}

TEST(JSONReaderTest, ErrorTextsAndMessageForm)
{
    EXPECT_EQ(JSONReader::ErrorCodeToString(JSONReader::NoError), "");
    EXPECT_EQ(JSONReader::ErrorCodeToString(JSONReader::UnsupportedEncoding),
              "Unsupported encoding. JSON must be UTF-8.");
    EXPECT_EQ(JSONReader::ErrorCodeToString(JSONReader::JsonParseError(42)), "");
    EXPECT_EQ(JSONReader::FormatErrorMessage(0, 0, "plain"), "plain");
    EXPECT_EQ(JSONReader::FormatErrorMessage(3, 9, "Syntax error."), "Line: 3, column: 9, Syntax error.");

    JSONReader reader;
    EXPECT_FALSE(reader.JsonToValue("1", false, false) == nullptr) << "scalar roots pass without the root check";
    // After the brace a key is expected, so the end of the text is reported as a missing quoted
    // key at column 2, one past the brace.
    EXPECT_FALSE(reader.JsonToValue("{", true, false));
    EXPECT_EQ(reader.errorCode(), JSONReader::UnquotedDictionaryKey);
    EXPECT_EQ(reader.errorLine(), 1);
    EXPECT_EQ(reader.errorColumn(), 2);
}

} // namespace
