#include "duvoz/duvoz/util/KxJson.h"

#include <cmath>
#include <limits>

namespace kx::json {

namespace {

const Json& nullJson()
{
    static const Json value;
    return value;
}

template <typename Integer>
Integer integerValue(const Json& value)
{
    using Limits = std::numeric_limits<Integer>;
    switch (value.type()) {
    case Json::value_t::number_integer: {
        const int64_t number = value.get<int64_t>();
        if (number < static_cast<int64_t>(Limits::min()))
            return Limits::min();
        if (number > static_cast<int64_t>(Limits::max()))
            return Limits::max();
        return static_cast<Integer>(number);
    }
    case Json::value_t::number_unsigned: {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(Limits::max()))
            return Limits::max();
        return static_cast<Integer>(number);
    }
    case Json::value_t::number_float: {
        const double number = std::trunc(value.get<double>());
        if (std::isnan(number))
            return 0;
        // The bounds are powers of two, so these comparisons are exact.
        if (number <= static_cast<double>(Limits::min()))
            return Limits::min();
        if (number >= -static_cast<double>(Limits::min()))
            return Limits::max();
        return static_cast<Integer>(number);
    }
    default:
        return 0;
    }
}

} // namespace

Json parse(const std::string& text)
{
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return Json();
    return value;
}

const Json::array_t& arrayItems(const Json& value)
{
    static const Json::array_t empty;
    return value.is_array() ? value.get_ref<const Json::array_t&>() : empty;
}

const Json& member(const Json& object, const std::string& key)
{
    if (!object.is_object())
        return nullJson();
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

const Json& item(const Json& array, std::size_t index)
{
    if (!array.is_array() || index >= array.size())
        return nullJson();
    return array[index];
}

std::string stringValue(const Json& value)
{
    return value.is_string() ? value.get_ref<const std::string&>() : std::string();
}

int intValue(const Json& value)
{
    return integerValue<int>(value);
}

int64_t int64Value(const Json& value)
{
    return integerValue<int64_t>(value);
}

double numberValue(const Json& value)
{
    return value.is_number() ? value.get<double>() : 0.0;
}

bool boolValue(const Json& value)
{
    return value.is_boolean() && value.get<bool>();
}

} // namespace kx::json
