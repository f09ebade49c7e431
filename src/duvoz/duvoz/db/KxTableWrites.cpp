#include "duvoz/duvoz/db/KxTableWrites.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::atomic<std::uint64_t> s_generation{1};

// Replaced whole, never changed in place: the hooks read it without a lock on
// every row written. Old lists stay until exit, since a hook may still read one.
std::mutex s_tablesMutex;
std::vector<std::unique_ptr<const std::vector<std::string>>> s_tableLists;
std::atomic<const std::vector<std::string>*> s_tables{nullptr};

// One per connection, freed when the connection closes. Used only by the
// thread running the connection's statement, as SQLite's own state is.
struct ConnectionState
{
    bool wroteWatchedTable = false;
    // A commit of a watched write was announced and has not returned yet.
    bool committing = false;
    // The authorizer's last question was whether a watched table may be dropped.
    bool droppingWatchedTable = false;

    // The connection's own callbacks, run after the watch's.
    KxTableWrites::UpdateHook update = nullptr;
    void* updateContext = nullptr;
    KxTableWrites::CommitHook commit = nullptr;
    void* commitContext = nullptr;
    KxTableWrites::RollbackHook rollback = nullptr;
    void* rollbackContext = nullptr;
    KxTableWrites::Authorizer authorizer = nullptr;
    void* authorizerContext = nullptr;
    KxTableWrites::Trace trace = nullptr;
    unsigned traceMask = 0;
    void* traceContext = nullptr;
};

const char* const clientDataName = "kx.tableWrites";

ConnectionState* stateOf(sqlite3* db)
{
    return db ? static_cast<ConnectionState*>(sqlite3_get_clientdata(db, clientDataName)) : nullptr;
}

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

void onRowWritten(void* data, int operation, const char* database, const char* table, sqlite3_int64 row)
{
    auto* state = static_cast<ConnectionState*>(data);
    if (isWatched(table)) {
        state->wroteWatchedTable = true;
        bump();
    }
    if (state->update)
        state->update(state->updateContext, operation, database, table, row);
}

// SQLite calls this before the transaction's pages are written: a reader on
// another connection may still read the rows as they were. The generation
// moves once more when the commit has returned (onTrace).
int onCommit(void* data)
{
    auto* state = static_cast<ConnectionState*>(data);
    if (state->wroteWatchedTable) {
        state->wroteWatchedTable = false;
        state->committing = true;
        bump();
    }
    return state->commit ? state->commit(state->commitContext) : 0;
}

void onRollback(void* data)
{
    auto* state = static_cast<ConnectionState*>(data);
    if (state->wroteWatchedTable || state->committing) {
        state->wroteWatchedTable = false;
        state->committing = false;
        bump();
    }
    if (state->rollback)
        state->rollback(state->rollbackContext);
}

// The end of every statement: a commit announced during it has returned, its
// rows are in the file and every later read transaction sees them.
int onTrace(unsigned type, void* data, void* statement, void* detail)
{
    auto* state = static_cast<ConnectionState*>(data);
    if (type == SQLITE_TRACE_PROFILE && state->committing) {
        state->committing = false;
        bump();
    }
    if (state->trace && (state->traceMask & type))
        return state->trace(type, state->traceContext, statement, detail);
    return 0;
}

int stricter(int a, int b)
{
    const auto rank = [](int answer) { return answer == SQLITE_DENY ? 2 : answer == SQLITE_IGNORE ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

// A DELETE without WHERE clears the table without visiting its rows, so the
// row hook would not hear of it; ignoring the DELETE (and only that) makes
// SQLite delete row by row. DROP TABLE asks about a DELETE of the table right
// after the drop itself, and there ignoring would skip the drop: that one is
// allowed, and the drop counts as a write.
int onAuthorize(void* data, int action, const char* table, const char* detail, const char* database,
                const char* trigger)
{
    auto* state = static_cast<ConnectionState*>(data);
    const bool dropping = state->droppingWatchedTable;
    state->droppingWatchedTable = false;
    int answer = SQLITE_OK;
    if ((action == SQLITE_DROP_TABLE || action == SQLITE_DROP_TEMP_TABLE) && isWatched(table)) {
        state->droppingWatchedTable = true;
        state->wroteWatchedTable = true;
        bump();
    } else if (action == SQLITE_DELETE && !dropping && isWatched(table)) {
        answer = SQLITE_IGNORE;
    }
    if (state->authorizer)
        answer = stricter(answer, state->authorizer(state->authorizerContext, action, table, detail, database, trigger));
    return answer;
}

void installTrace(sqlite3* db, ConnectionState* state)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE | (state->trace ? state->traceMask : 0u), onTrace, state);
}

void freeState(void* data)
{
    auto* state = static_cast<ConnectionState*>(data);
    // Closed inside a transaction: SQLite rolls it back without a hook.
    if (state->wroteWatchedTable || state->committing)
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
    installTrace(db, state);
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
    return generation() == before;
}

bool KxTableWrites::isWatching(sqlite3* db)
{
    return stateOf(db) != nullptr;
}

void KxTableWrites::setUpdateHook(sqlite3* db, UpdateHook hook, void* context)
{
    if (ConnectionState* state = stateOf(db)) {
        state->update = hook;
        state->updateContext = context;
    } else {
        sqlite3_update_hook(db, hook, context);
    }
}

void KxTableWrites::setCommitHook(sqlite3* db, CommitHook hook, void* context)
{
    if (ConnectionState* state = stateOf(db)) {
        state->commit = hook;
        state->commitContext = context;
    } else {
        sqlite3_commit_hook(db, hook, context);
    }
}

void KxTableWrites::setRollbackHook(sqlite3* db, RollbackHook hook, void* context)
{
    if (ConnectionState* state = stateOf(db)) {
        state->rollback = hook;
        state->rollbackContext = context;
    } else {
        sqlite3_rollback_hook(db, hook, context);
    }
}

void KxTableWrites::setAuthorizer(sqlite3* db, Authorizer authorizer, void* context)
{
    if (ConnectionState* state = stateOf(db)) {
        state->authorizer = authorizer;
        state->authorizerContext = context;
    } else {
        sqlite3_set_authorizer(db, authorizer, context);
    }
}

void KxTableWrites::setTrace(sqlite3* db, unsigned mask, Trace trace, void* context)
{
    if (ConnectionState* state = stateOf(db)) {
        state->trace = trace;
        state->traceMask = trace ? mask : 0u;
        state->traceContext = context;
        installTrace(db, state);
    } else {
        sqlite3_trace_v2(db, trace ? mask : 0u, trace, context);
    }
}
