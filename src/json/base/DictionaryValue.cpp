/*
 * Stores owned values in an ordered map and offers two ways to reach them: by a dotted path
 * through nested dictionaries, or by a literal key. The path forms walk to the innermost
 * dictionary and finish with the literal-key forms, which do the actual lookup, storing and
 * removal. Typed getters fetch the value and then check or convert its type. Storing ignores null,
 * and copying, merging and comparing rely on that, since they dereference entries without testing
 * them.
 */
#include "json/base/DictionaryValue.h"

#include "json/base/BinaryValue.h"
#include "json/base/FundamentalValue.h"
#include "json/base/ListValue.h"
#include "json/base/StringFunctions.h"
#include "json/base/StringValue.h"

namespace base {

namespace {

// Shared by the getters that return a container or binary value. The cast is unchecked, so T must
// be the class that belongs to `type`. `out` may be null for a pure test, and is left untouched on
// failure.
template <typename T>
bool getAs(const DictionaryValue& dictionary, bool expand, const std::string& path, Value::ValueType type,
           T** out)
{
    Value* value = nullptr;
    const bool found = expand ? dictionary.Get(path, &value) : dictionary.GetWithoutPathExpansion(path, &value);
    if (!found || !value->IsType(type))
        return false;
    if (out)
        *out = static_cast<T*>(value);
    return true;
}

// The reduced copy of a value, or null when a container ends up empty.
Value* copyWithoutEmptyChildren(const Value& value)
{
    // Works from the bottom up: children are reduced first, so a container whose children all
    // vanish is itself dropped. For {"a":{"b":[]},"c":""} the list b goes, then a, and {"c":""}
    // remains, because an empty string is not a container.
    if (value.IsType(Value::TypeDictionary)) {
        auto* copy = new DictionaryValue;
        for (const auto& entry : static_cast<const DictionaryValue&>(value)) {
            // A null child means there is nothing to keep; otherwise the new copy takes ownership
            // of it. The key is stored literally, so a dot in it does not create nested
            // dictionaries.
            if (Value* child = copyWithoutEmptyChildren(*entry.second))
                copy->SetWithoutPathExpansion(entry.first, child);
        }
        if (copy->empty()) {
            delete copy;
            return nullptr;
        }
        return copy;
    }
    if (value.IsType(Value::TypeList)) {
        auto* copy = new ListValue;
        for (const auto& item : static_cast<const ListValue&>(value)) {
            if (Value* child = copyWithoutEmptyChildren(*item))
                copy->Append(child);
        }
        if (copy->empty()) {
            delete copy;
            return nullptr;
        }
        return copy;
    }
    return value.DeepCopy();
}

} // namespace

DictionaryValue::DictionaryValue() : Value(TypeDictionary) {}

DictionaryValue::~DictionaryValue() = default;

bool DictionaryValue::HasKey(const std::string& key) const
{
    return m_entries.count(key) != 0;
}

// The value handed out stays owned by the dictionary that holds it.
bool DictionaryValue::Get(const std::string& path, Value** out) const
{
    const DictionaryValue* current = this;
    size_t start = 0;
    // For "Message.Data.id" the dots are at 7 and 12, so the loop enters "Message" and then
    // "Data", and start ends at 13, leaving "id" for the final lookup. A missing or non-dictionary
    // step ends the search. Without a dot the whole path is the key.
    for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
        DictionaryValue* next = nullptr;
        if (!current->GetDictionaryWithoutPathExpansion(path.substr(start, dot - start), &next))
            return false;
        current = next;
        start = dot + 1;
    }
    return current->GetWithoutPathExpansion(path.substr(start), out);
}

bool DictionaryValue::GetBoolean(const std::string& path, bool* out) const
{
    Value* value = nullptr;
    return Get(path, &value) && value->GetAsBoolean(out);
}

bool DictionaryValue::GetInteger(const std::string& path, int* out) const
{
    Value* value = nullptr;
    return Get(path, &value) && value->GetAsInteger(out);
}

