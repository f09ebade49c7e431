#pragma once

#include "json/base/Value.h"

#include <map>
#include <memory>

namespace base {

// Owned values under UTF-8 keys, iterated in byte-wise unsigned key order.
// A path such as "Message.Data.id" names nested dictionaries; a key that
// itself contains "." is reachable only through the WithoutPathExpansion forms.
class DictionaryValue : public Value
{
public:
    using Storage = std::map<std::string, std::unique_ptr<Value>>;

    DictionaryValue();
    ~DictionaryValue() override;

    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    Storage::const_iterator begin() const { return m_entries.begin(); }
    Storage::const_iterator end() const { return m_entries.end(); }

    bool HasKey(const std::string& key) const;

    bool Get(const std::string& path, Value** out) const;
    bool GetBoolean(const std::string& path, bool* out) const;
    bool GetInteger(const std::string& path, int* out) const;
    bool GetDouble(const std::string& path, double* out) const;
    bool GetString(const std::string& path, std::string* out) const;
    bool GetString(const std::string& path, string16* out) const;
    // As GetString, but only for pure ASCII text.
    bool GetStringASCII(const std::string& path, std::string* out) const;
    bool GetBinary(const std::string& path, BinaryValue** out) const;
    bool GetDictionary(const std::string& path, DictionaryValue** out) const;
    bool GetList(const std::string& path, ListValue** out) const;

    bool GetWithoutPathExpansion(const std::string& key, Value** out) const;
    bool GetIntegerWithoutPathExpansion(const std::string& key, int* out) const;
    bool GetDoubleWithoutPathExpansion(const std::string& key, double* out) const;
    bool GetStringWithoutPathExpansion(const std::string& key, std::string* out) const;
    bool GetStringWithoutPathExpansion(const std::string& key, string16* out) const;
    bool GetDictionaryWithoutPathExpansion(const std::string& key, DictionaryValue** out) const;
    bool GetListWithoutPathExpansion(const std::string& key, ListValue** out) const;

    // Creates (or replaces non-dictionaries by) dictionaries along the path.
    // Takes the value; a null value is ignored.
    void Set(const std::string& path, Value* value);
    void SetBoolean(const std::string& path, bool value);
    void SetInteger(const std::string& path, int value);
    void SetDouble(const std::string& path, double value);
    void SetString(const std::string& path, const std::string& value);
    void SetString(const std::string& path, const string16& value);
    void SetWithoutPathExpansion(const std::string& key, Value* value);

    // Hands the value to `out` when given, otherwise frees it.
    bool Remove(const std::string& path, Value** out);
    bool RemoveWithoutPathExpansion(const std::string& key, Value** out);

    // Deep copies of the other's entries; dictionaries under the same key merge.
    void MergeDictionary(const DictionaryValue* other);
    // Leaves out every container that is or becomes empty; at least an empty dictionary.
    DictionaryValue* DeepCopyWithoutEmptyChildren() const;
    void Clear();

    Value* DeepCopy() const override;
    bool Equals(const Value* other) const override;

private:
    Storage m_entries;
};

} // namespace base
