#pragma once

#include "json/base/Value.h"

#include <memory>
#include <vector>

namespace base {

// An ordered sequence of owned values. Indices at or past the end fail with false.
class ListValue : public Value
{
public:
    using Storage = std::vector<std::unique_ptr<Value>>;

    ListValue();
    ~ListValue() override;

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    Storage::const_iterator begin() const { return m_items.begin(); }
    Storage::const_iterator end() const { return m_items.end(); }

    bool Get(size_t index, Value** out) const;
    bool GetBoolean(size_t index, bool* out) const;
    bool GetInteger(size_t index, int* out) const;
    bool GetDouble(size_t index, double* out) const;
    bool GetString(size_t index, std::string* out) const;
    bool GetString(size_t index, string16* out) const;
    bool GetBinary(size_t index, BinaryValue** out) const;
    bool GetDictionary(size_t index, DictionaryValue** out) const;
    bool GetList(size_t index, ListValue** out) const;

    // Past the end, pads with null values first. False (and nothing taken) for a null value.
    bool Set(size_t index, Value* value);
    void Append(Value* value);
    // Frees the value and answers false when an equal item is present.
    bool AppendIfNotPresent(Value* value);
    // False when the index is past the size; the value then stays with the caller.
    bool Insert(size_t index, Value* value);
    // Hands the item to `out` when given, otherwise frees it.
    bool Remove(size_t index, Value** out);
    // Index the first equal item had, or -1.
    int Remove(const Value& value);
    void Clear();

    bool GetAsList(ListValue** out) override;
    bool GetAsList(const ListValue** out) const override;
    Value* DeepCopy() const override;
    bool Equals(const Value* other) const override;

private:
    Storage m_items;
};

} // namespace base
