#include "FuzzTargets.h"

#include "duvoz/duvoz/util/JsonParsingException.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include <memory>
#include <string>

namespace kivo::fuzz {

namespace {

namespace helper = rapidjson::helper;

bool parses(const std::string& text)
{
    const std::unique_ptr<rapidjson::Document> document(helper::stringToDocument(text.c_str()));
    return !document->HasParseError();
}

// What the FHIR records do with a resource: path reads, selector searches in
// arrays of objects, and writing what they read into a new object.
void readResource(const rapidjson::Value& resource, const std::string& path)
{
    std::string line;
    for (const char* fixed :
         {"name/0/given/0", "type/coding/0/code", "period/start", "photo/data", "", "/", "0/"})
        helper::appendNotEmpty(&line, helper::getOptString(resource, fixed), ", ");
    const std::string value = helper::getOptString(resource, path.c_str());
    const bool blank = value.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
    helper::appendNotEmpty(&line, value, ", ");
    require(blank || (line.size() >= value.size() &&
                      line.compare(line.size() - value.size(), value.size(), value) == 0),
            "a part was not appended");

    helper::optArray(resource, path.c_str());
    helper::findObjectInObjectArrayWhereSelector(resource, "identifier", "system", value.c_str());
    const std::string identifier = helper::optStringInObjectArrayWhereSelector(
        resource, "value", "identifier", "system", "urn:oid:1.2.3");
    const std::string phone = helper::optStringInObjectArrayWhereSelectors(
        resource, "value", "telecom", {{"system", "phone"}, {"use", "home"}, {path, value}});
    try {
        helper::getString(resource, path.c_str());
    } catch (const JsonParsingException&) {
        // A missing or mistyped member: the one exception getString throws.
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    helper::writeNotEmpty(writer, "value", value);
    helper::writeNotEmpty(writer, "line", line);
    helper::writeNotZero(writer, "length", static_cast<unsigned>(value.size()));
    helper::writeNotZero(writer, "digits", helper::isDigits(identifier) ? -1 : 0);
    helper::writeKivoError(writer, static_cast<int>(phone.size()), phone);
    writer.EndObject();
    require(writer.IsComplete() && parses(buffer.GetString()), "what was written does not read");
}

} // namespace

int rapidJsonAccess(const uint8_t* data, size_t size)
{
    // The first line is a path to read, the rest a document.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string path = lineEnd == std::string::npos ? std::string() : input.substr(0, lineEnd);
    const std::string json = lineEnd == std::string::npos ? input : input.substr(lineEnd + 1);

    // The helpers take NUL-terminated text, as rapidjson does.
    const std::unique_ptr<rapidjson::Document> document(helper::stringToDocument(json.c_str()));
    const std::string pretty = helper::prettify(json.c_str());
    if (!pretty.empty()) {
        require(!document->HasParseError(), "prettify took text the reader refused");
        // What it writes it reads. (Not necessarily as the same text:
        // rapidjson's reader may miss a long number by a unit or two in the
        // last place, so the digits can change from round to round.)
        require(!helper::prettify(pretty.c_str()).empty(), "pretty text does not prettify again");
    }
    if (!document->HasParseError())
        readResource(*document, path);
    return 0;
}

} // namespace kivo::fuzz
