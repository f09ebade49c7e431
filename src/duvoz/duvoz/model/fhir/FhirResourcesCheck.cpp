// Holding a received document to the shapes the readers take it in, before
// anything of it is merged into a stored record: the readers themselves read
// a value of the wrong type as empty, and the merge would set the stored
// value to that.
#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include <rapidjson/error/en.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace fhir {

namespace {

// Where a value lies in the document, as a chain up to the root; spelled
// out only for the reason of a refusal.
struct Place
{
    const Place* parent = nullptr;
    std::string_view key; // a member's key; empty for an array's item
    rapidjson::SizeType index = 0;
};

// Keys come from the sender: a reason shows at most this much of one.
constexpr std::size_t shownKeyLength = 48;

std::string spelled(const Place& place)
{
    if (!place.parent)
        return std::string(place.key);
    std::string text = spelled(*place.parent);
    if (place.key.empty())
        return text + "[" + std::to_string(place.index) + "]";
    std::size_t length = std::min(place.key.size(), shownKeyLength);
    // Not in the middle of a character.
    while (length < place.key.size() && length > 0 && (place.key[length] & 0xC0) == 0x80)
        --length;
    return text + "." + std::string(place.key.substr(0, length)) + (length < place.key.size() ? "..." : "");
}

std::string_view keyOf(const rapidjson::Value& name)
{
    return std::string_view(name.GetString(), name.GetStringLength());
}

const char* typeOf(const rapidjson::Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kNullType:
        return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return "a boolean";
    case rapidjson::kObjectType:
        return "an object";
    case rapidjson::kArrayType:
        return "an array";
    case rapidjson::kStringType:
        return "a text";
    case rapidjson::kNumberType:
        return "a number";
    }
    return "a value";
}

std::string typesOf(unsigned types)
{
    static const std::pair<unsigned, const char*> names[] = {
        {Shape::Text, "a text"},      {Shape::Boolean, "a boolean"}, {Shape::Number, "a number"},
        {Shape::Object, "an object"}, {Shape::Array, "an array"},    {Shape::Resource, "a resource"},
    };
    std::string text;
    for (const auto& [type, name] : names)
        if (types & type)
            text += (text.empty() ? "" : " or ") + std::string(name);
    return text;
}

bool hasType(const rapidjson::Value& value, unsigned types)
{
    switch (value.GetType()) {
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return types & Shape::Boolean;
    case rapidjson::kObjectType:
        return types & (Shape::Object | Shape::Resource);
    case rapidjson::kArrayType:
        return types & Shape::Array;
    case rapidjson::kStringType:
        return types & Shape::Text;
    case rapidjson::kNumberType:
        return types & Shape::Number;
    default:
        return false; // null is no value of any member
    }
}

// Every object of the value, listed member or not, holds each key once,
// and nothing is nested deeper than maxNestingDepth.
bool keysOnce(const rapidjson::Value& value, const Place& place, int depth, std::string* reason)
{
    if (!value.IsObject() && !value.IsArray())
        return true;
    if (depth >= maxNestingDepth) {
        *reason = "nested deeper than " + std::to_string(maxNestingDepth) + " levels at " + spelled(place);
        return false;
    }
    if (value.IsArray()) {
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
            if (!keysOnce(value[i], Place{&place, {}, i}, depth + 1, reason))
                return false;
        return true;
    }
    std::set<std::string_view> keys;
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
        const Place inner{&place, keyOf(member->name)};
        if (!keys.insert(inner.key).second) {
            *reason = spelled(inner) + " is there twice";
            return false;
        }
        if (!keysOnce(member->value, inner, depth + 1, reason))
            return false;
    }
    return true;
}

bool resourceFits(const rapidjson::Value& resource, const Place& place, std::string* reason);

bool fits(const rapidjson::Value& value, const Shape& shape, const Place& place, std::string* reason)
{
    if (!hasType(value, shape.types)) {
        *reason = spelled(place) + " is " + typeOf(value) + ", not " + typesOf(shape.types);
        return false;
    }
    if (value.IsObject()) {
        if (shape.types & Shape::Resource)
            return resourceFits(value, place, reason);
        for (const Field& field : shape.members) {
            const auto member = value.FindMember(field.key.c_str());
            if (member != value.MemberEnd() &&
                !fits(member->value, field.shape, Place{&place, field.key}, reason))
                return false;
        }
    } else if (value.IsArray() && !shape.items.empty()) {
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
            if (!fits(value[i], shape.items.front(), Place{&place, {}, i}, reason))
                return false;
    }
    return true;
}

