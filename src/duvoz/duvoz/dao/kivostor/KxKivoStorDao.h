#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The archive server of each group (table group_kivostor: one row per group
// that has one; one server may serve several groups), and the archive
// servers concerned by a conversation. Every list of archive server kivo ids
// is sorted ascending by byte value and holds no duplicates. All operations
// run on KxDatabase::database() of the calling thread; a database failure is
// logged and gives false, or the rows read until then.
class KivoStorDao
{
public:
    // False also for a group that already has one: a group has at most one.
    static bool insertKivoStorForGroup(const std::string& kivoStorKivoId, const std::string& groupKivoId);
    // Every group's row of that server; true when one was deleted.
    static bool deleteKivoStor(const std::string& kivoStorKivoId);

    // Of every group the user belongs to, subgroups included.
    static std::vector<std::string> kivoStorsForUser(const std::string& userKivoId);
    // Zero or one entry.
    static std::vector<std::string> kivoStorsForGroup(const std::string& groupKivoId);
    // Those that keep a conversation with the contact: with a user, the
    // user's and the signed-in user's; with a group, the group's, or for an
    // on-call group without one its parent's; with a multiparty chat, the
    // signed-in user's and every participant's. Empty for anything else.
    static std::vector<std::string> kivoStorsForKivoId(const std::string& kivoId);
    // Moves whenever a table that kivoStorsForKivoId reads, or the archive
    // servers' own user rows, may have changed: an answer may be kept while
    // this stays the same (see KxTableWrites::mayKeep). The on-call groups it
    // consults come from a copy kept for the session, not from a table.
    static std::uint64_t lookupGeneration();
};

} // namespace kx
