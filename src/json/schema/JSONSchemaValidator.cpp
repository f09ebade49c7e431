/*
 * Checks a value tree against a schema, itself a value tree, and collects errors that each carry a
 * path and a message. The public Validate clears the last run's state and starts the recursive
 * one, which deals with a reference, choices or an enum first, and otherwise checks the type and
 * hands over to the method for it. The methods for objects and arrays call the recursive Validate
 * again for members and items. Success is judged by m_errors not having grown, so a failing check
 * has to add an error. The validator keeps bare pointers into the schema trees, which must outlive
 * it.
 */
#include "json/schema/JSONSchemaValidator.h"

#include "json/base/DictionaryValue.h"
#include "json/base/ListValue.h"
#include "json/base/StringFunctions.h"
#include "json/base/StringNumberConversions.h"
#include "json/base/StringValue.h"

#include <cmath>
#include <cstdint>

// Each * is a place for FormatErrorMessage to fill, from left to right, so a text needs as many of
// them as its caller passes values.
const char* const JSONSchemaValidator::kUnknownTypeReference = "Unknown schema reference: *.";
const char* const JSONSchemaValidator::kInvalidChoice = "Value does not match any valid type choices.";
const char* const JSONSchemaValidator::kInvalidEnum = "Value does not match any valid enum choices.";
const char* const JSONSchemaValidator::kObjectPropertyIsRequired = "Property is required.";
const char* const JSONSchemaValidator::kUnexpectedProperty = "Unexpected property.";
const char* const JSONSchemaValidator::kArrayMinItems = "Array must have at least * items.";
const char* const JSONSchemaValidator::kArrayMaxItems = "Array must not have more than * items.";
const char* const JSONSchemaValidator::kArrayItemRequired = "Item is required.";
const char* const JSONSchemaValidator::kStringMinLength = "String must be at least * characters long.";
const char* const JSONSchemaValidator::kStringMaxLength = "String must not be more than * characters long.";
const char* const JSONSchemaValidator::kStringPattern = "String must match the pattern: *";
const char* const JSONSchemaValidator::kNumberMinimum = "Value must not be less than *.";
const char* const JSONSchemaValidator::kNumberMaximum = "Value must not be greater than *.";
const char* const JSONSchemaValidator::kInvalidType = "Expected '*' but got '*'.";
const char* const JSONSchemaValidator::kNullValue = "Value must not be null";
const char* const JSONSchemaValidator::kReferenceLoop = "Schema reference loop: *.";
const char* const JSONSchemaValidator::kSchemaTooComplex = "Schema too complex to check.";

namespace {

// A sub-schema that is not an object constrains nothing it could express; it
// is read as the empty schema, which rejects every value with a type error and
// so makes the broken schema visible.
const base::DictionaryValue* emptySchema()
{
    // Static, because the pointer may be kept in m_typeMap beyond the call.
    static const base::DictionaryValue empty;
    return &empty;
}

// Never returns null, so callers can use a sub-schema at once even if the value is missing or is,
// say, a number.
const base::DictionaryValue* asSchema(const base::Value* value)
{
    if (value && value->IsType(base::Value::TypeDictionary))
        return static_cast<const base::DictionaryValue*>(value);
    return emptySchema();
}

// The root has an empty path. Going from member list to its item 0 and that item's member name
// gives list, list.0 and list.0.name.
std::string memberPath(const std::string& path, const std::string& member)
{
    return path.empty() ? member : path + "." + member;
}

// A limit from the schema; negative limits mean nothing and are ignored.
bool readLimit(const base::DictionaryValue* schema, const char* key, int* limit)
{
    // A limit of -1 counts like a missing one. The variable may have been overwritten even when
    // the result is false, so callers use it only after true.
    return schema->GetIntegerWithoutPathExpansion(key, limit) && *limit >= 0;
}

bool readNumber(const base::DictionaryValue* schema, const char* key, double* number)
{
    return schema->GetDoubleWithoutPathExpansion(key, number);
}

} // namespace

JSONSchemaValidator::JSONSchemaValidator(const base::DictionaryValue* schema) : m_schemaRoot(schema) {}

