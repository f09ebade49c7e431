#pragma once

#include "duvoz/duvoz/model/KxOnCallGroup.h"

#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace kx {

// kxlib's read access to the on-call groups the desktop stores as one JSON
// array under "oncall_group_list" in the key/value table: their kivo ids and
// version stamps, for the archive client and the on-call update service.
//
// The parsed list is cached for the process, filled by the first read that
// finds groups and kept for the rest of the session; a list the desktop stores
// later is not seen until then. The cache is emptied when a session starts or
// finishes, so the next user on the machine never gets the previous user's
// groups. Any thread may read; the connection passed in is used.
class OnCallGroupsDao
{
public:
    static const char* settingsKey() { return "oncall_group_list"; }

    // The groups with a kivo id in array order; none for anything but an array.
    static std::vector<OnCallGroup> parseJsonArray(const std::string& json);

    // The cached list, read and parsed first while it is empty (so a stored
    // list without groups is read again on every call).
    static std::vector<OnCallGroup> selectAll(SQLite::Database& db);
    // The first group with exactly that kivo id (case-sensitive); an empty one otherwise.
    static OnCallGroup groupWithId(const std::string& kivoId, SQLite::Database& db);

    static void clearCache();
};

} // namespace kx
