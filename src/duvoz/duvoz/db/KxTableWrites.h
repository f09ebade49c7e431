#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

// Tells an answer read from a few tables whether it may still be used: every
// connection this process opens (kxlib's and the Qt driver's alike, both run
// on the one SQLCipher library) reports each row it writes to a watched table,
// and the end of the commit or rollback that ends such a write. A writer in
// another process is not seen: one data folder belongs to one process.
//
// The generation moves again once a commit has returned, when its rows are
// visible to every connection: SQLite announces a commit before its pages
// reach the file, so a read between the announcement and the end sees the
// rows as they were, and only a later move tells the reader so. Order, not
// time: an answer kept while the generation stands was read after the last
// commit of a watched table had ended, however long that commit took.
//
// Counts are conservative: a write that is rolled back, or a change that
// leaves the rows as they were, still counts.
//
// SQLite holds one callback of each kind per connection; the watch takes the
// update, commit and rollback hooks, the authorizer and the profile trace of
// every connection. A connection that wants its own sets it through the
// setters below, which run it after the watch's own, never through SQLite's
// functions, which would silently end the watch (a test lists every call).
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
    // Whether an answer read while generation() stood at `before` (read
    // before the rows) may be kept for as long as generation() still gives
    // `before`: nothing wrote a watched table, nor ended a commit of one,
    // since.
    static bool mayKeep(std::uint64_t before);

    // A connection's own callbacks, as SQLite's sqlite3_update_hook,
    // sqlite3_commit_hook, sqlite3_rollback_hook, sqlite3_set_authorizer and
    // sqlite3_trace_v2 take them; null removes the connection's own. On a
    // watched connection they run after the watch's (an authorizer's
    // stricter answer wins: deny over ignore over allow); on any other they
    // are set as they are.
    using UpdateHook = void (*)(void*, int, const char*, const char*, long long);
    using CommitHook = int (*)(void*);
    using RollbackHook = void (*)(void*);
    using Authorizer = int (*)(void*, int, const char*, const char*, const char*, const char*);
    using Trace = int (*)(unsigned, void*, void*, void*);
    static void setUpdateHook(sqlite3* db, UpdateHook hook, void* context);
    static void setCommitHook(sqlite3* db, CommitHook hook, void* context);
    static void setRollbackHook(sqlite3* db, RollbackHook hook, void* context);
    static void setAuthorizer(sqlite3* db, Authorizer authorizer, void* context);
    static void setTrace(sqlite3* db, unsigned mask, Trace trace, void* context);
    // Whether the watch reports the connection's writes.
    static bool isWatching(sqlite3* db);
};
