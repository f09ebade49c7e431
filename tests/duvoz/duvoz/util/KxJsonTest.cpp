#include "duvoz/duvoz/util/KxJson.h"

#include <gtest/gtest.h>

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

} // namespace
