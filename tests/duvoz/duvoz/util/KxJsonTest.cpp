#include "duvoz/duvoz/util/KxJson.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using kx::Json;

namespace {

TEST(KxJsonParse, TextThatIsNotJsonReadsAsNull)
{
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
    EXPECT_EQ(kx::json::stringValue(kx::json::parse("{"), "a"), "");
}

// Replies come from the network: nesting far deeper than any reply has is
// still read (or refused) without exhausting the stack.
TEST(KxJsonParse, DeepNestingIsNoCrash)
{
    const std::size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_TRUE(kx::json::parse(deep).is_array());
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
    const Json value = kx::json::parse(R"({"z":[1,2.5,"x\u0000y"],"a":{"b":null,"c":"\u2028"}})");
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(kx::json::parse(kx::json::dump(value)), value);
}

TEST(KxJsonDump, DeepNestingIsNoCrash)
{
    const std::size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(kx::json::dump(kx::json::parse(deep)).size(), 2 * depth);
}

} // namespace