bool fieldsFit(const rapidjson::Value& resource, const std::vector<Field>& fields, const Place& place,
               std::string* reason)
{
    for (const Field& field : fields) {
        const auto member = resource.FindMember(field.key.c_str());
        if (member != resource.MemberEnd() &&
            !fits(member->value, field.shape, Place{&place, field.key}, reason))
            return false;
    }
    return true;
}

// A resource of a type the readers take is held to its members' shapes; one
// of another type only to what names it.
bool resourceFits(const rapidjson::Value& resource, const Place& place, std::string* reason)
{
    const auto typeMember = resource.FindMember("resourceType");
    if (typeMember == resource.MemberEnd() || !typeMember->value.IsString()) {
        *reason = spelled(place) + " is no resource: its \"resourceType\" is no text";
        return false;
    }
    const std::string type(keyOf(typeMember->value));
    const std::vector<ReadMembers>& all = membersRead();
    const auto read = std::find_if(
        all.begin(), all.end(), [&type](const ReadMembers& members) { return members.resourceType == type; });
    if (read == all.end()) {
        Shape text;
        text.types = Shape::Text;
        static const std::vector<Field> names = {{"id", text}};
        return fieldsFit(resource, names, place, reason);
    }
    if (!fieldsFit(resource, read->frame, place, reason))
        return false;
    for (const ReadMember& member : read->members)
        if (!fieldsFit(resource, member.forms, place, reason))
            return false;
    // A form of a choice that no reader takes would carry the member without
    // a value: the stored one would be set to nothing.
    for (auto key = resource.MemberBegin(); key != resource.MemberEnd(); ++key) {
        const std::string name(keyOf(key->name));
        const std::string member = memberOfKey(type, name);
        for (const ReadMember& listed : read->members) {
            if (listed.name != member)
                continue;
            if (std::none_of(listed.forms.begin(), listed.forms.end(),
                             [&name](const Field& form) { return form.key == name; })) {
                *reason =
                    spelled(Place{&place, keyOf(key->name)}) + " is no form of " + member + " that is read";
                return false;
            }
        }
    }
    return true;
}

} // namespace

std::unique_ptr<rapidjson::Document> parseDocument(const std::string& text, std::string* error)
{
    if (text.size() > maxRecordBytes) {
        if (error)
            *error = "the text holds " + std::to_string(text.size()) + " bytes, more than the " +
                     std::to_string(maxRecordBytes) + " of a clinical record";
        return nullptr;
    }
    auto document = std::make_unique<rapidjson::Document>();
    // Iterative: deep nesting cannot exhaust the stack. The text is read to
    // its end, so a NUL inside it is an error rather than its end.
    document->Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(),
                                                                                            text.size());
    if (!document->HasParseError())
        return document;
    if (error)
        *error = std::string("no JSON: ") + rapidjson::GetParseError_En(document->GetParseError()) +
                 " (at byte " + std::to_string(document->GetErrorOffset()) + ")";
    return nullptr;
}

std::string ambiguityOf(const rapidjson::Value& value)
{
    std::string reason;
    keysOnce(value, Place{nullptr, "the document"}, 0, &reason);
    return reason;
}

std::string refusalOf(const rapidjson::Value& resource)
{
    Place root{nullptr, "the document"};
    if (resource.IsObject()) {
        const auto type = resource.FindMember("resourceType");
        if (type != resource.MemberEnd() && type->value.IsString())
            root.key = keyOf(type->value).substr(0, shownKeyLength);
    }
    std::string reason;
    if (!keysOnce(resource, root, 0, &reason))
        return reason;
    if (!resource.IsObject())
        return std::string("the document is ") + typeOf(resource) + ", not a resource";
    if (!resourceFits(resource, root, &reason))
        return reason;
    return std::string();
}

} // namespace fhir
