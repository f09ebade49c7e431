/*
 * Writes web requests and their replies to web_log, either straight into a database or through a
 * queue in memory that is flushed to one later. On both paths the request goes first, and its
 * reply and JSON error are attached afterwards, by the row id that insertRequest returned or by
 * the key the caller gave the queue. URL, request and response are masked before they are bound or
 * queued. The direct writes tell the registered observers about the row; the queue functions here
 * do not.
 */
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include "duvoz/duvoz/dao/KxRowDataObserver.h"
#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/KxLogRecordColumns.h"
#include "duvoz/duvoz/log/KxLogRecordQueue.h"
#include "duvoz/duvoz/log/web/KxWebLogMasking.h"
#include "duvoz/duvoz/util/KxObserverSet.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

KX_DAO_TABLE_FROM_CATALOGUE(kx::WebLogRecord, WebLog);

// Placeholders are matched by name, so the order of the lines is free, but each name has to occur
// in the statement: SQLiteCpp throws for an unknown one. A column added here needs its counterpart
// in fillFromQuery, or it is stored and not read back.
template<>
void KxBaseDao<kx::WebLogRecord>::bind(SQLite::Statement& query, const kx::WebLogRecord& record,
                                       bool skipPrimaryKey)
{
    kx::logcolumns::bindCommon(query, record, skipPrimaryKey);
    query.bind(":module", record.module);
    query.bind(":method", record.method);
    query.bind(":url", record.url);
    query.bind(":response_code", record.response_code);
    query.bind(":duration", record.duration);
    query.bind(":json_error", record.json_error);
    query.bind(":request", record.request);
    query.bind(":response", record.response);
}

template<>
void KxBaseDao<kx::WebLogRecord>::fillFromQuery(kx::WebLogRecord* record, SQLite::Statement& query)
{
    using kx::dao::intColumn;
    using kx::dao::textColumn;
    kx::logcolumns::fillCommon(record, query);
    record->module = intColumn(query, "module");
    record->method = intColumn(query, "method");
    record->url = textColumn(query, "url");
    record->response_code = intColumn(query, "response_code");
    record->duration = intColumn(query, "duration");
    record->json_error = intColumn(query, "json_error");
    record->request = textColumn(query, "request");
    record->response = textColumn(query, "response");
}

