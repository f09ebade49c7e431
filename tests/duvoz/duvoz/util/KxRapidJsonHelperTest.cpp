/*
 * Fixes the contract of the RapidJSON helpers: tolerant lookups that answer with an empty string
 * or a null pointer, a strict getString that throws, conditional writers, and the parsing entry
 * points. Lookup tests build their input with the local parse(), while later ones go through
 * stringToDocument and fileToDocument, whose results the caller owns. Failure takes different
 * forms, and the tests keep them apart: prettify gives empty text, stringToDocument gives a
 * document with a parse error, and fileToDocument gives null when there is no file.
 */
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"
#include "duvoz/duvoz/util/JsonParsingException.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>

namespace helper = rapidjson::helper;

namespace {

rapidjson::Document parse(const char* json)
{
    rapidjson::Document document;
    document.Parse(json);
    // A fatal assertion is allowed only in functions returning void, so a bad literal is reported
    // here and the document is returned all the same.
    EXPECT_FALSE(document.HasParseError()) << json;
    return document;
}

TEST(KxRapidJsonHelper, GetOptStringFollowsPathsTolerantly)
{
    const rapidjson::Document name =
        parse(R"({"name":[{"given":["Ann","Lee"],"n":5}],"a":"b","e":{"":"empty"}})");
    // Each step is a member name in an object or an index in an array: "name/0/given/1" goes to
    // the member, its first element, that element's "given" and then "Lee". For "a/anything" the
    // string "b" is reached with one step left and is returned; "a/any/thing" leaves two steps and
    // gives nothing. The 23-digit index must not wrap round to a valid one.
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {
        {"name/0/given/1", "Lee"},
        {"name/0/given/0", "Ann"},
        {"name//given/0", "Ann"}, // an empty index is the first element
        {"name/0/given/", "Ann"},
        {"name/1/given/0", ""}, // index past the end
        {"name/x", ""},         // not an index
        {"name/0/given/-1", ""},
        {"name/0/given/99999999999999999999999", ""},
        {"name/0/n", ""}, // numbers are not converted
        {"a", "b"},
        {"a/anything", "b"}, // a plain value ends the path
        {"a/any/thing", ""}, // ...only at its last step
        {"missing", ""},
        {"e/", "empty"}, // an empty member name
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helper::getOptString(name, c.path), c.expected) << c.path;

    EXPECT_EQ(helper::getOptString(parse(R"({"a":5})"), "a"), "");
    // The same rule applies at the root: the document is itself a string and "x" is the single
    // step left over.
    EXPECT_EQ(helper::getOptString(parse(R"("top")"), "x"), "top");
    EXPECT_EQ(helper::getOptString(name, nullptr), "");
}

TEST(KxRapidJsonHelper, SelectorsFindTheFirstMatchingElement)
{
    // Two elements share "s2" so that the order of the search shows, and "notArray" would match if
    // an object were accepted in place of an array.
    const rapidjson::Document patient = parse(
        R"({"identifier":[{"system":"s1","value":"one"},{"system":"s2","value":"two"},)"
        R"({"system":"s2","value":"three"}],)"
        R"("telecom":[{"system":"phone","use":"work","value":"1"},{"system":"phone","use":"home","value":"2"}],)"
        R"("notArray":{"system":"s1"}})");

    EXPECT_EQ(helper::optStringInObjectArrayWhereSelector(patient, "value", "identifier", "system", "s2"),
              "two");
    EXPECT_EQ(helper::optStringInObjectArrayWhereSelector(patient, "value", "identifier", "system", "s3"),
              "");
    EXPECT_EQ(helper::optStringInObjectArrayWhereSelector(patient, "value", "notArray", "system", "s1"), "");
    EXPECT_EQ(helper::optStringInObjectArrayWhereSelector(patient, "value", "missing", "system", "s1"), "");
    // "s" is only the beginning of the stored systems, so a match needs the whole string.
    EXPECT_EQ(helper::optStringInObjectArrayWhereSelector(patient, "value", "identifier", "system", "s"), "");

    const rapidjson::Value* found =
        helper::findObjectInObjectArrayWhereSelector(patient, "identifier", "value", "three");
    // The pointer is dereferenced next, so a miss has to end the test.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(helper::getOptString(*found, "system"), "s2");

    using Selectors = std::vector<helper::SelectorDescriptor>;
    // An element must satisfy both selectors: the first is a phone but for work, so the second one
    // answers.
    EXPECT_EQ(helper::optStringInObjectArrayWhereSelectors(patient, "value", "telecom",
                                                           Selectors{{"system", "phone"}, {"use", "home"}}),
              "2");
    // With no selectors nothing is ruled out and the first element is taken.
    EXPECT_EQ(helper::optStringInObjectArrayWhereSelectors(patient, "value", "telecom", Selectors{}), "1");
    EXPECT_EQ(helper::optStringInObjectArrayWhereSelectors(patient, "value", "telecom",
                                                           Selectors{{"system", "phone"}, {"use", "mobile"}}),
              "");

    EXPECT_NE(helper::optArray(patient, "identifier"), nullptr);
    EXPECT_EQ(helper::optArray(patient, "notArray"), nullptr);
    EXPECT_EQ(helper::optArray(patient["identifier"], "x"), nullptr); // not an object: no assertion
}

TEST(KxRapidJsonHelper, GetStringThrowsWithTheKeyInTheMessage)
{
    const rapidjson::Document document = parse(R"({"id":7,"name":"Ann"})");
    EXPECT_EQ(helper::getString(document, "name"), "Ann");
    const struct
    {
        const char* key;
        const char* message;
    } cases[] = {
        {"id", "The value of key 'id' is not string type"},
        {"missing", "Cannot find key 'missing'"},
    };
    for (const auto& c : cases) {
        try {
            helper::getString(document, c.key);
            // Reached only when getString returns; without it, a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << c.key;
        } catch (const JsonParsingException& e) {
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(KxRapidJsonHelper, TextHelpers)
{
    // Empty text needs its own check, since a loop looking for a non-digit finds none in it.
    EXPECT_FALSE(helper::isDigits(""));
    EXPECT_TRUE(helper::isDigits("0123"));
    EXPECT_FALSE(helper::isDigits("12a"));

    std::string line = "Room 5";
    // Text made only of white space counts as empty, so neither it nor the separator is added. The
    // returned pointer is the one passed in.
    EXPECT_EQ(helper::appendNotEmpty(&line, " \t\n\v\f\r", ", "), &line);
    EXPECT_EQ(line, "Room 5");
    helper::appendNotEmpty(&line, "", ", ");
    EXPECT_EQ(line, "Room 5");
    helper::appendNotEmpty(&line, "Bed 2", ", ");
    EXPECT_EQ(line, "Room 5, Bed 2");
    // The separator goes between two pieces, never in front of the first.
    std::string empty;
    helper::appendNotEmpty(&empty, "Bed 2", ", ");
    EXPECT_EQ(empty, "Bed 2");
}

TEST(KxRapidJsonHelper, ConditionalWritesAndTheErrorObject)
{
    // The helpers write a key and its value, so they must run between StartObject and EndObject.
    // Their result tells whether a member was written, and skipped ones leave no trace in the
    // text.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    EXPECT_FALSE(helper::writeNotEmpty(writer, "empty", ""));
    EXPECT_TRUE(helper::writeNotEmpty(writer, "s", std::string("a\0b", 3)));
    EXPECT_FALSE(helper::writeNotZero(writer, "zero", 0));
    EXPECT_FALSE(helper::writeNotZero(writer, "zeroU", 0u));
    EXPECT_TRUE(helper::writeNotZero(writer, "neg", -3));
    // This exceeds the range of int; narrowed to 32 signed bits it would come out as -294967296.
    EXPECT_TRUE(helper::writeNotZero(writer, "big", 4000000000u));
    // The message is 14 bytes long with a NUL at index 7. The error text ends there, whereas the
    // member "s" above keeps its NUL as an escape.
    helper::writeKivoError(writer, 42, std::string("bad \"x\"\0hidden", 14));
    writer.EndObject();
    EXPECT_STREQ(
        buffer.GetString(),
        R"({"s":"a\u0000b","neg":-3,"big":4000000000,"Error":{"error_msg":"bad \"x\"","error_code":42}})");
}

TEST(KxRapidJsonHelper, PrettifyIndentsByFourOrGivesEmpty)
{
    EXPECT_EQ(helper::prettify(R"({"a":[1,2]})"), "{\n    \"a\": [\n        1,\n        2\n    ]\n}");
    // Covers missing input, text after a complete value, unfinished input, a trailing comma and
    // bytes that are not UTF-8: a stray 0xff, a cut sequence, an encoded surrogate, and a broken
    // member name.
    const char* rejected[] = {"",     "  ",       R"({"a":1} x)",       R"({"a":)",    "\"\xff\"",
                              "[1,]", "[\"a\xef", "[\"\xed\xa0\x80\"]", "{\"\xc3\":1}"};
    for (const char* json : rejected)
        EXPECT_EQ(helper::prettify(json), "") << json;
    EXPECT_EQ(helper::prettify(nullptr), "");
    EXPECT_EQ(helper::prettify(" [] \n"), "[]");

    // Escapes stand for characters: a pair of surrogates for one beyond the
    // first plane, a lone surrogate for none, which UTF-8 cannot carry.
    EXPECT_EQ(helper::prettify(R"(["\ud83d\ude00"])"), "[\n    \"\xf0\x9f\x98\x80\"\n]");
    // The surrogate is in turn a low one alone, a high one at the end of the string, a high one
    // before a plain letter, and one in a member name.
    for (const char* json : {R"(["\ude00"])", R"(["\ud83d"])", R"(["\ud83dx"])", R"({"\udbff":1})"})
        EXPECT_EQ(helper::prettify(json), "") << json;
}

TEST(KxRapidJsonHelper, ZeroWithAnExponentReadsAsZero)
{
    // Scaling zero by a power of ten leaves zero, however large the exponent. The last input may
    // give negative zero, which compares equal to 0.0.
    for (const char* json : {"[0e85]", "[0e308]", "[0.0e-324]", "[-0e5]"}) {
        SCOPED_TRACE(json);
        const std::unique_ptr<rapidjson::Document> document(helper::stringToDocument(json));
        // Must hold before indexing, since RapidJSON asserts that the value is an array.
        ASSERT_FALSE(document->HasParseError());
        EXPECT_EQ((*document)[0].GetDouble(), 0.0);
    }
}

TEST(KxRapidJsonHelper, DeeplyNestedInputDoesNotExhaustTheStack)
{
    // Far deeper than a recursive parser's stack allows.
    const std::string open(500000, '[');
    EXPECT_EQ(helper::prettify(open.c_str()), "");
    // Unlike the unclosed text above, this is well-formed, so only its depth can be the reason for
    // the empty result.
    const std::string balanced = open + std::string(500000, ']');
    EXPECT_EQ(helper::prettify(balanced.c_str()), "");
    // 512 levels are the most prettify accepts. Only the first seven characters are compared: a
    // bracket, a line break, four spaces and the next bracket.
    const std::string deepest = std::string(512, '[') + std::string(512, ']');
    EXPECT_EQ(helper::prettify(deepest.c_str()).substr(0, 7), "[\n    [");
    // One more pair makes 513 levels.
    const std::string tooDeep = "[" + deepest + "]";
    EXPECT_EQ(helper::prettify(tooDeep.c_str()), "");
    // The limit belongs to prettify: stringToDocument takes the same 500000 levels without an
    // error.
    std::unique_ptr<rapidjson::Document> document(helper::stringToDocument(balanced.c_str()));
    EXPECT_FALSE(document->HasParseError());
    EXPECT_TRUE(document->IsArray());
}

TEST(KxRapidJsonHelper, DocumentsFromTextAndFiles)
{
    std::unique_ptr<rapidjson::Document> good(helper::stringToDocument(R"({"a":"b"})"));
    ASSERT_FALSE(good->HasParseError());
    EXPECT_EQ(helper::getOptString(*good, "a"), "b");
    // Broken or null text still yields a document, so callers have to ask HasParseError instead of
    // testing the pointer.
    std::unique_ptr<rapidjson::Document> bad(helper::stringToDocument("{"));
    EXPECT_TRUE(bad->HasParseError());
    std::unique_ptr<rapidjson::Document> null(helper::stringToDocument(nullptr));
    EXPECT_TRUE(null->HasParseError());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("resource.json").toStdString();
    // No file has been written yet. This null result differs from the file with broken JSON at the
    // end, which gives a document carrying the error.
    EXPECT_EQ(helper::fileToDocument(path.c_str()), nullptr);

    // Larger than the read buffer, so the stream refills.
    std::string json = R"({"pad":")" + std::string(200000, 'x') + R"(","name":[{"given":["Ann"]}]})";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path, std::ios::binary) << json;
    std::unique_ptr<rapidjson::Document> fromFile(helper::fileToDocument(path.c_str()));
    ASSERT_NE(fromFile, nullptr);
    ASSERT_FALSE(fromFile->HasParseError());
    // "name" comes after 200000 bytes of padding, so finding it shows that parsing went on
    // correctly across refills.
    EXPECT_EQ(helper::getOptString(*fromFile, "name/0/given/0"), "Ann");

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"a\":";
    std::unique_ptr<rapidjson::Document> broken(helper::fileToDocument(path.c_str()));
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(broken->HasParseError());
}

} // namespace