JSONSchemaValidator::JSONSchemaValidator(const base::DictionaryValue* schema, const base::ListValue* types)
    : m_schemaRoot(schema)
{
    if (!types)
        return;
    // Makes the listed types known before the first reference is followed. If an id occurs twice,
    // the later entry wins here, unlike with ids met during a check.
    for (const auto& entry : *types) {
        const base::DictionaryValue* type = asSchema(entry.get());
        std::string id;
        type->GetStringWithoutPathExpansion("id", &id);
        m_typeMap[id] = type;
    }
}

// The instance must not be null, since its type is read through the pointer.
bool JSONSchemaValidator::Validate(const base::Value* instance)
{
    // m_typeMap is left alone: the types given at construction, and ids met in earlier runs, stay
    // known.
    m_errors.clear();
    m_activeReferences.clear();
    m_steps = 0;
    m_tooComplex = false;
    Validate(instance, m_schemaRoot ? m_schemaRoot : emptySchema(), std::string(), false);
    // A choice that failed drops its errors; the reason must still be told.
    if (m_tooComplex && (m_errors.empty() || m_errors.back().message != kSchemaTooComplex))
        m_errors.emplace_back(std::string(), kSchemaTooComplex);
    return m_errors.empty();
}

std::string JSONSchemaValidator::GetJSONSchemaType(const base::Value* value)
{
    switch (value->valueType()) {
    case base::Value::TypeNull: return "null";
    case base::Value::TypeBoolean: return "boolean";
    case base::Value::TypeInteger: return "integer";
    case base::Value::TypeDouble: {
        double d = 0;
        value->GetAsDouble(&d);
        // A whole double counts as an integer, so 5.0 gives integer and 5.5 gives number. Beyond
        // 2^53 every double is whole, which then tells nothing, so 1e300 gives number.
        if (std::fabs(d) <= std::pow(2.0, 53) && std::floor(d) == d)
            return "integer";
        return "number";
    }
    case base::Value::TypeString: return "string";
    case base::Value::TypeDictionary: return "object";
    case base::Value::TypeList: return "array";
    case base::Value::TypeBinary: break;
    }
    return std::string();
}

std::string JSONSchemaValidator::FormatErrorMessage(const std::string& format, const std::string& s1)
{
    std::string text = format;
    // Only one * is replaced, so a * within s1, as a pattern may have, is kept.
    base::ReplaceFirstSubstringAfterOffset(&text, 0, "*", s1);
    return text;
}

std::string JSONSchemaValidator::FormatErrorMessage(const std::string& format, const std::string& s1,
                                                    const std::string& s2)
{
    std::string text = FormatErrorMessage(format, s1);
    // The first * is filled by now, so the same search finds the second; this needs an s1 without
    // a * of its own. With string and integer, kInvalidType becomes Expected 'string' but got
    // 'integer'.
    base::ReplaceFirstSubstringAfterOffset(&text, 0, "*", s2);
    return text;
}

// There are three outcomes. True means that extra members or items need no check, false with a
// schema that each of them has to satisfy it, and false with null that there must be none.
bool JSONSchemaValidator::SchemaAllowsAnyAdditionalItems(const base::DictionaryValue* schema,
                                                         const base::DictionaryValue** additionalSchema) const
{
    base::DictionaryValue* additional = nullptr;
    schema->GetDictionaryWithoutPathExpansion("additionalProperties", &additional);
    if (additionalSchema)
        *additionalSchema = additional;
    if (!additional)
        return m_defaultAllowAdditionalProperties;
    std::string type;
    additional->GetStringWithoutPathExpansion("type", &type);
    return type == "any";
}

