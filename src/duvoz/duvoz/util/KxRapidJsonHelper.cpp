#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include "duvoz/duvoz/util/JsonParsingException.h"

#include <rapidjson/filereadstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace rapidjson::helper {

namespace {

// Iterative parsing keeps the nesting on the heap instead of the call stack.
// Not kParseFullPrecisionFlag: rapidjson 1.1.0 reads a zero with an exponent
// ("0e85") as an arbitrary number in that mode. The default mode may miss the
// nearest double of a long number by one unit in the last place.
constexpr unsigned parseFlags = rapidjson::kParseIterativeFlag;

bool isDigits(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return length > 0;
}

// One path step into an object or array; null when it leads nowhere.
const rapidjson::Value* step(const rapidjson::Value& current, const char* segment, std::size_t length)
{
    if (current.IsObject()) {
        const rapidjson::Value name(rapidjson::StringRef(segment, static_cast<rapidjson::SizeType>(length)));
        const auto member = current.FindMember(name);
        return member == current.MemberEnd() ? nullptr : &member->value;
    }
    // An empty segment stands for the first element.
    if (length > 0 && !isDigits(segment, length))
        return nullptr;
    unsigned long long index = 0;
    for (std::size_t i = 0; i < length; ++i) {
        index = index * 10 + static_cast<unsigned>(segment[i] - '0');
        if (index >= current.Size())
            return nullptr;
    }
    return index < current.Size() ? &current[static_cast<rapidjson::SizeType>(index)] : nullptr;
}

// Pretty output grows with the square of the nesting (every line is indented
// by its depth), so a small hostile text would ask for gigabytes. Real
// documents nest a few levels; deeper ones are refused like invalid JSON.
constexpr unsigned maxPrettyDepth = 512;

// Whether the decoded bytes of a string are UTF-8 (surrogates are not). Bytes
// outside strings are the reader's to refuse; inside them this one test covers
// raw bytes and what escapes stand for alike: an escaped lone surrogate
// ("\udc00") decodes to bytes that are no UTF-8. rapidjson's own validation
// (kParseValidateEncodingFlag) is not used: on a sequence cut short by the end
// of the text it reads past the terminating NUL.
bool isUtf8(const char* text, rapidjson::SizeType length)
{
    struct Discard
    {
        void Put(char) {}
    } output;
    rapidjson::MemoryStream input(text, length);
    while (input.Tell() < length) {
        if (!rapidjson::UTF8<>::Validate(input, output))
            return false;
    }
    return true;
}

// Hands the reader's events on, refusing nesting deeper than maxPrettyDepth
// and strings that are no UTF-8.
template <typename Handler> class GuardedHandler
{
public:
    explicit GuardedHandler(Handler& handler) : m_handler(handler) {}

    bool Null() { return m_handler.Null(); }
    bool Bool(bool b) { return m_handler.Bool(b); }
    bool Int(int i) { return m_handler.Int(i); }
    bool Uint(unsigned u) { return m_handler.Uint(u); }
    bool Int64(int64_t i) { return m_handler.Int64(i); }
    bool Uint64(uint64_t u) { return m_handler.Uint64(u); }
    bool Double(double d) { return m_handler.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_handler.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return isUtf8(text, length) && m_handler.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy)
    {
        return isUtf8(text, length) && m_handler.Key(text, length, copy);
    }
    bool StartObject() { return enter() && m_handler.StartObject(); }
    bool EndObject(rapidjson::SizeType count)
    {
        --m_depth;
        return m_handler.EndObject(count);
    }
    bool StartArray() { return enter() && m_handler.StartArray(); }
    bool EndArray(rapidjson::SizeType count)
    {
        --m_depth;
        return m_handler.EndArray(count);
    }

private:
    bool enter() { return ++m_depth <= maxPrettyDepth; }

    Handler& m_handler;
    unsigned m_depth = 0;
};

const rapidjson::Value* findWhere(const rapidjson::Value& object, const char* arrayName,
                                  const std::vector<SelectorDescriptor>& selectors)
{
    const rapidjson::Value* array = optArray(object, arrayName);
    if (!array)
        return nullptr;
    for (const rapidjson::Value& element : array->GetArray()) {
        bool matches = true;
        for (const SelectorDescriptor& selector : selectors) {
            if (getOptString(element, selector.key.c_str()) != selector.value) {
                matches = false;
                break;
            }
        }
        if (matches)
            return &element;
    }
    return nullptr;
}

} // namespace

