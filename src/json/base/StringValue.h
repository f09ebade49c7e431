/*
 * Declares the string value, which converts at its edges so that callers can use either encoding.
 */
#pragma once

#include "json/base/Value.h"

namespace base {

// Text kept as UTF-8.
class StringValue : public Value
{
public:
    explicit StringValue(const std::string& utf8);
    explicit StringValue(const string16& utf16);

    bool GetAsString(std::string* out) const override;
    bool GetAsString(string16* out) const override;
    Value* DeepCopy() const override;
    bool Equals(const Value* other) const override;

    // Borrowed reference, valid while this value lives; it avoids the copy GetAsString makes.
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace base