void JSONSchemaValidator::Validate(const base::Value* instance, const base::DictionaryValue* schema,
                                   const std::string& path, bool notEmpty)
{
    // Schemas come from the program, but a broken one must still not hang a check.
    // Past the budget every visit fails at once, so no choice can pass by default.
    if (++m_steps > MaxSteps) {
        m_tooComplex = true;
        m_errors.emplace_back(path, kSchemaTooComplex);
        return;
    }

    // Registered before the reference is looked up, so a schema can be named from within itself.
    // An id nested deeper becomes known only when the walk gets there.
    std::string id;
    if (schema->GetStringWithoutPathExpansion("id", &id))
        m_typeMap.emplace(id, schema); // an id already known keeps its first schema

    // A reference stands for the whole schema: a type, an enum or limits beside it are not read.
    std::string reference;
    if (schema->GetStringWithoutPathExpansion("$ref", &reference)) {
        const auto it = m_typeMap.find(reference);
        if (it == m_typeMap.end()) {
            m_errors.emplace_back(path, FormatErrorMessage(kUnknownTypeReference, reference));
            return;
        }
        // Following a reference that is already being followed for this same
        // value would never end.
        const std::pair<const base::Value*, const base::DictionaryValue*> step(instance, it->second);
        // The value is part of the pair, so a type may refer to itself through its children: a
        // tree node one level down is another value and passes. A schema A that is just a
        // reference to A is stopped at the second step.
        for (const auto& active : m_activeReferences) {
            if (active == step) {
                m_errors.emplace_back(path, FormatErrorMessage(kReferenceLoop, reference));
                return;
            }
        }
        m_activeReferences.push_back(step);
        Validate(instance, it->second, path, false);
        // The list holds only references still being followed, so another choice may use the same
        // one again for the same value.
        m_activeReferences.pop_back();
        return;
    }

    base::ListValue* choices = nullptr;
    if (schema->GetListWithoutPathExpansion("choices", &choices)) {
        ValidateChoices(instance, choices, path);
        return;
    }
    // No type or limits are read beside an enum either.
    if (schema->GetListWithoutPathExpansion("enum", &choices)) {
        ValidateEnum(instance, choices, path);
        return;
    }

    std::string type;
    schema->GetStringWithoutPathExpansion("type", &type);
    // This accepts null too.
    if (type == "any")
        return;
    // The casts below rely on this check; without it a string could be treated as a dictionary. A
    // schema with no type compares against an empty name.
    if (!ValidateType(instance, type, path))
        return;
    if (type == "object")
        ValidateObject(static_cast<const base::DictionaryValue*>(instance), schema, path);
    else if (type == "array")
        ValidateArray(static_cast<const base::ListValue*>(instance), schema, path);
    else if (type == "string")
        ValidateString(instance, schema, path, notEmpty);
    else if (type == "number" || type == "integer")
        ValidateNumber(instance, schema, path);
}

void JSONSchemaValidator::ValidateChoices(const base::Value* instance, const base::ListValue* choices,
                                          const std::string& path)
{
    // The length is remembered so that each try can be undone. With 2 errors before, a choice that
    // adds one leaves 3, the list is cut back to 2, and the next choice is tried.
    const size_t before = m_errors.size();
    for (const auto& choice : *choices) {
        Validate(instance, asSchema(choice.get()), path, false);
        if (m_errors.size() == before)
            return;
        m_errors.resize(before);
    }
    // Also reached when the list of choices is empty. The errors of the single choices are gone by
    // now, so only this general one is reported.
    m_errors.emplace_back(path, kInvalidChoice);
}

void JSONSchemaValidator::ValidateEnum(const base::Value* instance, const base::ListValue* choices,
                                       const std::string& path)
{
    for (const auto& choice : *choices) {
        // The type of the choice decides how to compare. An object or an array given as a choice
        // is passed over and never matches.
        switch (choice->valueType()) {
        case base::Value::TypeNull:
        case base::Value::TypeBoolean:
        case base::Value::TypeString:
            if (instance->Equals(choice.get()))
                return;
            break;
        case base::Value::TypeInteger:
        case base::Value::TypeDouble: {
            // Two integers compare exactly: beyond 2^53 doubles would merge neighbours.
            int64_t wantedInteger = 0, actualInteger = 0;
            if (choice->GetAsInteger64(&wantedInteger) && instance->GetAsInteger64(&actualInteger)) {
                if (wantedInteger == actualInteger)
                    return;
                // Leaves the switch, not the loop: the next choice is tried, and the comparison as
                // doubles is skipped for this one.
                break;
            }
            // At least one side could not be read as a 64-bit integer, so both are compared as
            // doubles. A value that is not a number fails GetAsDouble and does not match.
            double wanted = 0, actual = 0;
            choice->GetAsDouble(&wanted);
            if (instance->GetAsDouble(&actual) && actual == wanted)
                return;
            break;
        }
        default: break;
        }
    }
    m_errors.emplace_back(path, kInvalidEnum);
}

