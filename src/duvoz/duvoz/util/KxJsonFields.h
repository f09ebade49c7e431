#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kx::json {

// The members of one object of outside JSON (a notice, a reply), each read in
// the type its reader takes: a text only from a string holding no NUL and
// only well-formed UTF-8 (no surrogate halves), a flag only from a boolean, a
// count or time only from a whole number within the range the reader gives
// (no fraction, no -0, no text of digits). A member of another type reads as
// empty, false or 0 and its place is noted in the list given; whoever stores
// what was read refuses the whole object when one was noted, so nothing is
// stored from a value the sender did not give. An absent or null member is no
// value and is not noted; `has` tells it apart.
//
// The desktop records read Qt's variant maps the same way (RecordFields).
class Fields
{
public:
    // `place` names the object in the notes ("status", "media_files[0]").
    explicit Fields(const Json& object, std::vector<std::string>* misread = nullptr,
                    std::string place = std::string());

    // Whether the member holds a value (null counts as none).
    bool has(const char* key) const;
    std::string text(const char* key) const;
    bool flag(const char* key) const;
    int64_t integer(const char* key, int64_t min = std::numeric_limits<int64_t>::min(),
                    int64_t max = std::numeric_limits<int64_t>::max()) const;
    // The fields of an object member; of an empty object when it is none.
    Fields inner(const char* key) const;
    // The fields of each object of an array member, in order.
    std::vector<Fields> items(const char* key) const;
    // The member itself when it is an array; an empty one otherwise (noted
    // unless absent).
    const Json::array_t& array(const char* key) const;

    const Json& json() const { return *m_object; }
    std::string placeOf(const char* key) const;
    std::vector<std::string>* misread() const { return m_misread; }

private:
    const Json* member(const char* key) const;
    void note(const std::string& place) const;

    const Json* m_object;
    std::vector<std::string>* m_misread;
    std::string m_place;
};

// Whether a text of outside data may be read as one: no NUL, well-formed
// UTF-8 with no encoded surrogate half.
bool isSoundText(const std::string& text);

// Whether the number is whole, within [min, max], and not -0. Fractions, a
// value past the range and anything but a number are refused.
bool wholeNumber(const Json& value, int64_t min, int64_t max, int64_t* number);
// The same for a number a reader already holds as a double.
bool wholeNumber(double value, int64_t min, int64_t max, int64_t* number);

// The notes as one line for a log: "status.code, media_files[0].checksum".
std::string joined(const std::vector<std::string>& places);

} // namespace kx::json
