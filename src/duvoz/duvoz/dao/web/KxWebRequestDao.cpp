/*
 * Keeps web requests as table rows and hands them back in ascending id order, so that a caller can
 * work through them like a queue. The macro and the two specialisations give the generic KxBaseDao
 * its column mapping, which insertOrUpdate, remove and oldest then build on. A uuid ties a request
 * to a row already stored, and insertOrUpdate returns 0 when nothing was written.
 */
#include "duvoz/duvoz/dao/web/KxWebRequestDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

KX_DAO_TABLE_FROM_CATALOGUE(kx::WebRequest, WebRequest);

template <>
void KxBaseDao<kx::WebRequest>::bind(SQLite::Statement& query, const kx::WebRequest& record,
                                     bool skipPrimaryKey)
{
    // SQLiteCpp throws on binding a name that the statement does not contain, so a statement
    // without :id needs skipPrimaryKey.
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":server_type", record.serverType);
    query.bind(":path", record.path);
    query.bind(":json", record.json);
    query.bind(":uuid", record.uuid);
}

template <> void KxBaseDao<kx::WebRequest>::fillFromQuery(kx::WebRequest* record, SQLite::Statement& query)
{
    record->id = kx::dao::intColumn(query, "id");
    record->serverType = kx::dao::intColumn(query, "server_type");
    record->path = kx::dao::textColumn(query, "path");
    record->json = kx::dao::textColumn(query, "json");
    record->uuid = kx::dao::textColumn(query, "uuid");
}

namespace kx {

namespace {

using Dao = KxBaseDao<WebRequest>;

} // namespace

int WebRequestDao::insertOrUpdate(WebRequest* request, SQLite::Database& database)
{
    // A request without a uuid cannot be matched to a row and is inserted anew.
    if (!request->uuid.empty()) {
        const std::vector<WebRequest> stored = Dao::selectBy(Uuid, request->uuid, 0, 0, database);
        // On a match the caller's request takes over the stored id, and the json column alone is
        // rewritten.
        if (!stored.empty() && stored.back().id != 0) {
            request->id = stored.back().id;
            KXLOG_PRINTF(2, "Updating db web request(%d, %s) with new json", request->id,
                         request->path.c_str());
            if (!Dao::updateColumn(JsonText, request->json, *request, database))
                return 0;
            return request->id;
        }
    }
    const int64_t id = Dao::insert(*request, database);
    request->id = static_cast<int>(id);
    if (request->id == 0)
        return 0;
    KXLOG_PRINTF(2, "Inserted db web request(%d, %s)", request->id, request->path.c_str());
    return request->id;
}

bool WebRequestDao::remove(int id, SQLite::Database& database)
{
    KXLOG_PRINTF(2, "Removing db web request(%d)", id);
    return Dao::delete_(Id, std::to_string(id), database);
}

WebRequest WebRequestDao::oldest(const std::set<int>& skippedIds, int afterId, SQLite::Database& database)
{
    // The skipped ids are few (the requests in flight): they are passed over
    // here rather than spliced into the statement.
    const std::string sql = std::string("SELECT * FROM ") + Dao::tableName + " WHERE id > :after ORDER BY id";
    try {
        KxStatement query(database, sql);
        query.bind(":after", afterId > 0 ? afterId : 0);
        while (query.executeStep()) {
            WebRequest request = Dao::fromQuery(query);
            // With rows 3, 5 and 8, afterId 0 and 3 skipped, this returns 5; with afterId 5 it
            // returns 8.
            if (skippedIds.count(request.id) == 0)
                return request;
        }
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
    }
    // Reached when no row is left and also after a logged database error, so the caller sees the
    // same default request for both.
    return WebRequest();
}

} // namespace kx
