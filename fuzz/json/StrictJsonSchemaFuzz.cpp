/*
 * Parses each input with the strict JSON reader, with and without trailing commas allowed, and
 * validates the result against schemas. An input accepted without trailing commas is copied,
 * merged and searched, then checked against the embedded schemas. An input holding a separator
 * line is also split into a schema and an instance of its own. Throughout, a validator's result
 * has to agree with its error list.
 */
#include "KivoTestPaths.h"
#include "FuzzTargets.h"

#include "json/base/DictionaryValue.h"
#include "json/base/ListValue.h"
#include "json/reader/JSONReader.h"
#include "json/schema/JSONSchemaValidator.h"

#include <QFile>

#include <memory>
#include <string>

namespace kivo::fuzz {

namespace {

// Returns null for refused text, after checking that the refusal came with a code and a position.
std::unique_ptr<base::Value> parse(const std::string& text, bool allowTrailingComma)
{
    int code = 0;
    std::string message;
    std::unique_ptr<base::Value> value = JSONReader::ReadAndReturnError(text, allowTrailingComma, &code, &message);
    if (!value) {
        // Relies on UnquotedDictionaryKey being the last error code; one added after it would fail
        // here.
        require(code > JSONReader::NoError && code <= JSONReader::UnquotedDictionaryKey, "failure without a code");
        require(message.rfind("Line: ", 0) == 0, "failure without line and column");
    } else {
        // Text such as 5 or "a" is valid JSON by itself, but the reader must not hand it out as a
        // root.
        require(value->IsType(base::Value::TypeDictionary) || value->IsType(base::Value::TypeList),
                "root is not a container");
    }
    return value;
}

// The envelope schemas the client embeds, read the way the validator reads them.
const std::vector<std::unique_ptr<base::Value>>& embeddedSchemas()
{
    // Loaded at the first call and kept for the process, so the files are not read again for each
    // input. A file that does not open is left out.
    static const std::vector<std::unique_ptr<base::Value>> schemas = [] {
        std::vector<std::unique_ptr<base::Value>> list;
        for (const char* name : {"empty-message.schema", "message.schema", "services/message.schema"}) {
            QFile file(QStringLiteral(KIVO_SCHEMA_SOURCE_DIR "/") + QLatin1String(name));
            if (file.open(QIODevice::ReadOnly))
                list.push_back(JSONReader::Read(file.readAll().toStdString(), false));
        }
        return list;
    }();
    return schemas;
}

void exerciseTree(const base::Value& value)
{
    // DeepCopy hands over ownership, so the copy is put under a unique_ptr at once.
    std::unique_ptr<base::Value> copy(value.DeepCopy());
    require(copy->Equals(&value), "a deep copy differs");
    if (value.IsType(base::Value::TypeDictionary)) {
        const auto& dictionary = static_cast<const base::DictionaryValue&>(value);
        std::unique_ptr<base::DictionaryValue> reduced(dictionary.DeepCopyWithoutEmptyChildren());
        auto* merged = static_cast<base::DictionaryValue*>(copy.get());
        // The merge changes the copy and not the value, which the caller still validates
        // afterwards.
        merged->MergeDictionary(reduced.get());
        for (const auto& entry : dictionary) {
            base::Value* found = nullptr;
            // Found by the literal key and compared by address: it must be the very child the
            // iteration shows.
            require(dictionary.GetWithoutPathExpansion(entry.first, &found) && found == entry.second.get(),
                    "a key cannot be found again");
            // The result is not checked, because this lookup may take a key with a dot in it as a
            // path.
            dictionary.Get(entry.first, nullptr);
        }
    }
}

} // namespace

int strictJsonSchema(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n===\n");

    std::unique_ptr<base::Value> whole = parse(input, false);
    std::unique_ptr<base::Value> lenient = parse(input, true);
    // Holds in one direction only: [1,] may be refused by the strict reading and accepted by the
    // lenient one.
    require(!whole || lenient, "trailing commas allowed refused what was accepted without");
    if (whole)
        exerciseTree(*whole);

    for (const auto& schema : embeddedSchemas()) {
        if (!whole || !schema)
            break;
        JSONSchemaValidator engine(static_cast<const base::DictionaryValue*>(schema.get()));
        const bool valid = engine.Validate(whole.get());
        require(valid == engine.errors().empty(), "result and errors disagree");
    }

    if (split != std::string::npos) {
        std::unique_ptr<base::Value> schema = parse(input.substr(0, split), true);
        // Five is the length of the separator. In "{}", separator, "[]" the split is at 2 and the
        // instance starts at 7.
        std::unique_ptr<base::Value> instance = parse(input.substr(split + 5), true);
        // This schema comes from the input and may be a list, so its type is tested before the
        // cast below.
        if (schema && instance && schema->IsType(base::Value::TypeDictionary)) {
            JSONSchemaValidator engine(static_cast<const base::DictionaryValue*>(schema.get()));
            const bool valid = engine.Validate(instance.get());
            require(valid == engine.errors().empty(), "result and errors disagree");
            // The schema may validate itself too: schemas are values like any other.
            engine.Validate(schema.get());
        }
    }
    return 0;
}

} // namespace kivo::fuzz
