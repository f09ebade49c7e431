/*
 * Runs JSONSchemaValidator on schemas and instances given as JSON texts and compares the errors it
 * collects. Both texts go through JSONReader without its root check, so a bare 3.0 can be an
 * instance. The validator gets the schema and the optional type list as raw pointers, so the tests
 * keep both alive for as long as it is used. Validate starts a fresh error list on each call and
 * returns true when it stays empty; check folds that list into one string, which makes a table row
 * a single comparison.
 */
#include "json/base/DictionaryValue.h"
#include "json/base/FundamentalValue.h"
#include "json/base/ListValue.h"
#include "json/reader/JSONReader.h"
#include "json/schema/JSONSchemaValidator.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A text that cannot be read fails the test with the reader's message but still returns null, so a
// caller must look before using the result.
std::unique_ptr<base::Value> read(const std::string& json)
{
    JSONReader reader;
    std::unique_ptr<base::Value> value = reader.JsonToValue(json, false, false);
    EXPECT_TRUE(value) << json << ": " << reader.GetErrorMessage();
    return value;
}

// "path: message" of every error, joined with " | ".
std::string check(const std::string& schemaText, const std::string& instanceText)
{
    std::unique_ptr<base::Value> schema = read(schemaText);
    std::unique_ptr<base::Value> instance = read(instanceText);
    // The kind must be known before the cast to DictionaryValue below. The placeholder text
    // matches no row's errors, so a broken row fails rather than passing as valid.
    if (!schema || !instance || !schema->IsType(base::Value::TypeDictionary))
        return "<unreadable>";
    JSONSchemaValidator engine(static_cast<base::DictionaryValue*>(schema.get()));
    const bool valid = engine.Validate(instance.get());
    // An error at the root has an empty path and so begins with a bare colon. Because even that
    // adds text, an empty result means no errors, which the comparison with Validate's own answer
    // relies on.
    std::string result;
    for (const auto& error : engine.errors())
        result += (result.empty() ? "" : " | ") + error.path + ": " + error.message;
    EXPECT_EQ(valid, result.empty());
    return result;
}

struct Case
{
    const char* name;
    const char* schema;
    const char* instance;
    // Empty when the instance is valid. Several errors appear in the order they were found: an
    // empty required string that also misses its pattern gives the pattern error first, then the
    // null error.
    const char* errors;
};

