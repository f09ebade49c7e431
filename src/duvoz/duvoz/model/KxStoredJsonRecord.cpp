/*
 * Reads and writes a JSON text under a key, and posts an event when a save really changed it. save
 * turns the value into text, writeChangedText compares and writes it within a transaction, and
 * only its success lets the event go out.
 */
#include "duvoz/duvoz/model/KxStoredJsonRecord.h"

#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "duvoz/duvoz/dao/KxKeyValueDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <exception>

namespace kx {

namespace {

// Reads and writes the row in one immediate transaction, unless the
// connection is in one already. False when the row could not be written.
bool writeChangedText(SQLite::Database& database, const std::string& key, const std::string& text,
                      bool* changed)
{
    // SQLite turns autocommit off while a transaction is open, so true here means this function
    // must also end what it begins. IMMEDIATE takes the write lock before the read, so no other
    // connection can change the row between comparison and write.
    const bool ownTransaction = sqlite3_get_autocommit(database.getHandle()) != 0;
    try {
        if (ownTransaction)
            KxStatement::execute(database, "BEGIN IMMEDIATE TRANSACTION");
    } catch (const std::exception& e) {
        KXLOG_ERROR("Cannot store {}: {}", key, e.what());
        return false;
    }
    std::string stored;
    // A failed read leaves *changed false, so nothing is written and an own transaction is rolled
    // back.
    bool ok = KeyValueDao::select(key, &stored, database);
    *changed = ok && stored != text;
    if (*changed)
        ok = KeyValueDao::insertOrUpdate(key, text, database);
    if (!ownTransaction)
        return ok;
    try {
        KxStatement::execute(database, ok ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION");
        return ok;
    } catch (const std::exception& e) {
        KXLOG_ERROR("Cannot store {}: {}", key, e.what());
        // A failed COMMIT can leave the transaction open, which would make the next save on this
        // connection join it. *changed may still be true here, so save tests the return value
        // first.
        database.tryExec("ROLLBACK TRANSACTION");
        return false;
    }
}

} // namespace

Json StoredJsonRecord::load(const std::string& key)
{
    const KxDatabase::Connection connection = KxDatabase::database();
    return json::parse(KeyValueDao::select(key, *connection));
}

bool StoredJsonRecord::save(const std::string& key, const Json& value, const char* changedEventName)
{
    const KxDatabase::Connection connection = KxDatabase::database();
    bool changed = false;
    if (!writeChangedText(*connection, key, json::dump(value), &changed))
        return false;
    if (changed)
        EventNotifier::staticPostEvent(changedEventName);
    return true;
}

} // namespace kx
