#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <utility>
#include <vector>

// Tolerant reading of FHIR resources and similar outside JSON: a missing or
// mistyped member gives an empty text or null, never an assertion. Paths are
// member names and array indexes separated by "/", such as "name/0/given/0".
namespace rapidjson::helper {

// key: a path as getOptString takes it; value: the text it must give.
struct SelectorDescriptor
{
    std::string key;
    std::string value;
};

// The member `name` of `object` when it exists and is an array; else null
// (also when `object` is not an object).
const rapidjson::Value* optArray(const rapidjson::Value& object, const char* name);

// The string at the path, or empty when a step is missing or the value found
// is not a string (numbers are not converted). When the last step meets a
// value that is neither object nor array, that value itself is taken, so
// "a/anything" on {"a":"b"} gives b.
std::string getOptString(const rapidjson::Value& value, const char* path);

// The string member `key`; throws JsonParsingException when it is missing or
// not a string.
std::string getString(const rapidjson::Value& object, const char* key);

// The first element of the array member for which every selector's path gives
// exactly the selector's value (with no selectors, the first element).
const rapidjson::Value* findObjectInObjectArrayWhereSelector(const rapidjson::Value& object,
                                                             const char* arrayName, const char* selectorKey,
                                                             const char* selectorValue);
std::string optStringInObjectArrayWhereSelector(const rapidjson::Value& object, const char* key,
                                                const char* arrayName, const char* selectorKey,
                                                const char* selectorValue);
std::string optStringInObjectArrayWhereSelectors(const rapidjson::Value& object, const char* key,
                                                 const char* arrayName,
                                                 const std::vector<SelectorDescriptor>& selectors);

// Not empty and only decimal digits.
bool isDigits(const std::string& text);

// Appends `part`, preceded by `separator` when `text` already holds something;
// a part that is empty or only white space is skipped. Returns `text`.
std::string* appendNotEmpty(std::string* text, const std::string& part, const std::string& separator);

// Conditional members, written into an open object; each returns whether it wrote.
bool writeNotEmpty(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key,
                   const std::string& value);
bool writeNotZero(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key, unsigned value);
bool writeNotZero(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key, int value);

// kxlib's error object: "Error":{"error_msg":...,"error_code":...}.
void writeKivoError(rapidjson::Writer<rapidjson::StringBuffer>& writer, int code, const char* message);
void writeKivoError(rapidjson::Writer<rapidjson::StringBuffer>& writer, int code, const std::string& message);

// The JSON indented by four spaces per level; empty for empty, invalid or
// trailing text, for strings that are no UTF-8 (what escapes stand for
// included: a lone surrogate is none), and for nesting deeper than 512 levels.
std::string prettify(const char* json);

// New documents the caller owns. A parse error is recorded in the document;
// fileToDocument gives null only when the file cannot be opened. Parsing keeps
// its own stack, so deeply nested input cannot overflow the thread's stack.
rapidjson::Document* fileToDocument(const char* path);
rapidjson::Document* stringToDocument(const char* json);

} // namespace rapidjson::helper