// How a number counts: a double without a fraction is an integer up to 2^53, so 3.0 is one and
// 1e16 is not, while a number read as a 64-bit integer stays one even at the top of its range. An
// enum takes 1 and 1.0 as equal, yet keeps 9007199254740992 and 9007199254740993 apart.
TEST(JSONSchemaValidatorTest, MessagesAndPaths)
{
    // Members missing from properties pass unless additionalProperties gives a schema for them. A
    // schema without a type, enum, choices or $ref, or one that is not an object, rejects the
    // value with an empty type name rather than being skipped. With items as a list, positions are
    // matched one to one, null at a required position counts as missing, and items beyond the list
    // go to additionalProperties. A path joins member names and zero-based item indexes with dots,
    // so the fourth contact is Data.contacts.3.
    const Case cases[] = {
        {"integer-valued double is an integer", R"({"type":"integer"})", "3.0", ""},
        {"fraction is a number", R"({"type":"integer"})", "3.5", ": Expected 'integer' but got 'number'."},
        {"integer is a number", R"({"type":"number"})", "3", ""},
        {"beyond 2^53 is a number", R"({"type":"integer"})", "1e16", ": Expected 'integer' but got 'number'."},
        {"any accepts null", R"({"type":"any"})", "null", ""},
        {"64-bit integer is an integer", R"({"type":"integer"})", "1733980000123", ""},
        {"largest integer is an integer", R"({"type":"integer","minimum":0})", "9223372036854775807", ""},
        {"64-bit integer under a maximum", R"({"type":"integer","maximum":1e12})", "1733980000123",
         ": Value must not be greater than 1e+12."},
        {"no type rejects everything", R"({})", "{}", ": Expected '' but got 'object'."},
        {"boolean", R"({"type":"boolean"})", "\"true\"", ": Expected 'boolean' but got 'string'."},
        {"null type", R"({"type":"null"})", "null", ""},
        {"absent optional member", R"({"type":"object","properties":{"a":{"type":"string"}}})", "{}", ""},
        {"absent required member", R"({"type":"object","properties":{"a":{"type":"string","required":true}}})",
         "{}", "a: Property is required."},
        {"empty required string", R"({"type":"object","properties":{"a":{"type":"string","required":true}}})",
         R"({"a":""})", "a: Value must not be null"},
        {"empty optional string", R"({"type":"object","properties":{"a":{"type":"string"}}})", R"({"a":""})", ""},
        {"unlisted members allowed", R"({"type":"object","properties":{}})", R"({"x":1})", ""},
        {"additionalProperties object", R"({"type":"object","additionalProperties":{"type":"integer"}})",
         R"({"x":1,"y":"s"})", "y: Expected 'integer' but got 'string'."},
        {"additionalProperties any", R"({"type":"object","additionalProperties":{"type":"any"}})",
         R"({"x":1})", ""},
        {"nested path", R"({"type":"object","properties":{"Message":{"type":"object","properties":)"
                        R"({"Error":{"type":"object","properties":{"error_msg":{"type":"string","required":true}}}}}}})",
         R"({"Message":{"Error":{}}})", "Message.Error.error_msg: Property is required."},
        {"item path", R"({"type":"object","properties":{"Data":{"type":"object","properties":{"contacts":)"
                      R"({"type":"array","items":{"type":"string"}}}}}})",
         R"({"Data":{"contacts":["a","b","c",4]}})", "Data.contacts.3: Expected 'string' but got 'integer'."},
        {"root item path", R"({"type":"array","items":{"type":"integer"}})", "[1,\"x\"]",
         "1: Expected 'integer' but got 'string'."},
        {"minimum", R"({"type":"integer","minimum":0})", "-1", ": Value must not be less than 0."},
        {"maximum", R"({"type":"integer","maximum":65535})", "70000", ": Value must not be greater than 65535."},
        {"fractional maximum", R"({"type":"number","maximum":0.5})", "1", ": Value must not be greater than 0.5."},
        {"large maximum", R"({"type":"number","maximum":1e20})", "1e21", ": Value must not be greater than 1e+20."},
        {"limits inclusive", R"({"type":"number","minimum":0,"maximum":1})", "[0]", ": Expected 'number' but got 'array'."},
        {"minItems", R"({"type":"array","items":{"type":"any"},"minItems":1})", "[]",
         ": Array must have at least 1 items."},
        {"maxItems", R"({"type":"array","items":{"type":"any"},"maxItems":1})", "[1,2]",
         ": Array must not have more than 1 items."},
        {"negative limits ignored", R"({"type":"array","items":{"type":"any"},"minItems":-1,"maxItems":-1})",
         "[1]", ""},
        {"enum rejects other case", R"({"enum":["Male","Female"]})", "\"male\"",
         ": Value does not match any valid enum choices."},
        {"enum numbers compare as numbers", R"({"enum":[1]})", "1.0", ""},
        {"enum integers compare exactly", R"({"enum":[9007199254740992]})", "9007199254740993",
         ": Value does not match any valid enum choices."},
        {"enum escaped text decoded", R"({"enum":["Male","Female"]})", "\"\\u004dale\"", ""},
        {"enum skips containers", R"({"enum":[[1],{}]})", "[1]", ": Value does not match any valid enum choices."},
        {"pattern literal", R"({"type":"string","pattern":"yes"})", "\"no\"", ": String must match the pattern: yes"},
        {"pattern escaped text decoded", R"({"type":"string","pattern":"yes"})", "\"y\\u0065s\"", ""},
        {"empty required with pattern",
         R"({"type":"object","properties":{"a":{"type":"string","required":true,"pattern":"x"}}})", R"({"a":""})",
         "a: String must match the pattern: x | a: Value must not be null"},
        {"empty required with empty pattern",
         R"({"type":"object","properties":{"a":{"type":"string","required":true,"pattern":""}}})", R"({"a":""})",
         "a: Value must not be null"},
        {"string lengths count bytes", R"({"type":"string","minLength":3,"maxLength":3})", "\"\\u00e9\"",
         ": String must be at least 3 characters long."},
        {"maxLength", R"({"type":"string","maxLength":1})", "\"ab\"",
         ": String must not be more than 1 characters long."},
        {"choices", R"({"choices":[{"type":"string"},{"type":"integer"}]})", "1", ""},
        {"no choice fits", R"({"choices":[{"type":"string"},{"type":"integer"}]})", "true",
         ": Value does not match any valid type choices."},
        {"ref to earlier id", R"({"type":"object","properties":{"a":{"id":"T","type":"integer"},"b":{"$ref":"T"}}})",
         R"({"a":1,"b":"x"})", "b: Expected 'integer' but got 'string'."},
        {"ref to unknown id", R"({"$ref":"Nope"})", "{}", ": Unknown schema reference: Nope."},
        {"ref loop ends", R"({"id":"a","choices":[{"$ref":"a"}]})", "1",
         ": Value does not match any valid type choices."},
        {"tuple", R"({"type":"array","items":[{"type":"integer","required":true},{"type":"string"}]})",
         "[1,\"a\"]", ""},
        {"tuple item required", R"({"type":"array","items":[{"type":"integer"},{"type":"string","required":true}]})",
         "[1,null]", "1: Item is required."},
        {"tuple too long", R"({"type":"array","items":[{"type":"integer"}],"additionalProperties":{"type":"string"}})",
         "[1,2]", "1: Expected 'string' but got 'integer'."},
        {"tuple without items", R"({"type":"array","additionalProperties":{}})", "[1]",
         "0: Expected '' but got 'integer'."},
        {"dotted member names are literal", R"({"type":"object","properties":{"a.b":{"type":"integer","required":true}}})",
         R"({"a.b":1})", ""},
        {"non-object sub-schema is visible", R"({"type":"object","properties":{"a":1}})", R"({"a":1})",
         "a: Expected '' but got 'integer'."},
    };
    // Choices that all fail give one error at the value's own path instead of those of the
    // branches. A schema that refers to itself must end the same way, not recurse without end.
    for (const Case& c : cases)
        EXPECT_EQ(check(c.schema, c.instance), c.errors) << c.name;
}

