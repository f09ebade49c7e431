#pragma once

#include <cstdint>
#include <string>

namespace kx {

// One of the user's fax contacts as the local table keeps it: a fax number
// with an optional voice number, organisation and name. The server holds the
// list; the local table is its copy (see web/fax/).
struct FaxContact
{
    int32_t id = 0;           // local row id; 0 while not stored
    std::string uuid;         // shared with the server; empty for one just typed in
    std::string fax_number;   // as received or typed, not normalised
    std::string voice_number;
    std::string organization;
    std::string contact_name;
    // Only contacts a user made may be changed from here; an administrator's may not.
    bool is_created_by_user = false;
    std::string group_kivo_id;

    // A lookup that finds nothing gives a default record, and no stored
    // contact lacks a fax number: so this also means "not found".
    bool isEmpty() const { return fax_number.empty(); }
    // The lines a list shows: the fax number, then the organisation and the
    // name when set. The voice number is not shown.
    std::string toMultiLineString() const;
};

} // namespace kx