void JSONSchemaValidator::ValidateObject(const base::DictionaryValue* instance,
                                         const base::DictionaryValue* schema, const std::string& path)
{
    // Member names are looked up literally: a name holding "." is one member.
    base::DictionaryValue* properties = nullptr;
    schema->GetDictionaryWithoutPathExpansion("properties", &properties);
    if (properties) {
        // Goes by the schema and not by the instance, so that missing members are noticed. A
        // member that is present but null is still checked and fails unless its schema accepts
        // null.
        for (const auto& property : *properties) {
            const std::string propertyPath = memberPath(path, property.first);
            const base::DictionaryValue* propertySchema = asSchema(property.second.get());
            // Stays false when the schema does not say. It is also handed on as notEmpty, so a
            // required string must not be empty.
            bool required = false;
            propertySchema->GetBoolean("required", &required);
            base::Value* member = nullptr;
            if (instance->GetWithoutPathExpansion(property.first, &member))
                Validate(member, propertySchema, propertyPath, required);
            else if (required)
                m_errors.emplace_back(propertyPath, kObjectPropertyIsRequired);
        }
    }

    const base::DictionaryValue* additional = nullptr;
    if (SchemaAllowsAnyAdditionalItems(schema, &additional))
        return;
    for (const auto& member : *instance) {
        // Members listed under properties were checked above; what remains are the extras, which
        // either satisfy the additional schema or are errors.
        if (properties && properties->HasKey(member.first))
            continue;
        const std::string propertyPath = memberPath(path, member.first);
        if (additional)
            Validate(member.second.get(), additional, propertyPath, false);
        else
            m_errors.emplace_back(propertyPath, kUnexpectedProperty);
    }
}

void JSONSchemaValidator::ValidateArray(const base::ListValue* instance, const base::DictionaryValue* schema,
                                        const std::string& path)
{
    base::DictionaryValue* items = nullptr;
    // A single object under items applies to every item. A list, or no items entry, goes to
    // ValidateTuple, where minItems and maxItems are not read.
    if (!schema->GetDictionaryWithoutPathExpansion("items", &items)) {
        ValidateTuple(instance, schema, path);
        return;
    }
    // One variable serves both tests in turn. The limits themselves are allowed: with minItems 2,
    // an array of two passes.
    int limit = 0;
    if (readLimit(schema, "minItems", &limit) && instance->size() < size_t(limit))
        m_errors.emplace_back(path, FormatErrorMessage(kArrayMinItems, base::IntToString(limit)));
    if (readLimit(schema, "maxItems", &limit) && instance->size() > size_t(limit))
        m_errors.emplace_back(path, FormatErrorMessage(kArrayMaxItems, base::IntToString(limit)));
    // The index becomes part of the path. The loop goes on after a bad item, so the others are
    // reported as well.
    size_t index = 0;
    for (const auto& item : *instance)
        Validate(item.get(), items, memberPath(path, base::UintToString(unsigned(index++))), false);
}