TEST(JSONSchemaValidatorTest, ErrorsAreCollectedAndResetPerCall)
{
    std::unique_ptr<base::Value> schema = read(
        R"({"type":"object","properties":{"a":{"type":"string","required":true},"b":{"type":"integer","required":true}}})");
    JSONSchemaValidator engine(static_cast<base::DictionaryValue*>(schema.get()));
    std::unique_ptr<base::Value> broken = read(R"({"a":1})");
    EXPECT_FALSE(engine.Validate(broken.get()));
    ASSERT_EQ(engine.errors().size(), 2u);
    EXPECT_EQ(engine.errors()[0].path, "a");
    EXPECT_EQ(engine.errors()[1].path, "b");
    std::unique_ptr<base::Value> good = read(R"({"a":"x","b":2})");
    // Reuses the engine that has just failed: errors left from that call would make a valid
    // instance look broken.
    EXPECT_TRUE(engine.Validate(good.get()));
    EXPECT_TRUE(engine.errors().empty());
}

TEST(JSONSchemaValidatorTest, TypesRegisteredUpFront)
{
    // The 5 is not a type description and must not stop the list from being registered.
    std::unique_ptr<base::Value> types = read(R"([{"id":"Name","type":"string"},5])");
    std::unique_ptr<base::Value> schema = read(R"({"$ref":"Name"})");
    JSONSchemaValidator engine(static_cast<base::DictionaryValue*>(schema.get()),
                               static_cast<base::ListValue*>(types.get()));
    std::unique_ptr<base::Value> text = read("\"x\"");
    std::unique_ptr<base::Value> number = read("1");
    EXPECT_TRUE(engine.Validate(text.get()));
    EXPECT_FALSE(engine.Validate(number.get()));
}

TEST(JSONSchemaValidatorTest, HelpersFormatAndClassify)
{
    // Stars are filled from left to right, one argument each; in a text without a star the
    // argument is dropped.
    EXPECT_EQ(JSONSchemaValidator::FormatErrorMessage("Expected '*' but got '*'.", "a", "b"),
              "Expected 'a' but got 'b'.");
    EXPECT_EQ(JSONSchemaValidator::FormatErrorMessage("no star", "a"), "no star");
    // 2^53 is itself still an integer; twice that is a number.
    base::FundamentalValue big(9007199254740992.0);
    EXPECT_EQ(JSONSchemaValidator::GetJSONSchemaType(&big), "integer");
    base::FundamentalValue bigger(18014398509481984.0);
    EXPECT_EQ(JSONSchemaValidator::GetJSONSchemaType(&bigger), "number");
}

TEST(JSONSchemaValidatorTest, ExplodingReferencesStopWithAnError)
{
    // Each type tries the one below twice: 2^40 visits without a bound.
    std::string types = R"([{"id":"t0","type":"string"})";
    // Builds t1 to t40, each with two choices that both refer to its predecessor, so t1 tries t0
    // twice, t2 four times, and so on.
    for (int i = 1; i <= 40; ++i)
        types += ",{\"id\":\"t" + std::to_string(i) + "\",\"choices\":[{\"$ref\":\"t" + std::to_string(i - 1) +
                 "\"},{\"$ref\":\"t" + std::to_string(i - 1) + "\"}]}";
    types += "]";
    std::unique_ptr<base::Value> typeList = read(types);
    std::unique_ptr<base::Value> schema = read(R"({"$ref":"t40"})");
    JSONSchemaValidator engine(static_cast<base::DictionaryValue*>(schema.get()),
                               static_cast<base::ListValue*>(typeList.get()));
    // A number does not fit t0, so no branch ends the search early. The engine has to give up
    // after a bounded amount of work, with kSchemaTooComplex as its last error.
    std::unique_ptr<base::Value> number = read("1");
    EXPECT_FALSE(engine.Validate(number.get()));
    ASSERT_FALSE(engine.errors().empty());
    EXPECT_EQ(engine.errors().back().message, JSONSchemaValidator::kSchemaTooComplex);
    // The same engine runs again after giving up, so its bound must start anew for each call. The
    // string passes down the first choices alone, 41 references deep.
    std::unique_ptr<base::Value> text = read("\"x\"");
    EXPECT_TRUE(engine.Validate(text.get())) << "the first choice fits at once";
}

} // namespace
