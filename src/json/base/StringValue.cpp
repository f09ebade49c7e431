/*
 * Stores text in one encoding and converts only when UTF-16 is given or asked for, so equality is
 * a plain comparison of the stored bytes.
 */
#include "json/base/StringValue.h"

namespace base {

StringValue::StringValue(const std::string& utf8) : Value(TypeString), m_text(utf8) {}

StringValue::StringValue(const string16& utf16) : Value(TypeString), m_text(UTF16ToUTF8(utf16)) {}

bool StringValue::GetAsString(std::string* out) const
{
    if (out)
        *out = m_text;
    return true;
}

bool StringValue::GetAsString(string16* out) const
{
    if (out)
        *out = UTF8ToUTF16(m_text);
    return true;
}

Value* StringValue::DeepCopy() const
{
    return new StringValue(m_text);
}

bool StringValue::Equals(const Value* other) const
{
    // The type test must come before the cast, which is valid only for a StringValue.
    return other && other->IsType(TypeString) && static_cast<const StringValue*>(other)->m_text == m_text;
}

} // namespace base
