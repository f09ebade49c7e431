#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace kx {

// kxlib's JSON value. Records read it through the accessors below, which never
// throw: a missing member, a null or a value of another type reads as the
// empty text, 0 or false, so a server that leaves a field out or changes its
// type cannot break a reader.
using Json = nlohmann::json;

namespace json {

// The value of a JSON text; null when the text is not JSON (the parser's
// complaint is not kept), so a reader of a bad reply sees only empty members.
// "-0" is read as the float -0.0 (withNegativeZeroKept).
Json parse(const std::string& text);

// The text with every number written "-0" as "-0.0", for nlohmann to read
// it as the float it is: read as the integer 0, its sign would be gone
// before a typed reader could refuse it as a count.
std::string withNegativeZeroKept(const std::string& text);

// Whether the text opens more than `levels` arrays or objects inside one
// another, brackets inside strings aside. A scan of the bytes that stops at
// the first level too deep: it is run before parse() by readers that write a
// value out again, since nlohmann's serializer recurses once per level.
bool nestsDeeperThan(const std::string& text, int levels);

// The compact text of a value as kxlib stores it: object members in ascending
// byte order of their keys, ", " between items and ": " after a key, strings
// with control characters, U+2028 and U+2029 escaped and other UTF-8 kept.
// Integers are written in decimal, other numbers with 17 significant digits
// (the non-finite ones as null, -0 as -0.0 so that it reads back a float).
std::string dump(const Json& value);

// The member of an object, or a shared null value when the value is not an
// object or has no such member.
const Json& member(const Json& object, const std::string& key);
// The item of an array, or a shared null value when the value is not an array
// or the index lies past its end.
const Json& item(const Json& array, std::size_t index);

// The items of an array; an empty list for any other value (iterating a
// nlohmann object or scalar directly would visit its values instead).
const Json::array_t& arrayItems(const Json& value);

std::string stringValue(const Json& value);
// Numbers are cut towards zero (7.9 reads 7) and held to the type's range;
// NaN reads 0. Anything but a number reads 0.
int intValue(const Json& value);
int64_t int64Value(const Json& value);
double numberValue(const Json& value);
bool boolValue(const Json& value);

// Shorthands for the common member reads.
inline std::string stringValue(const Json& object, const std::string& key)
{
    return stringValue(member(object, key));
}
inline int intValue(const Json& object, const std::string& key)
{
    return intValue(member(object, key));
}
inline int64_t int64Value(const Json& object, const std::string& key)
{
    return int64Value(member(object, key));
}
inline double numberValue(const Json& object, const std::string& key)
{
    return numberValue(member(object, key));
}
inline bool boolValue(const Json& object, const std::string& key)
{
    return boolValue(member(object, key));
}

// The JSON type a record's member is read in.
enum class Type { Text, Number, Boolean, Object, Array };
struct TypedMember
{
    const char* key;
    Type type;
};
// The first of the members that `object` holds with another type than
// listed; empty when there is none. Null is no value, as an absent member.
// What is merged into a stored row is checked with it first: the accessors
// above would read a mistyped member as empty and store that.
std::string mistypedMember(const Json& object, std::initializer_list<TypedMember> members);

} // namespace json
} // namespace kx