const rapidjson::Value* optArray(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject() || !name)
        return nullptr;
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsArray())
        return nullptr;
    return &member->value;
}

std::string getOptString(const rapidjson::Value& value, const char* path)
{
    if (!path)
        return std::string();
    const rapidjson::Value* current = &value;
    const char* segment = path;
    for (;;) {
        const char* slash = std::strchr(segment, '/');
        const bool last = slash == nullptr;
        const std::size_t length = last ? std::strlen(segment) : static_cast<std::size_t>(slash - segment);
        if (current->IsObject() || current->IsArray()) {
            current = step(*current, segment, length);
            if (!current)
                return std::string();
        } else if (!last) {
            return std::string();
        }
        if (last)
            break;
        segment = slash + 1;
    }
    return current->IsString() ? std::string(current->GetString()) : std::string();
}

std::string getString(const rapidjson::Value& object, const char* key)
{
    const std::string name = key ? key : "";
    if (!object.IsObject())
        throw JsonParsingException("Cannot find key '" + name + "'");
    const auto member = object.FindMember(name.c_str());
    if (member == object.MemberEnd())
        throw JsonParsingException("Cannot find key '" + name + "'");
    if (!member->value.IsString())
        throw JsonParsingException("The value of key '" + name + "' is not string type");
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

const rapidjson::Value* findObjectInObjectArrayWhereSelector(const rapidjson::Value& object,
                                                             const char* arrayName, const char* selectorKey,
                                                             const char* selectorValue)
{
    return findWhere(object, arrayName,
                     {{selectorKey ? selectorKey : "", selectorValue ? selectorValue : ""}});
}

std::string optStringInObjectArrayWhereSelector(const rapidjson::Value& object, const char* key,
                                                const char* arrayName, const char* selectorKey,
                                                const char* selectorValue)
{
    const rapidjson::Value* element =
        findObjectInObjectArrayWhereSelector(object, arrayName, selectorKey, selectorValue);
    return element ? getOptString(*element, key) : std::string();
}

std::string optStringInObjectArrayWhereSelectors(const rapidjson::Value& object, const char* key,
                                                 const char* arrayName,
                                                 const std::vector<SelectorDescriptor>& selectors)
{
    const rapidjson::Value* element = findWhere(object, arrayName, selectors);
    return element ? getOptString(*element, key) : std::string();
}

bool isDigits(const std::string& text)
{
    return isDigits(text.data(), text.size());
}

std::string* appendNotEmpty(std::string* text, const std::string& part, const std::string& separator)
{
    if (!text || part.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
        return text;
    if (!text->empty())
        text->append(separator);
    text->append(part);
    return text;
}

bool writeNotEmpty(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key,
                   const std::string& value)
{
    if (value.empty())
        return false;
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    return true;
}

bool writeNotZero(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key, unsigned value)
{
    if (value == 0)
        return false;
    writer.Key(key);
    writer.Uint(value);
    return true;
}

bool writeNotZero(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key, int value)
{
    if (value == 0)
        return false;
    writer.Key(key);
    writer.Int(value);
    return true;
}

void writeKivoError(rapidjson::Writer<rapidjson::StringBuffer>& writer, int code, const char* message)
{
    writer.Key("Error");
    writer.StartObject();
    writer.Key("error_msg");
    writer.String(message ? message : "");
    writer.Key("error_code");
    writer.Int(code);
    writer.EndObject();
}

void writeKivoError(rapidjson::Writer<rapidjson::StringBuffer>& writer, int code, const std::string& message)
{
    writeKivoError(writer, code, message.c_str());
}

std::string prettify(const char* json)
{
    if (!json)
        return std::string();
    // Straight from the reader into the pretty writer: one pass, no document.
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(json);
    GuardedHandler<rapidjson::PrettyWriter<rapidjson::StringBuffer>> handler(writer);
    if (reader.Parse<parseFlags>(stream, handler).IsError())
        return std::string();
    return std::string(buffer.GetString(), buffer.GetSize());
}

rapidjson::Document* fileToDocument(const char* path)
{
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return nullptr;
    std::unique_ptr<char[]> readBuffer(new char[65536]);
    rapidjson::FileReadStream stream(file, readBuffer.get(), 65536);
    auto* document = new rapidjson::Document();
    document->ParseStream<parseFlags>(stream);
    std::fclose(file);
    return document;
}

rapidjson::Document* stringToDocument(const char* json)
{
    auto* document = new rapidjson::Document();
    document->Parse<parseFlags>(json ? json : "");
    return document;
}

} // namespace rapidjson::helper
