/*
 * Reads outside JSON strictly: a member that does not fit the wanted type reads as an empty value,
 * and its place goes into a list of notes. A Fields is only a view, holding a pointer to its
 * object and one to the list, so both must outlive it. Views made by inner and items share the
 * list and carry a longer place, which gathers the notes of nested objects together. The caller
 * has to look at the list after reading, because the returned value alone does not tell a refused
 * member from an absent one.
 */
#include "duvoz/duvoz/util/KxJsonFields.h"

#include <cmath>
#include <utility>

namespace kx::json {

namespace {

// A static, because Fields keeps a pointer to the object it is given; a temporary empty object
// would leave that pointer dangling.
const Json& noMembers()
{
    static const Json value = Json::object();
    return value;
}

} // namespace

bool isSoundText(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        uint32_t code = 0;
        // 0xc0 and 0xc1 could only start overlong forms of ASCII, and leads above 0xf4 would pass
        // 0x10ffff. They end in the last branch, as does a continuation byte with no lead.
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text; tested before the loop below reads its bytes.
        if (i + length > size)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
            code = (code << 6) | (bytes[i + k] & 0x3f);
        }
        // The smallest code that needs this many bytes. e0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool wholeNumber(double value, int64_t min, int64_t max, int64_t* number)
{
    // 1e3 is a whole number written another way; 2.5 and -0 are not counts,
    // and rounding either would store a value nobody sent.
    if (!std::isfinite(value) || std::trunc(value) != value || (value == 0 && std::signbit(value)))
        return false;
    // 2^63 and past do not fit; below it the conversion is exact.
    if (value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return false;
    const int64_t whole = static_cast<int64_t>(value);
    if (whole < min || whole > max)
        return false;
    *number = whole;
    return true;
}

// `number` is written only on success, so a caller's preset value survives a refusal.
bool wholeNumber(const Json& value, int64_t min, int64_t max, int64_t* number)
{
    switch (value.type()) {
    case Json::value_t::number_integer: {
        const int64_t n = value.get<int64_t>();
        if (n < min || n > max)
            return false;
        *number = n;
        return true;
    }
    case Json::value_t::number_unsigned: {
        const uint64_t n = value.get<uint64_t>();
        // The signs of the bounds are tested first, so a negative bound is never cast to a huge
        // unsigned number.
        if (max < 0 || n > static_cast<uint64_t>(max) || (min > 0 && n < static_cast<uint64_t>(min)))
            return false;
        *number = static_cast<int64_t>(n);
        return true;
    }
    case Json::value_t::number_float:
        return wholeNumber(value.get<double>(), min, max, number);
    default:
        return false;
    }
}

std::string joined(const std::vector<std::string>& places)
{
    std::string line;
    for (const std::string& place : places) {
        if (!line.empty())
            line += ", ";
        line += place;
    }
    return line;
}

Fields::Fields(const Json& object, std::vector<std::string>* misread, std::string place)
    : m_object(&object), m_misread(misread), m_place(std::move(place))
{}

std::string Fields::placeOf(const char* key) const
{
    return m_place.empty() ? std::string(key) : m_place + "." + key;
}

// Null for an absent member, a JSON null and an object that is none; the readers then return their
// default without a note.
const Json* Fields::member(const char* key) const
{
    if (!m_object->is_object())
        return nullptr;
    const auto found = m_object->find(key);
    return found == m_object->end() || found->is_null() ? nullptr : &*found;
}

void Fields::note(const std::string& place) const
{
    if (m_misread)
        m_misread->push_back(place);
}

bool Fields::has(const char* key) const
{
    return member(key) != nullptr;
}

std::string Fields::text(const char* key) const
{
    const Json* value = member(key);
    if (!value)
        return std::string();
    // The type test has to come first: get_ref throws when the value is not a string.
    if (!value->is_string() || !isSoundText(value->get_ref<const std::string&>())) {
        note(placeOf(key));
        return std::string();
    }
    return value->get_ref<const std::string&>();
}

bool Fields::flag(const char* key) const
{
    const Json* value = member(key);
    if (!value)
        return false;
    if (!value->is_boolean()) {
        note(placeOf(key));
        return false;
    }
    return value->get<bool>();
}

// Returns 0 for an absent or refused member even when `min` is above 0, so the result can lie
// outside the range.
int64_t Fields::integer(const char* key, int64_t min, int64_t max) const
{
    const Json* value = member(key);
    if (!value)
        return 0;
    int64_t number = 0;
    if (!wholeNumber(*value, min, max, &number)) {
        note(placeOf(key));
        return 0;
    }
    return number;
}

// The result can always be read from. A member of another type is noted once, here; its own
// members then count as absent and add no notes.
Fields Fields::inner(const char* key) const
{
    const Json* value = member(key);
    if (value && !value->is_object())
        note(placeOf(key));
    return Fields(value && value->is_object() ? *value : noMembers(), m_misread, placeOf(key));
}

const Json::array_t& Fields::array(const char* key) const
{
    const Json* value = member(key);
    if (value && !value->is_array())
        note(placeOf(key));
    return arrayItems(value ? *value : noMembers());
}

// Items that are not objects still get a record, an empty one, so positions match the array's: for
// "a": [{}, 5] there are two records and the note "a[1]".
std::vector<Fields> Fields::items(const char* key) const
{
    std::vector<Fields> records;
    const Json::array_t& values = array(key);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string place = placeOf(key) + "[" + std::to_string(i) + "]";
        if (!values[i].is_object())
            note(place);
        records.emplace_back(values[i].is_object() ? values[i] : noMembers(), m_misread, place);
    }
    return records;
}

} // namespace kx::json
