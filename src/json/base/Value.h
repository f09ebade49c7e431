#pragma once

#include "json/base/UtfConverter.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

class BinaryValue;
class DictionaryValue;
class FundamentalValue;
class ListValue;
class StringValue;

// The in-memory JSON document of the reply validator. A plain Value is null.
// Containers own their children: handing a raw pointer to a container transfers
// it; lookups hand out borrowed pointers valid until the entry is replaced,
// removed or its container freed.
class Value
{
public:
    enum ValueType {
        TypeNull = 0,
        TypeBoolean,
        TypeInteger,
        TypeDouble,
        TypeString,
        TypeBinary,
        TypeDictionary,
        TypeList
    };

    virtual ~Value();
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    static Value* CreateNullValue();
    static FundamentalValue* CreateBooleanValue(bool value);
    static FundamentalValue* CreateIntegerValue(int value);
    static FundamentalValue* CreateIntegerValue(int64_t value);
    static FundamentalValue* CreateDoubleValue(double value);
    static StringValue* CreateStringValue(const std::string& utf8);
    static StringValue* CreateStringValue(const string16& utf16);
    // Takes over the buffer (allocated with new[]); null for a null buffer.
    static BinaryValue* CreateBinaryValue(char* buffer, size_t size);

    ValueType valueType() const { return m_type; }
    bool IsType(ValueType type) const { return m_type == type; }

    // Each answers true only for the kinds listed with it and then writes
    // `out` when it is given.
    virtual bool GetAsBoolean(bool* out) const;
    // An integer outside 32 bits answers false here and true to GetAsInteger64.
    virtual bool GetAsInteger(int* out) const;
    virtual bool GetAsInteger64(int64_t* out) const;
    // Integers answer too, converted (beyond 2^53 to the nearest double).
    virtual bool GetAsDouble(double* out) const;
    virtual bool GetAsString(std::string* out) const;
    virtual bool GetAsString(string16* out) const;
    virtual bool GetAsList(ListValue** out);
    virtual bool GetAsList(const ListValue** out) const;

    virtual Value* DeepCopy() const;
    // Same kind and same contents; an integer never equals a double.
    virtual bool Equals(const Value* other) const;
    // Both null pointers are equal; exactly one null pointer is not.
    static bool Equals(const Value* a, const Value* b);

protected:
    explicit Value(ValueType type) : m_type(type) {}

private:
    ValueType m_type;
};

} // namespace base