bool DictionaryValue::GetDouble(const std::string& path, double* out) const
{
    Value* value = nullptr;
    return Get(path, &value) && value->GetAsDouble(out);
}

bool DictionaryValue::GetString(const std::string& path, std::string* out) const
{
    Value* value = nullptr;
    return Get(path, &value) && value->GetAsString(out);
}

bool DictionaryValue::GetString(const std::string& path, string16* out) const
{
    Value* value = nullptr;
    return Get(path, &value) && value->GetAsString(out);
}

bool DictionaryValue::GetStringASCII(const std::string& path, std::string* out) const
{
    // Read into a local first, so `out` keeps its old content when the text is missing or not
    // ASCII.
    std::string text;
    if (!GetString(path, &text) || !IsStringASCII(text))
        return false;
    if (out)
        out->swap(text);
    return true;
}

bool DictionaryValue::GetBinary(const std::string& path, BinaryValue** out) const
{
    return getAs(*this, true, path, TypeBinary, out);
}

bool DictionaryValue::GetDictionary(const std::string& path, DictionaryValue** out) const
{
    return getAs(*this, true, path, TypeDictionary, out);
}

bool DictionaryValue::GetList(const std::string& path, ListValue** out) const
{
    return getAs(*this, true, path, TypeList, out);
}

bool DictionaryValue::GetWithoutPathExpansion(const std::string& key, Value** out) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return false;
    // The pointer is valid only until the entry is replaced, removed or cleared. It is mutable
    // although the method is const, and Set and Remove use this to change nested dictionaries.
    if (out)
        *out = it->second.get();
    return true;
}

bool DictionaryValue::GetIntegerWithoutPathExpansion(const std::string& key, int* out) const
{
    Value* value = nullptr;
    return GetWithoutPathExpansion(key, &value) && value->GetAsInteger(out);
}

bool DictionaryValue::GetDoubleWithoutPathExpansion(const std::string& key, double* out) const
{
    Value* value = nullptr;
    return GetWithoutPathExpansion(key, &value) && value->GetAsDouble(out);
}

bool DictionaryValue::GetStringWithoutPathExpansion(const std::string& key, std::string* out) const
{
    Value* value = nullptr;
    return GetWithoutPathExpansion(key, &value) && value->GetAsString(out);
}

bool DictionaryValue::GetStringWithoutPathExpansion(const std::string& key, string16* out) const
{
    Value* value = nullptr;
    return GetWithoutPathExpansion(key, &value) && value->GetAsString(out);
}

bool DictionaryValue::GetDictionaryWithoutPathExpansion(const std::string& key, DictionaryValue** out) const
{
    return getAs(*this, false, key, TypeDictionary, out);
}

bool DictionaryValue::GetListWithoutPathExpansion(const std::string& key, ListValue** out) const
{
    return getAs(*this, false, key, TypeList, out);
}

void DictionaryValue::Set(const std::string& path, Value* value)
{
    // Checked before the walk, so a null value does not leave newly created dictionaries behind.
    if (!value)
        return;
    DictionaryValue* current = this;
    size_t start = 0;
    for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
        const std::string key = path.substr(start, dot - start);
        DictionaryValue* next = nullptr;
        // A step that is missing or holds another type gets a new dictionary. With {"a":1},
        // setting "a.b" frees the 1 and gives {"a":{"b":...}}.
        if (!current->GetDictionaryWithoutPathExpansion(key, &next)) {
            next = new DictionaryValue;
            // Stored at once, so the new dictionary has an owner before the walk goes on into it.
            current->SetWithoutPathExpansion(key, next);
        }
        current = next;
        start = dot + 1;
    }
    current->SetWithoutPathExpansion(path.substr(start), value);
}

void DictionaryValue::SetBoolean(const std::string& path, bool value)
{
    Set(path, CreateBooleanValue(value));
}

void DictionaryValue::SetInteger(const std::string& path, int value)
{
    Set(path, CreateIntegerValue(value));
}

