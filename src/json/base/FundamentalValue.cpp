/*
 * Stores one scalar under the type tag its constructor picks and answers the getters by testing
 * that tag first. The tag decides which union member may be read, so each method checks it before
 * touching the data. A getter that refuses leaves the output untouched, and a null output pointer
 * turns a getter into a pure type test.
 */
#include "json/base/FundamentalValue.h"

#include <climits>

namespace base {

FundamentalValue::FundamentalValue(bool value) : Value(TypeBoolean), m_boolean(value) {}

FundamentalValue::FundamentalValue(int value) : Value(TypeInteger), m_integer(value) {}

FundamentalValue::FundamentalValue(int64_t value) : Value(TypeInteger), m_integer(value) {}

FundamentalValue::FundamentalValue(double value) : Value(TypeDouble), m_double(value) {}

bool FundamentalValue::GetAsBoolean(bool* out) const
{
    if (!IsType(TypeBoolean))
        return false;
    if (out)
        *out = m_boolean;
    return true;
}

bool FundamentalValue::GetAsInteger(int* out) const
{
    // The range is tested before the cast, so the cast never drops bits: 3000000000 is refused
    // here, while GetAsInteger64 returns it.
    if (!IsType(TypeInteger) || m_integer < INT_MIN || m_integer > INT_MAX)
        return false;
    if (out)
        *out = int(m_integer);
    return true;
}

bool FundamentalValue::GetAsInteger64(int64_t* out) const
{
    if (!IsType(TypeInteger))
        return false;
    if (out)
        *out = m_integer;
    return true;
}

bool FundamentalValue::GetAsDouble(double* out) const
{
    if (IsType(TypeDouble)) {
        if (out)
            *out = m_double;
        return true;
    }
    if (IsType(TypeInteger)) {
        if (out)
            *out = double(m_integer);
        return true;
    }
    return false;
}

Value* FundamentalValue::DeepCopy() const
{
    switch (valueType()) {
    case TypeBoolean: return new FundamentalValue(m_boolean);
    // m_integer is an int64_t, so this picks the 64-bit constructor and the copy keeps its full
    // width.
    case TypeInteger: return new FundamentalValue(m_integer);
    default: return new FundamentalValue(m_double);
    }
}

bool FundamentalValue::Equals(const Value* other) const
{
    if (!other || other->valueType() != valueType())
        return false;
    // The equal tags checked above are what make this cast valid and ensure that both sides read
    // the same union member.
    const auto* that = static_cast<const FundamentalValue*>(other);
    switch (valueType()) {
    case TypeBoolean: return m_boolean == that->m_boolean;
    case TypeInteger: return m_integer == that->m_integer;
    default: return m_double == that->m_double; // NaN equals nothing
    }
}

} // namespace base
