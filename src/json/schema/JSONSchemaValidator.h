#pragma once

#include <map>
#include <utility>
#include <string>
#include <vector>

namespace base {
class DictionaryValue;
class ListValue;
class Value;
} // namespace base

// Checks a value tree against a schema in the style of JSON Schema draft 3,
// with the departures the client's schemas rely on: properties are optional
// unless "required" is true, a required string must not be empty, "pattern" is
// a literal the string must equal, and members and items the schema does not
// name are allowed unless it gives an "additionalProperties" object. Every error
// is collected with the dotted path of the offending value ("" for the root).
//
// The engine borrows the schema; the caller keeps it alive while validating.
class JSONSchemaValidator
{
public:
    struct Error
    {
        Error() = default;
        explicit Error(const std::string& message) : message(message) {}
        Error(const std::string& path, const std::string& message) : path(path), message(message) {}

        std::string path;
        std::string message;
    };

    static const char* const kUnknownTypeReference;
    static const char* const kInvalidChoice;
    static const char* const kInvalidEnum;
    static const char* const kObjectPropertyIsRequired;
    static const char* const kUnexpectedProperty;
    static const char* const kArrayMinItems;
    static const char* const kArrayMaxItems;
    static const char* const kArrayItemRequired;
    static const char* const kStringMinLength;
    static const char* const kStringMaxLength;
    static const char* const kStringPattern;
    static const char* const kNumberMinimum;
    static const char* const kNumberMaximum;
    static const char* const kInvalidType;
    static const char* const kNullValue;
    // Guards against broken schemas: a "$ref" cycle that never reaches a
    // value, and a check that takes more than MaxSteps schema visits.
    static const char* const kReferenceLoop;
    static const char* const kSchemaTooComplex;
    static constexpr int MaxSteps = 200000;

    explicit JSONSchemaValidator(const base::DictionaryValue* schema);
    // Registers each dictionary of `types` under its "id" first.
    JSONSchemaValidator(const base::DictionaryValue* schema, const base::ListValue* types);

    // Empties the error list, then validates; true when nothing was found.
    bool Validate(const base::Value* instance);
    const std::vector<Error>& errors() const { return m_errors; }

    // "null", "boolean", "integer" (doubles without fraction up to 2^53 too),
    // "number", "string", "object", "array"; "" for binary values.
    static std::string GetJSONSchemaType(const base::Value* value);
    // Replaces the first "*" by s1, then the first "*" of the result by s2.
    static std::string FormatErrorMessage(const std::string& format, const std::string& s1);
    static std::string FormatErrorMessage(const std::string& format, const std::string& s1, const std::string& s2);

    bool SchemaAllowsAnyAdditionalItems(const base::DictionaryValue* schema,
                                        const base::DictionaryValue** additionalSchema) const;

private:
    void Validate(const base::Value* instance, const base::DictionaryValue* schema, const std::string& path,
                  bool notEmpty);
    void ValidateChoices(const base::Value* instance, const base::ListValue* choices, const std::string& path);
    void ValidateEnum(const base::Value* instance, const base::ListValue* choices, const std::string& path);
    void ValidateObject(const base::DictionaryValue* instance, const base::DictionaryValue* schema,
                        const std::string& path);
    void ValidateArray(const base::ListValue* instance, const base::DictionaryValue* schema,
                       const std::string& path);
    void ValidateTuple(const base::ListValue* instance, const base::DictionaryValue* schema,
                       const std::string& path);
    void ValidateString(const base::Value* instance, const base::DictionaryValue* schema, const std::string& path,
                        bool notEmpty);
    void ValidateNumber(const base::Value* instance, const base::DictionaryValue* schema,
                        const std::string& path);
    bool ValidateType(const base::Value* instance, const std::string& expectedType, const std::string& path);

    const base::DictionaryValue* m_schemaRoot;
    std::map<std::string, const base::DictionaryValue*> m_typeMap;
    std::vector<Error> m_errors;
    bool m_defaultAllowAdditionalProperties = true;
    std::vector<std::pair<const base::Value*, const base::DictionaryValue*>> m_activeReferences;
    int m_steps = 0;
    bool m_tooComplex = false;
};