void DictionaryValue::SetDouble(const std::string& path, double value)
{
    Set(path, CreateDoubleValue(value));
}

void DictionaryValue::SetString(const std::string& path, const std::string& value)
{
    Set(path, CreateStringValue(value));
}

void DictionaryValue::SetString(const std::string& path, const string16& value)
{
    Set(path, CreateStringValue(value));
}

void DictionaryValue::SetWithoutPathExpansion(const std::string& key, Value* value)
{
    if (!value)
        return;
    // operator[] creates an empty slot for a new key, which is why null has to be turned away
    // above.
    std::unique_ptr<Value>& slot = m_entries[key];
    // Storing the pointer that the slot already holds must do nothing: reset would free the object
    // and leave the slot pointing at it. Any other value replaces and frees the old one.
    if (slot.get() != value)
        slot.reset(value);
}

bool DictionaryValue::Remove(const std::string& path, Value** out)
{
    // Only the last dot matters here: "Message.Data.id" splits into the parent "Message.Data" and
    // the key "id". The parent stays in place even if this empties it.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return RemoveWithoutPathExpansion(path, out);
    DictionaryValue* parent = nullptr;
    if (!GetDictionary(path.substr(0, dot), &parent))
        return false;
    return parent->RemoveWithoutPathExpansion(path.substr(dot + 1), out);
}

bool DictionaryValue::RemoveWithoutPathExpansion(const std::string& key, Value** out)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return false;
    // release has to come before erase, which would otherwise destroy the value. From here on the
    // caller owns it.
    if (out)
        *out = it->second.release();
    m_entries.erase(it);
    return true;
}

void DictionaryValue::MergeDictionary(const DictionaryValue* other)
{
    // Merging a dictionary with itself would change nothing, and returning early avoids replacing
    // entries while iterating over them.
    if (!other || other == this)
        return;
    for (const auto& entry : *other) {
        DictionaryValue* mine = nullptr;
        // Merges only where both sides hold a dictionary; otherwise the other side wins.
        // {"a":{"x":1},"b":1} merged with {"a":{"y":2},"b":2} gives {"a":{"x":1,"y":2},"b":2}.
        if (entry.second->IsType(TypeDictionary) && GetDictionaryWithoutPathExpansion(entry.first, &mine))
            mine->MergeDictionary(static_cast<const DictionaryValue*>(entry.second.get()));
        else
            SetWithoutPathExpansion(entry.first, entry.second->DeepCopy());
    }
}

DictionaryValue* DictionaryValue::DeepCopyWithoutEmptyChildren() const
{
    Value* copy = copyWithoutEmptyChildren(*this);
    // The helper returns null when nothing is left, which becomes a new empty dictionary here, so
    // callers always receive an object, and they own it.
    return copy ? static_cast<DictionaryValue*>(copy) : new DictionaryValue;
}

// Frees the values too, so pointers obtained earlier from the getters become invalid.
void DictionaryValue::Clear()
{
    m_entries.clear();
}

Value* DictionaryValue::DeepCopy() const
{
    auto* copy = new DictionaryValue;
    for (const auto& entry : m_entries)
        copy->m_entries.emplace(entry.first, std::unique_ptr<Value>(entry.second->DeepCopy()));
    return copy;
}

bool DictionaryValue::Equals(const Value* other) const
{
    if (!other || !other->IsType(TypeDictionary))
        return false;
    const auto* that = static_cast<const DictionaryValue*>(other);
    if (that->m_entries.size() != m_entries.size())
        return false;
    // Both maps sort their keys the same way, so equal dictionaries line up entry by entry,
    // whatever the order of insertion. The size check above keeps `theirs` from running past its
    // end.
    auto mine = m_entries.begin();
    auto theirs = that->m_entries.begin();
    for (; mine != m_entries.end(); ++mine, ++theirs) {
        if (mine->first != theirs->first || !mine->second->Equals(theirs->second.get()))
            return false;
    }
    return true;
}

} // namespace base
