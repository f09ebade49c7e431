/*
 * Declares the scalar value whose type tag, fixed by the constructor chosen, decides which getters
 * answer true.
 */
#pragma once

#include "json/base/Value.h"

namespace base {

// A boolean, a signed 64-bit integer or a double.
class FundamentalValue : public Value
{
public:
    explicit FundamentalValue(bool value);
    explicit FundamentalValue(int value);
    explicit FundamentalValue(int64_t value);
    explicit FundamentalValue(double value);

    bool GetAsBoolean(bool* out) const override;
    bool GetAsInteger(int* out) const override;
    bool GetAsInteger64(int64_t* out) const override;
    bool GetAsDouble(double* out) const override;
    Value* DeepCopy() const override;
    bool Equals(const Value* other) const override;

private:
    // Only the member matching valueType() is set. The int constructor widens into m_integer, so
    // both integer widths share one member.
    union {
        bool m_boolean;
        int64_t m_integer;
        double m_double;
    };
};

} // namespace base
