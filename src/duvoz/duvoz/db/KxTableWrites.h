#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tells an answer read from a few tables whether it may still be used: every
// connection this process opens (kxlib's and the Qt driver's alike, both run
// on the one SQLCipher library) reports each row it writes to a watched table,
// and the commit or rollback that ends such a write. A writer in another
// process is not seen: one data folder belongs to one process.
//
// Counts are conservative: a write that is rolled back, or a change that
// leaves the rows as they were, still counts.
class KxTableWrites
{
public:
    // Every connection opened from now on reports its writes. Called before
    // the first connection is opened (KxDatabase::initializeLibrary);
    // idempotent and thread-safe.
    static void watchEveryConnection();
    // Adds tables to the watched ones; names as the schema has them.
    static void watch(const std::vector<std::string>& tables);

    // Changes whenever a watched table may have changed.
    static std::uint64_t generation();
    // Whether an answer read while generation() stood at `before` may be
    // kept for as long as generation() still gives `before`: the generation
    // did not move meanwhile, and no other thread began committing a watched
    // write so recently that its rows might not yet have been visible to the
    // read (a commit is announced before it completes).
    static bool mayKeep(std::uint64_t before);
};
