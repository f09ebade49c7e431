#include "duvoz/duvoz/db/KxTableWrites.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Far longer than a commit takes from its announcement to its end, with the
// largest transaction the desktop writes.
constexpr auto commitSettleTime = std::chrono::seconds(1);

std::atomic<std::uint64_t> s_generation{1};

// Replaced whole, never changed in place: the hooks read it without a lock on
// every row written. Old lists stay until exit, since a hook may still read one.
std::mutex s_tablesMutex;
std::vector<std::unique_ptr<const std::vector<std::string>>> s_tableLists;
std::atomic<const std::vector<std::string>*> s_tables{nullptr};

// When each thread last began committing a watched write.
std::mutex s_commitsMutex;
std::map<std::thread::id, Clock::time_point> s_commits;

// One per connection, freed when the connection closes.
struct ConnectionState
{
    bool wroteWatchedTable = false;
    // The authorizer's last question was whether a watched table may be dropped.
    bool droppingWatchedTable = false;
};

const char* const clientDataName = "kx.tableWrites";

bool isWatched(const char* table)
{
    const std::vector<std::string>* tables = s_tables.load(std::memory_order_acquire);
    if (!tables || !table)
        return false;
    return std::any_of(tables->begin(), tables->end(), [table](const std::string& name) {
        return sqlite3_stricmp(name.c_str(), table) == 0;
    });
}

void bump()
{
    s_generation.fetch_add(1, std::memory_order_seq_cst);
}

void onRowWritten(void* data, int /*operation*/, const char* /*database*/, const char* table,
                  sqlite3_int64 /*row*/)
{
    if (!isWatched(table))
        return;
    static_cast<ConnectionState*>(data)->wroteWatchedTable = true;
    bump();
}

// Bumped again at the end of the transaction: a reader on another connection
// may have read the rows as they were before the commit after the row's own bump.
int onCommit(void* data)
{
    auto* state = static_cast<ConnectionState*>(data);
    if (state->wroteWatchedTable) {
        state->wroteWatchedTable = false;
        {
            std::lock_guard<std::mutex> lock(s_commitsMutex);
            s_commits[std::this_thread::get_id()] = Clock::now();
        }
        bump();
    }
    return 0; // the commit goes on
}

void onRollback(void* data)
{
    auto* state = static_cast<ConnectionState*>(data);
    if (state->wroteWatchedTable) {
        state->wroteWatchedTable = false;
        bump();
    }
}

// A DELETE without WHERE clears the table without visiting its rows, so the
// row hook would not hear of it; ignoring the DELETE (and only that) makes
// SQLite delete row by row. DROP TABLE asks about a DELETE of the table right
// after the drop itself, and there ignoring would skip the drop: that one is
// allowed, and the drop counts as a write.
int onAuthorize(void* data, int action, const char* table, const char* /*detail*/, const char* /*database*/,
                const char* /*trigger*/)
{
    auto* state = static_cast<ConnectionState*>(data);
    const bool dropping = state->droppingWatchedTable;
    state->droppingWatchedTable = false;
    if ((action == SQLITE_DROP_TABLE || action == SQLITE_DROP_TEMP_TABLE) && isWatched(table)) {
        state->droppingWatchedTable = true;
        state->wroteWatchedTable = true;
        bump();
        return SQLITE_OK;
    }
    return action == SQLITE_DELETE && !dropping && isWatched(table) ? SQLITE_IGNORE : SQLITE_OK;
}

void freeState(void* data)
{
    auto* state = static_cast<ConnectionState*>(data);
    // Closed inside a transaction: SQLite rolls it back without a hook.
    if (state->wroteWatchedTable)
        bump();
    delete state;
}

int watchConnection(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/)
{
    auto* state = new ConnectionState;
    if (sqlite3_set_clientdata(db, clientDataName, state, freeState) != SQLITE_OK)
        return SQLITE_NOMEM; // freeState has already run
    sqlite3_update_hook(db, onRowWritten, state);
    sqlite3_commit_hook(db, onCommit, state);
    sqlite3_rollback_hook(db, onRollback, state);
    sqlite3_set_authorizer(db, onAuthorize, state);
    // A new connection may see a file other than the one an answer was read
    // from (another user's, or one made again after a reset).
    bump();
    return SQLITE_OK;
}

using EntryPoint = void (*)();

} // namespace

void KxTableWrites::watchEveryConnection()
{
    // Registered once; SQLite ignores a second registration of the same function too.
    static const int registered = sqlite3_auto_extension(reinterpret_cast<EntryPoint>(watchConnection));
    (void)registered;
}

void KxTableWrites::watch(const std::vector<std::string>& tables)
{
    std::lock_guard<std::mutex> lock(s_tablesMutex);
    auto merged = std::make_unique<std::vector<std::string>>();
    if (const std::vector<std::string>* current = s_tables.load())
        *merged = *current;
    for (const std::string& table : tables) {
        if (std::find(merged->begin(), merged->end(), table) == merged->end())
            merged->push_back(table);
    }
    s_tables.store(merged.get(), std::memory_order_release);
    s_tableLists.push_back(std::move(merged));
    bump();
}

std::uint64_t KxTableWrites::generation()
{
    return s_generation.load(std::memory_order_seq_cst);
}

bool KxTableWrites::mayKeep(std::uint64_t before)
{
    if (generation() != before)
        return false;
    const auto self = std::this_thread::get_id();
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(s_commitsMutex);
    bool settled = true;
    for (auto it = s_commits.begin(); it != s_commits.end();) {
        if (now - it->second >= commitSettleTime) {
            it = s_commits.erase(it);
            continue;
        }
        // This thread's own commits have ended before it reads again.
        if (it->first != self)
            settled = false;
        ++it;
    }
    return settled;
}