namespace kx {

namespace {

// Counts text lengths on top of the fixed struct size: a 40 byte URL with a 1000 byte request and
// no reply yet gives sizeof(WebLogRecord) + 1040. Attaching a reply later raises the figure for
// the same record.
std::size_t recordBytes(const WebLogRecord& record)
{
    return sizeof(WebLogRecord) + record.url.size() + record.request.size() + record.response.size();
}

LogRecordQueue<WebLogRecord>& queue()
{
    // Built on the first call, which C++ makes safe across threads; every queue function below
    // works on this one instance.
    static LogRecordQueue<WebLogRecord> records("web log", WebLogRecordDao::maxQueuedRecords,
                                                WebLogRecordDao::maxQueuedBytes, recordBytes);
    return records;
}

ObserverSet<RowDataObserver>& observers()
{
    static ObserverSet<RowDataObserver> set(ObserverSet<RowDataObserver>::Order::Registration);
    return set;
}

// Building a std::string from a null pointer is undefined, so a missing URL, request or response
// becomes empty text here.
std::string text(const char* value)
{
    return value ? value : "";
}

// Shared by the direct and the queued insert, so both store the same masked form. The reply fields
// keep their defaults (0 and empty) until an update fills them, and id stays 0 unless the caller
// sets it.
WebLogRecord requestRecord(int module, WebLogRecord::HttpMethod method, const char* url, const char* request)
{
    WebLogRecord record;
    record.module = module;
    logcolumns::stampCommon(&record);
    record.method = method;
    record.url = WebLogMasking::mask(text(url));
    record.request = WebLogMasking::mask(text(request));
    return record;
}

// Runs an UPDATE of one row; true when it changed the row.
template<typename Bind>
bool updateRow(const std::string& sql, SQLite::Database& database, Bind&& bind)
{
    // Preparing and binding are inside the try as well, so a failure in either is logged with its
    // SQL and reads as false, just like an id that matches no row.
    try {
        KxStatement query(database, sql);
        bind(query);
        return query.exec() > 0;
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
        return false;
    }
}

} // namespace

int WebLogRecordDao::insertRequest(int module, WebLogRecord::HttpMethod method, const char* url,
                                   const char* request, SQLite::Database& database)
{
    const int rowId =
        static_cast<int>(KxBaseDao<WebLogRecord>::insert(requestRecord(module, method, url, request), database));
    // Comes after the insert, so an observer that looks the row up by this id can find it.
    notifyObservers(RowInserted, rowId);
    return rowId;
}

bool WebLogRecordDao::updateResponse(int id, int duration, int responseCode, int jsonError, const char* response,
                                     SQLite::Database& database)
{
    const bool changed = updateRow("UPDATE web_log SET duration = :duration, response_code = :response_code, "
                                   "json_error = :json_error, response = :response  WHERE id = :id",
                                   database, [&](SQLite::Statement& query) {
                                       query.bind(":duration", duration);
                                       query.bind(":response_code", responseCode);
                                       query.bind(":json_error", jsonError);
                                       // SQLiteCpp copies a std::string when binding it, so the
                                       // masked temporary may be gone by the time the statement
                                       // runs.
                                       query.bind(":response", WebLogMasking::mask(text(response)));
                                       query.bind(":id", id);
                                   });
    if (changed)
        notifyObservers(RowChanged, id);
    return changed;
}

bool WebLogRecordDao::updateJsonError(int id, int jsonError, SQLite::Database& database)
{
    // Sets this one column, leaving the duration, response code and response from updateResponse
    // as they are.
    const bool changed = updateRow("UPDATE web_log SET json_error = :json_error  WHERE id = :id", database,
                                   [&](SQLite::Statement& query) {
                                       query.bind(":json_error", jsonError);
                                       query.bind(":id", id);
                                   });
    if (changed)
        notifyObservers(RowChanged, id);
    return changed;
}

void WebLogRecordDao::insertRequestToQueue(int key, int module, WebLogRecord::HttpMethod method, const char* url,
                                           const char* request)
{
    WebLogRecord record = requestRecord(module, method, url, request);
    record.id = key;
    queue().put(key, std::move(record));
}

void WebLogRecordDao::updateResponseInQueue(int key, int duration, int responseCode, int jsonError,
                                            const char* response)
{
    // Masked before the queue is entered, so the callback only assigns and moves. Because it moves
    // the text out, the callback is good for a single run.
    std::string masked = WebLogMasking::mask(text(response));
    queue().update(key, [&](WebLogRecord& record) {
        record.duration = duration;
        record.response_code = responseCode;
        record.json_error = jsonError;
        record.response = std::move(masked);
    });
}

void WebLogRecordDao::updateJsonErrorInQueue(int key, int jsonError)
{
    queue().update(key, [&](WebLogRecord& record) { record.json_error = jsonError; });
}

bool WebLogRecordDao::flushQueueToDatabase(SQLite::Database& database)
{
    return queue().flush(database);
}

std::size_t WebLogRecordDao::discardQueue()
{
    return queue().discard();
}

std::vector<WebLogRecord> WebLogRecordDao::queuedRecords()
{
    return queue().records();
}

void WebLogRecordDao::addRowDataObserver(RowDataObserver* observer)
{
    observers().add(observer);
}

void WebLogRecordDao::removeRowDataObserver(RowDataObserver* observer)
{
    observers().remove(observer);
}

void WebLogRecordDao::notifyObservers(Event event, int rowId)
{
    // The id passed on is a web_log row id, not a queue key, as the queue functions do not come
    // through here.
    observers().forEach([event, rowId](RowDataObserver* observer) {
        switch (event) {
        case RowInserted: observer->onRowInserted(rowId); break;
        case RowChanged: observer->onRowChanged(rowId); break;
        case RowRemoved: observer->onRowRemoved(rowId); break;
        }
    });
}

} // namespace kx
