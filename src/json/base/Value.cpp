/*
 * Creates values of the various kinds and supplies the base behaviour that the kinds override.
 * Each getter here refuses, so a subclass overrides just the ones it can answer. The factories
 * return raw pointers that the caller owns until a container takes them.
 */
#include "json/base/Value.h"

#include "json/base/BinaryValue.h"
#include "json/base/FundamentalValue.h"
#include "json/base/StringValue.h"

namespace base {

Value::~Value() = default;

Value* Value::CreateNullValue()
{
    return new Value(TypeNull);
}

FundamentalValue* Value::CreateBooleanValue(bool value)
{
    return new FundamentalValue(value);
}

FundamentalValue* Value::CreateIntegerValue(int value)
{
    return new FundamentalValue(value);
}

FundamentalValue* Value::CreateIntegerValue(int64_t value)
{
    return new FundamentalValue(value);
}

FundamentalValue* Value::CreateDoubleValue(double value)
{
    return new FundamentalValue(value);
}

StringValue* Value::CreateStringValue(const std::string& utf8)
{
    return new StringValue(utf8);
}

StringValue* Value::CreateStringValue(const string16& utf16)
{
    return new StringValue(utf16);
}

BinaryValue* Value::CreateBinaryValue(char* buffer, size_t size)
{
    return BinaryValue::Create(buffer, size);
}

// The getters from here down refuse without writing the output, so a caller's variable keeps its
// earlier content.
bool Value::GetAsBoolean(bool*) const
{
    return false;
}

bool Value::GetAsInteger(int*) const
{
    return false;
}

bool Value::GetAsInteger64(int64_t*) const
{
    return false;
}

bool Value::GetAsDouble(double*) const
{
    return false;
}

bool Value::GetAsString(std::string*) const
{
    return false;
}

bool Value::GetAsString(string16*) const
{
    return false;
}

bool Value::GetAsList(ListValue**)
{
    return false;
}

bool Value::GetAsList(const ListValue**) const
{
    return false;
}

Value* Value::DeepCopy() const
{
    // Only the null value is a plain Value; every other kind overrides this.
    return CreateNullValue();
}

bool Value::Equals(const Value* other) const
{
    // Both sides must be null values, so a subclass that does not override this is unequal even to
    // itself.
    return other && other->IsType(TypeNull) && IsType(TypeNull);
}

bool Value::Equals(const Value* a, const Value* b)
{
    // A missing pointer is not a JSON null: comparing nullptr with a value from CreateNullValue()
    // gives false.
    if (!a || !b)
        return a == b;
    return a->Equals(b);
}

} // namespace base
