/*
 * Fixes how kxlib reads and writes JSON on top of nlohmann. parse() turns any text it cannot read
 * completely into null, dump() writes one compact form with sorted keys, and Fields reads members
 * by type. A member of the wrong type gives an empty or zero value, and its path is added to a
 * list owned by the caller. Much of the testing lies at the edges: number limits, broken UTF-8,
 * minus zero and nesting deep enough to exhaust a recursive reader's stack.
 */
#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/util/KxJsonFields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>
#include <string>

using kx::Json;

namespace {

TEST(KxJsonParse, TextThatIsNotJsonReadsAsNull)
{
    // The text "null" and a failed parse give the same result, so null alone does not tell a
    // caller that the text was damaged.
    const struct
    {
        const char* text;
        bool isNull;
    } cases[] = {
        {R"({"a":1})", false},
        {"[1,2]", false},
        {"\"text\"", false},
        {"null", true},
        {"", true},
        {"{", true},
        {"{\"a\":1}x", true},
        {"[1,]", true},
        // Not UTF-8 inside a string: rejected as a whole, never half read.
        {"{\"a\":\"\xff\"}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::json::parse(c.text).is_null(), c.isNull) << c.text;
    // Reading a member from the null of a failed parse is allowed and gives empty text, so callers
    // can skip a separate check.
    EXPECT_EQ(kx::json::stringValue(kx::json::parse("{"), "a"), "");
}

// Replies come from the network: nesting far deeper than any reply has is
// still read (or refused) without exhausting the stack.
TEST(KxJsonParse, DeepNestingIsNoCrash)
{
    const std::size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_TRUE(kx::json::parse(deep).is_array());
    // The opening brackets alone are invalid, but this is known only at the end of the text, after
    // the full depth has been entered.
    EXPECT_TRUE(kx::json::parse(std::string(depth, '[')).is_null());
    EXPECT_EQ(kx::json::stringValue(kx::json::parse(std::string(depth, '{')), "a"), "");
}

TEST(KxJsonParse, ArrayItemsOfAnythingButAnArrayAreNone)
{
    EXPECT_EQ(kx::json::arrayItems(kx::json::parse(R"([1,"x",{}])")).size(), 3u);
    // Iterating a nlohmann object or scalar would visit its values; these give nothing.
    for (const char* text : {R"({"a":1,"b":2})", "\"abc\"", "7", "null", "true", "[]"})
        EXPECT_TRUE(kx::json::arrayItems(kx::json::parse(text)).empty()) << text;
}

// The stored form of kxlib's settings records: json11's compact text.
TEST(KxJsonDump, CompactTextWithSortedKeys)
{
    // Some string literals are split because a hex escape takes in all hex digits after it: "\xa8"
    // directly followed by b would be read as one longer escape. 0.1 is written with 17
    // significant digits, and infinity, which JSON cannot express, becomes null.
    const struct
    {
        const char* name;
        Json value;
        const char* expected;
    } cases[] = {
        {"object", Json{{"url", "sip.example"}, {"port", 5061}, {"transport", "tls"}},
         R"({"port": 5061, "transport": "tls", "url": "sip.example"})"},
        {"keys by byte", Json{{"b", 1}, {"B", 2}, {"a_", 3}, {"a", 4}},
         R"({"B": 2, "a": 4, "a_": 3, "b": 1})"},
        {"array", Json::array({1, "two", nullptr, true, false}), R"([1, "two", null, true, false])"},
        {"nested", Json{{"a", Json::array({Json::object(), Json::array()})}}, R"({"a": [{}, []]})"},
        {"negative", Json(-42), "-42"},
        {"large unsigned", Json(18446744073709551615ull), "18446744073709551615"},
        {"fraction", Json(0.1), "0.10000000000000001"},
        {"not finite", Json(std::numeric_limits<double>::infinity()), "null"},
        {"escapes", Json("q\" b\\ \b\f\n\r\t \x01 \x1f /"), R"("q\" b\\ \b\f\n\r\t \u0001 \u001f /")"},
        {"separators",
         Json("a\xe2\x80\xa8"
              "b\xe2\x80\xa9"
              "c"),
         R"("a\u2028b\u2029c")"},
        {"other UTF-8 kept", Json("\xc3\x84rztin \xe2\x82\xac"), "\"\xc3\x84rztin \xe2\x82\xac\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::json::dump(c.value), c.expected) << c.name;
}

TEST(KxJsonDump, ReadsBackAsTheSameValue)
{
    // Includes a NUL and a line separator within strings, both of which dump() has to escape for
    // the text to read back equal.
    const Json value = kx::json::parse(R"({"z":[1,2.5,"x\u0000y"],"a":{"b":null,"c":"\u2028"}})");
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(kx::json::parse(kx::json::dump(value)), value);
}

TEST(KxJsonDump, DeepNestingIsNoCrash)
{
    const std::size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // Each array holds a single item or none, so no separators are added and the text is as long
    // as the input.
    EXPECT_EQ(kx::json::dump(kx::json::parse(deep)).size(), 2 * depth);
}

} // namespace

namespace {

// kxlib's typed reading takes each member only in its type; the shapes are
// those the desktop's RecordFields refuses too.
TEST(KxJsonFields, EachReadingTakesOnlyItsShape)
{
    // Both limits are inclusive. 4294967496 is 2^32 + 200, which would turn into 200 if cut to 32
    // bits before the range check. 9223372036854775808.0 is 2^63, the value INT64_MAX rounds to as
    // a double, so a plain comparison in floating point would let it through.
    const struct
    {
        const char* json;
        int64_t min;
        int64_t max;
        bool taken;
        int64_t value;
    } integers[] = {
        {"200", INT32_MIN, INT32_MAX, true, 200},
        {"200.0", INT32_MIN, INT32_MAX, true, 200},
        {"-5", INT32_MIN, INT32_MAX, true, -5},
        {"2e3", INT32_MIN, INT32_MAX, true, 2000},
        {"2147483648", INT32_MIN, INT32_MAX, false, 0},
        {"4294967496", INT32_MIN, INT32_MAX, false, 0},
        {"1e10", INT32_MIN, INT32_MAX, false, 0},
        {"-1", 0, INT64_MAX, false, 0},
        {"-0.0", 0, INT64_MAX, false, 0},
        {"-0.0", INT64_MIN, INT64_MAX, false, 0},
        {"1.5", INT64_MIN, INT64_MAX, false, 0},
        {"0.4", INT64_MIN, INT64_MAX, false, 0},
        {"9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX},
        {"9223372036854775808", INT64_MIN, INT64_MAX, false, 0},
        {"18446744073709551615", 0, INT64_MAX, false, 0},
        {"9223372036854775808.0", INT64_MIN, INT64_MAX, false, 0},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN},
        {"1e400", INT64_MIN, INT64_MAX, false, 0},
        {"\"200\"", INT32_MIN, INT32_MAX, false, 0},
        {"true", INT32_MIN, INT32_MAX, false, 0},
        {"[200]", INT32_MIN, INT32_MAX, false, 0},
        {"{}", INT32_MIN, INT32_MAX, false, 0},
    };
    for (const auto& c : integers) {
        std::vector<std::string> misread;
        const Json object = kx::json::parse(std::string(R"({"v":)") + c.json + "}");
        if (object.is_null()) {
            // Past what nlohmann reads (1e400): the whole text is refused.
            EXPECT_FALSE(c.taken) << c.json;
            continue;
        }
        // The third argument is put before the member names, so a refused "v" is listed as
        // "status.v".
        const kx::json::Fields fields(object, &misread, "status");
        // A refused number reads as 0, which is also a valid value. Only the misread list tells
        // the two apart.
        EXPECT_EQ(fields.integer("v", c.min, c.max), c.value) << c.json;
        EXPECT_EQ(misread.empty(), c.taken) << c.json;
        if (!c.taken)
            EXPECT_EQ(misread, std::vector<std::string>{"status.v"}) << c.json;
    }

    const struct
    {
        Json value;
        bool taken;
    } texts[] = {
        {"plain", true},
        {"\xf0\x9f\x98\x80 four bytes", true},
        {std::string("Do\0Evil", 7), false},
        {"a\xed\xa0\x80"
         "b",
         false}, // a surrogate half in UTF-8
        {"\xff", false},
        {"\xc0\xaf", false}, // overlong
        {"\xe2\x82", false}, // cut short
        {5, false},
        {true, false},
        {Json::array({"Ward 3"}), false},
        {Json::object(), false},
    };
    for (const auto& c : texts) {
        std::vector<std::string> misread;
        // Built directly rather than parsed, because parse() would refuse the whole text for its
        // bad UTF-8 and the field check would never run.
        const Json object = {{"v", c.value}};
        const std::string read = kx::json::Fields(object, &misread).text("v");
        EXPECT_EQ(misread.empty(), c.taken) << kx::json::dump(c.value);
        EXPECT_EQ(read.empty(), !c.taken) << kx::json::dump(c.value);
    }

    // Numbers and words are not converted to a flag, not even 0 and 1: each reads as false and is
    // listed as misread.
    for (const Json& notFlag : {Json(1), Json(0), Json(0.5), Json("no"), Json("yes"), Json::object(),
                                Json::array({true})}) {
        std::vector<std::string> misread;
        const Json object = {{"v", notFlag}};
        EXPECT_FALSE(kx::json::Fields(object, &misread).flag("v")) << notFlag.dump();
        EXPECT_EQ(misread.size(), 1u) << notFlag.dump();
    }

    // Absent and null are no value, not a wrong one.
    std::vector<std::string> misread;
    const Json object = kx::json::parse(R"({"n":null,"o":{"t":"x"},"l":[{"t":"y"},3]})");
    // Fields keeps reporting into this list through the pointer, so the list has to stay alive as
    // long as the readings go on.
    const kx::json::Fields fields(object, &misread);
    EXPECT_FALSE(fields.has("n"));
    EXPECT_FALSE(fields.has("absent"));
    EXPECT_EQ(fields.text("n"), "");
    EXPECT_EQ(fields.integer("absent"), 0);
    EXPECT_FALSE(fields.flag("n"));
    EXPECT_TRUE(misread.empty());
    EXPECT_EQ(fields.inner("o").text("t"), "x");
    // The 3 is not an object but still takes its place among the items, so positions match the
    // array. It is reported as "l[1]".
    const std::vector<kx::json::Fields> items = fields.items("l");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text("t"), "y");
    EXPECT_EQ(misread, std::vector<std::string>{"l[1]"});
    // Called only for their reports: "l" is an array and not an object, "o" the reverse. Entries
    // are added in the order of the readings, as the joined text shows.
    fields.inner("l");
    fields.items("o");
    EXPECT_EQ(kx::json::joined(misread), "l[1], l, o");
}

} // namespace

namespace {

// nlohmann reads "-0" as the integer 0; kxlib's readings see the float, for
// a reader of counts to refuse it. Nothing else of the text changes.
TEST(KxJsonParse, MinusZeroStaysAFloat)
{
    // Only a complete number -0 is changed. -0.5 and -0e1 are floats already, and "-0" inside a
    // string must stay, even after an escaped quote that could be mistaken for the string's end.
    EXPECT_EQ(kx::json::withNegativeZeroKept(R"([-0,-0.5,"-0",-0e1,0,"a\"-0",-0])"),
              R"([-0.0,-0.5,"-0",-0e1,0,"a\"-0",-0.0])");
    EXPECT_EQ(kx::json::withNegativeZeroKept("-0"), "-0.0");
    const Json value = kx::json::parse(R"({"code":-0})");
    // The type is what counts here: as an integer, minus zero would be plain 0 and integer() below
    // could not refuse it.
    ASSERT_TRUE(value.at("code").is_number_float());
    std::vector<std::string> misread;
    EXPECT_EQ(kx::json::Fields(value, &misread).integer("code"), 0);
    EXPECT_EQ(misread, std::vector<std::string>{"code"});
}

} // namespace