void JSONSchemaValidator::ValidateTuple(const base::ListValue* instance, const base::DictionaryValue* schema,
                                        const std::string& path)
{
    base::ListValue* tuple = nullptr;
    schema->GetListWithoutPathExpansion("items", &tuple);
    if (tuple) {
        // Goes by the tuple, so positions the array lacks are seen too. A null item counts as
        // missing, unlike a null member of an object, and is skipped when optional.
        for (size_t i = 0; i < tuple->size(); ++i) {
            base::Value* entry = nullptr;
            tuple->Get(i, &entry);
            const base::DictionaryValue* itemSchema = asSchema(entry);
            bool required = false;
            itemSchema->GetBoolean("required", &required);
            const std::string itemPath = memberPath(path, base::UintToString(unsigned(i)));
            base::Value* item = nullptr;
            if (instance->Get(i, &item) && !item->IsType(base::Value::TypeNull)) {
                Validate(item, itemSchema, itemPath, required);
            } else if (required) {
                m_errors.emplace_back(itemPath, kArrayItemRequired);
                // The first missing required item ends the check; later positions and extras are
                // not looked at.
                return;
            }
        }
    }

    // Without a tuple the size is 0 and every item is an extra. If extras are not allowed, [7]
    // then fails with Array must not have more than 0 items.
    const size_t tupleSize = tuple ? tuple->size() : 0;
    const base::DictionaryValue* additional = nullptr;
    if (SchemaAllowsAnyAdditionalItems(schema, &additional))
        return;
    if (additional) {
        // Starts behind the last position the tuple describes, so an array no longer than the
        // tuple has nothing to check here.
        for (size_t i = tupleSize; i < instance->size(); ++i) {
            base::Value* item = nullptr;
            instance->Get(i, &item);
            Validate(item, additional, memberPath(path, base::UintToString(unsigned(i))), false);
        }
    } else if (instance->size() > tupleSize) {
        m_errors.emplace_back(path, FormatErrorMessage(kArrayMaxItems, base::UintToString(unsigned(tupleSize))));
    }
}

void JSONSchemaValidator::ValidateString(const base::Value* instance, const base::DictionaryValue* schema,
                                         const std::string& path, bool notEmpty)
{
    std::string text;
    instance->GetAsString(&text);
    int limit = 0;
    if (readLimit(schema, "minLength", &limit) && text.size() < size_t(limit))
        m_errors.emplace_back(path, FormatErrorMessage(kStringMinLength, base::IntToString(limit)));
    if (readLimit(schema, "maxLength", &limit) && text.size() > size_t(limit))
        m_errors.emplace_back(path, FormatErrorMessage(kStringMaxLength, base::IntToString(limit)));
    std::string pattern;
    // The pattern is compared with the whole text literally, so a dot or a star in it has no
    // special meaning.
    if (schema->GetStringWithoutPathExpansion("pattern", &pattern)) {
        if (text == pattern && !text.empty())
            return;
        if (text != pattern)
            m_errors.emplace_back(path, FormatErrorMessage(kStringPattern, pattern));
    }
    // An empty string in a required member or tuple position is reported like a missing value.
    // References and choices pass notEmpty as false, so the rule does not reach through them.
    if (notEmpty && text.empty())
        m_errors.emplace_back(path, kNullValue);
}

void JSONSchemaValidator::ValidateNumber(const base::Value* instance, const base::DictionaryValue* schema,
                                         const std::string& path)
{
    double value = 0;
    instance->GetAsDouble(&value);
    double limit = 0;
    // Both limits are inclusive: with minimum 1 and maximum 10, the values 1 and 10 pass and 10.5
    // fails. Integers are compared as doubles too.
    if (readNumber(schema, "minimum", &limit) && value < limit)
        m_errors.emplace_back(path, FormatErrorMessage(kNumberMinimum, base::DoubleToString(limit)));
    if (readNumber(schema, "maximum", &limit) && value > limit)
        m_errors.emplace_back(path, FormatErrorMessage(kNumberMaximum, base::DoubleToString(limit)));
}

// Adds the error itself, so the caller only has to stop on false.
bool JSONSchemaValidator::ValidateType(const base::Value* instance, const std::string& expectedType,
                                       const std::string& path)
{
    const std::string actual = GetJSONSchemaType(instance);
    // An integer is accepted as a number but not the reverse: 5 and 5.0 pass for both names, while
    // 5.5 fails where an integer is expected.
    if (expectedType == actual || (expectedType == "number" && actual == "integer"))
        return true;
    m_errors.emplace_back(path, FormatErrorMessage(kInvalidType, expectedType, actual));
    return false;
}
