/*
 * Keeps change notifications in their table, one row for a pair of subject and kivo_id as long as
 * rows are added through insert, which looks the pair up first. The caller takes the next row with
 * selectNext, passing the ids it wants left out, then removes it or notes an error code on it.
 * bind and fillFromQuery translate between record and row for the generic KxBaseDao code. The
 * updates written out here run through execOnRow, so an exception and an id that is not there both
 * come back as false.
 */
#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <ctime>

KX_DAO_TABLE_FROM_CATALOGUE(kx::ChangeNotification, ChangeNotification);

template <>
void KxBaseDao<kx::ChangeNotification>::bind(SQLite::Statement& query, const kx::ChangeNotification& record,
                                             bool skipPrimaryKey)
{
    // Must follow the statement's text: SQLiteCpp throws when a name is bound that the SQL does
    // not contain, so a statement without ":id" needs skipPrimaryKey.
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":subject", record.subject);
    query.bind(":kivo_id", record.kivo_id);
    query.bind(":json", record.json);
    query.bind(":has_payload", record.has_payload ? 1 : 0);
    query.bind(":timestamp", static_cast<int64_t>(record.timestamp));
    query.bind(":errors", record.errors);
}

template <>
void KxBaseDao<kx::ChangeNotification>::fillFromQuery(kx::ChangeNotification* record,
                                                      SQLite::Statement& query)
{
    record->id = kx::dao::intColumn(query, "id");
    record->subject = kx::dao::textColumn(query, "subject");
    record->kivo_id = kx::dao::textColumn(query, "kivo_id");
    record->json = kx::dao::textColumn(query, "json");
    // Just 1 counts as true, which is what bind writes; a row holding 2 would read as false.
    record->has_payload = kx::dao::intColumn(query, "has_payload") == 1;
    const SQLite::Column timestamp = query.getColumn("timestamp");
    record->timestamp = timestamp.isNull() ? 0 : timestamp.getInt64();
    record->errors = kx::dao::textColumn(query, "errors");
}

namespace kx {

namespace {

using Dao = KxBaseDao<ChangeNotification>;
using kx::dao::Query;

// Runs a statement that binds ":id" and whatever `bindRest` binds; false on
// error (logged) or when no row changed.
template <typename Bind>
bool execOnRow(const std::string& sql, int id, SQLite::Database& database, Bind bindRest)
{
    try {
        KxStatement query(database, sql);
        query.bind(":id", id);
        bindRest(query);
        // SQLite counts a row matched by the WHERE clause as changed even when it gets the values
        // it already had, so 0 here means that no row has this id.
        return query.exec() > 0;
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
        return false;
    }
}

} // namespace

// Returns the row's id, also set in the record, or 0 when the notification was not stored. The
// record is changed on both paths: a repeated notification takes over the stored time and errors,
// a new one gets the current time and no errors.
int ChangeNotificationDao::insert(ChangeNotification* record, SQLite::Database& database)
{
    Query sameRecord;
    sameRecord.columns.emplace_back(Subject, record->subject);
    sameRecord.columns.emplace_back(KivoId, record->kivo_id);
    const ChangeNotification stored = Dao::selectOne(sameRecord, database);
    if (stored.id != 0) {
        // The row keeps its id, time and errors; the UPDATE below touches json and has_payload
        // alone. If row 7 has errors "500", a second notification for the same pair leaves it row
        // 7 with "500", and the record then says the same.
        record->id = stored.id;
        record->timestamp = stored.timestamp;
        record->errors = stored.errors;
        KXLOG_PRINTF(2, "Updating CN(%d, %s, %s) with new json", record->id, record->subject.c_str(),
                     record->kivo_id.c_str());
        const std::string sql = std::string("UPDATE ") + Dao::tableName +
                                " SET json = :json, has_payload = :has_payload WHERE id = :id";
        const bool updated = execOnRow(sql, record->id, database, [record](SQLite::Statement& query) {
            query.bind(":json", record->json);
            query.bind(":has_payload", record->has_payload ? 1 : 0);
        });
        // The row still holds the older data: this notification is not stored.
        if (!updated)
            record->id = 0;
        return record->id;
    }
    // Whatever time and errors the caller had set are replaced before the row is written.
    record->timestamp = static_cast<int64_t>(std::time(nullptr));
    record->errors.clear();
    const int64_t id = Dao::insert(*record, database);
    record->id = static_cast<int>(id);
    if (record->id == 0)
        return 0;
    KXLOG_PRINTF(2, "Inserted CN(%d, %s, %s)", record->id, record->subject.c_str(), record->kivo_id.c_str());
    return record->id;
}

bool ChangeNotificationDao::remove(int id, SQLite::Database& database)
{
    KXLOG_PRINTF(2, "Removing CN(%d)", id);
    return Dao::delete_(Id, std::to_string(id), database);
}

bool ChangeNotificationDao::updateErrorCode(int id, int code, SQLite::Database& database)
{
    KXLOG_PRINTF(2, "Updating error code CN(%d, %d)", id, code);
    // Codes gather in one text: 404 on an empty field gives "404", then 500 gives "404, 500". The
    // NULL test is needed because NULL joined to text with || is NULL in SQL, which would lose the
    // code. ":code" stands twice but is one parameter, so one bind fills both places.
    const std::string sql = std::string("UPDATE ") + Dao::tableName +
                            " SET errors = CASE WHEN errors IS NULL OR errors = '' THEN :code"
                            " ELSE errors || ', ' || :code END WHERE id = :id";
    return execOnRow(sql, id, database,
                     [code](SQLite::Statement& query) { query.bind(":code", std::to_string(code)); });
}

bool ChangeNotificationDao::clearErrors(int id, SQLite::Database& database)
{
    KXLOG_PRINTF(2, "Clearing error codes CN(%d)", id);
    // Success depends on the row being there, not on its having had errors: clearing an already
    // empty field still gives true.
    const std::string sql = std::string("UPDATE ") + Dao::tableName + " SET errors = '' WHERE id = :id";
    return execOnRow(sql, id, database, [](SQLite::Statement&) {});
}

kx::dao::Query ChangeNotificationDao::nextQuery(const std::set<int>& skippedIds)
{
    Query query;
    if (!skippedIds.empty()) {
        // Numbers the program formats itself, never data; the only
        // condition, so without a leading link word.
        std::string list;
        for (int id : skippedIds)
            list += (list.empty() ? "" : ", ") + std::to_string(id);
        // With ids 3 and 8 to skip this gives "id NOT IN (3, 8)". An empty set adds no condition
        // at all, so every row qualifies.
        query.rawConditions.push_back("id NOT IN (" + list + ")");
    }
    query.orderBy.push_back({Id, 0});
    query.limit = 1;
    return query;
}

// A result with id 0 means there was no row to give, the same sign insert relies on after its
// lookup.
ChangeNotification ChangeNotificationDao::selectNext(const std::set<int>& skippedIds,
                                                     SQLite::Database& database)
{
    return Dao::selectOne(nextQuery(skippedIds), database);
}

ChangeNotification ChangeNotificationDao::selectById(int id, SQLite::Database& database)
{
    return Dao::selectOneBy(Id, std::to_string(id), 0, database);
}

std::vector<ChangeNotification> ChangeNotificationDao::selectAll(SQLite::Database& database)
{
    Query query;
    query.orderBy.push_back({Id, 0});
    return Dao::select(query, database);
}

} // namespace kx
