/*
 * Keeps an ordered list of owned values in a vector of unique_ptr. The typed getters all go
 * through Get for the bounds check and then let the item itself, or its type tag, decide whether
 * the kind fits. Set, Append, AppendIfNotPresent and Insert refuse null pointers, which is why
 * lookups and comparisons call an item without testing it.
 */
#include "json/base/ListValue.h"

#include "json/base/BinaryValue.h"
#include "json/base/DictionaryValue.h"

namespace base {

ListValue::ListValue() : Value(TypeList) {}

ListValue::~ListValue() = default;

bool ListValue::Get(size_t index, Value** out) const
{
    if (index >= m_items.size())
        return false;
    // The list keeps ownership, so the caller must not delete this pointer.
    if (out)
        *out = m_items[index].get();
    return true;
}

bool ListValue::GetBoolean(size_t index, bool* out) const
{
    Value* value = nullptr;
    // The order of the test matters: value is still null when Get fails, and the short circuit
    // keeps it from being used.
    return Get(index, &value) && value->GetAsBoolean(out);
}

bool ListValue::GetInteger(size_t index, int* out) const
{
    Value* value = nullptr;
    return Get(index, &value) && value->GetAsInteger(out);
}

bool ListValue::GetDouble(size_t index, double* out) const
{
    Value* value = nullptr;
    return Get(index, &value) && value->GetAsDouble(out);
}

bool ListValue::GetString(size_t index, std::string* out) const
{
    Value* value = nullptr;
    return Get(index, &value) && value->GetAsString(out);
}

bool ListValue::GetString(size_t index, string16* out) const
{
    Value* value = nullptr;
    return Get(index, &value) && value->GetAsString(out);
}

bool ListValue::GetBinary(size_t index, BinaryValue** out) const
{
    Value* value = nullptr;
    if (!Get(index, &value) || !value->IsType(TypeBinary))
        return false;
    // The type test above makes the downcast valid; the pointer is borrowed, as with Get.
    if (out)
        *out = static_cast<BinaryValue*>(value);
    return true;
}

bool ListValue::GetDictionary(size_t index, DictionaryValue** out) const
{
    Value* value = nullptr;
    if (!Get(index, &value) || !value->IsType(TypeDictionary))
        return false;
    if (out)
        *out = static_cast<DictionaryValue*>(value);
    return true;
}

bool ListValue::GetList(size_t index, ListValue** out) const
{
    Value* value = nullptr;
    if (!Get(index, &value) || !value->IsType(TypeList))
        return false;
    if (out)
        *out = static_cast<ListValue*>(value);
    return true;
}

bool ListValue::Set(size_t index, Value* value)
{
    if (!value)
        return false;
    if (index < m_items.size()) {
        // Resetting a unique_ptr to the pointer it already holds would free the item and keep a
        // dangling pointer, so storing the same item again does nothing.
        if (m_items[index].get() != value)
            m_items[index].reset(value);
        return true;
    }
    // With two items and index 5, this adds nulls at 2, 3 and 4, and the value then lands at 5,
    // giving a size of six.
    while (m_items.size() < index)
        m_items.emplace_back(CreateNullValue());
    m_items.emplace_back(value);
    return true;
}

void ListValue::Append(Value* value)
{
    if (value)
        m_items.emplace_back(value);
}

bool ListValue::AppendIfNotPresent(Value* value)
{
    if (!value)
        return false;
    // Compares by content through the virtual Equals, so the cost grows with the length of the
    // list and the depth of its items.
    for (const auto& item : m_items) {
        if (item->Equals(value)) {
            delete value;
            return false;
        }
    }
    m_items.emplace_back(value);
    return true;
}

bool ListValue::Insert(size_t index, Value* value)
{
    // An index equal to the size is allowed and appends.
    if (!value || index > m_items.size())
        return false;
    m_items.emplace(m_items.begin() + std::ptrdiff_t(index), value);
    return true;
}

bool ListValue::Remove(size_t index, Value** out)
{
    if (index >= m_items.size())
        return false;
    // Releasing first leaves an empty unique_ptr behind, so the erase below frees nothing and the
    // caller becomes the owner.
    if (out)
        *out = m_items[index].release();
    m_items.erase(m_items.begin() + std::ptrdiff_t(index));
    return true;
}

int ListValue::Remove(const Value& value)
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->Equals(&value)) {
            // Erasing frees the item and moves later ones down by one, so the returned index now
            // belongs to the next item, if there is one.
            m_items.erase(m_items.begin() + std::ptrdiff_t(i));
            return int(i);
        }
    }
    return -1;
}

void ListValue::Clear()
{
    m_items.clear();
}

bool ListValue::GetAsList(ListValue** out)
{
    if (out)
        *out = this;
    return true;
}

bool ListValue::GetAsList(const ListValue** out) const
{
    if (out)
        *out = this;
    return true;
}

Value* ListValue::DeepCopy() const
{
    auto* copy = new ListValue;
    copy->m_items.reserve(m_items.size());
    // Each child is cloned in turn, so the copy shares nothing with this list and can outlive it.
    for (const auto& item : m_items)
        copy->m_items.emplace_back(item->DeepCopy());
    return copy;
}

bool ListValue::Equals(const Value* other) const
{
    if (!other || !other->IsType(TypeList))
        return false;
    const auto* that = static_cast<const ListValue*>(other);
    // Equal sizes are needed before the loop, which uses one index for both lists. Order counts:
    // [1,2] differs from [2,1].
    if (that->m_items.size() != m_items.size())
        return false;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (!m_items[i]->Equals(that->m_items[i].get()))
            return false;
    }
    return true;
}

} // namespace base
