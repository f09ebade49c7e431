/*
 * Maps change notifications to rows of their log table and stores them as they arrive.
 * logChangeNotification checks that this logging is on and the log database open, then makeRecord
 * stamps the row, derives its feature from the subject and keeps the whole notification as JSON
 * text. The two KxBaseDao specialisations carry the fields between record and statement, and must
 * name the same columns. Nothing is queued here: a notification that comes while the database is
 * closed is reported and dropped.
 */
#include "duvoz/duvoz/log/cn/KxChangeNotificationLogRecordDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/KxLogRecordColumns.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

KX_DAO_TABLE_FROM_CATALOGUE(kx::ChangeNotificationLogRecord, ChangeNotificationLog);

// The names must match the statement's parameters, as SQLiteCpp throws when asked to bind one the
// statement does not have. A new column needs a line here and in fillFromQuery.
template<>
void KxBaseDao<kx::ChangeNotificationLogRecord>::bind(SQLite::Statement& query,
                                                      const kx::ChangeNotificationLogRecord& record,
                                                      bool skipPrimaryKey)
{
    kx::logcolumns::bindCommon(query, record, skipPrimaryKey);
    query.bind(":subject", record.subject);
    query.bind(":kivo_id", record.kivo_id);
    query.bind(":feature", record.feature);
    query.bind(":json", record.json);
    query.bind(":processing_status", record.processing_status);
}

template<>
void KxBaseDao<kx::ChangeNotificationLogRecord>::fillFromQuery(kx::ChangeNotificationLogRecord* record,
                                                               SQLite::Statement& query)
{
    using kx::dao::intColumn;
    using kx::dao::textColumn;
    kx::logcolumns::fillCommon(record, query);
    record->subject = textColumn(query, "subject");
    record->kivo_id = textColumn(query, "kivo_id");
    record->feature = textColumn(query, "feature");
    record->json = textColumn(query, "json");
    record->processing_status = intColumn(query, "processing_status");
}

namespace kx {

namespace {

// The member's text; throws when it is missing, so the caller can report which.
std::string requiredText(const Json& object, const char* key, const char* where)
{
    if (!object.is_object() || !object.contains(key))
        throw std::runtime_error(std::string("no member \"") + key + "\" in " + where);
    return json::stringValue(object, key);
}

// Presence takes the status from inside the payload, while "user" and any subject containing
// "group" take the top-level operation: "group_member" matches, "users" does not. Other subjects
// give an empty feature without an error.
std::string feature(const std::string& subject, const Json& data)
{
    if (subject == "presence")
        return requiredText(json::member(data, "payload"), "presence_status", "the payload");
    if (subject == "user" || subject.find("group") != std::string::npos)
        return requiredText(data, "operation", "the data");
    return {};
}

} // namespace

ChangeNotificationLogRecord ChangeNotificationLogRecordDao::makeRecord(const std::string& subject, const Json& data)
{
    ChangeNotificationLogRecord record;
    logcolumns::stampCommon(&record);
    record.subject = subject;
    record.kivo_id = json::stringValue(data, "kivo_id");
    // A missing member costs only the feature: the exception is logged, the field stays empty and
    // the rest of the record is still made.
    try {
        record.feature = feature(subject, data);
    } catch (const std::exception& e) {
        KXLOG_ERROR("Error processing CN feature for db log: {}", e.what());
    }
    // One line without indentation. Invalid UTF-8 is replaced, because the strict default would
    // throw here, outside the try block, and the notification would not be logged.
    record.json = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    record.processing_status = 0;
    return record;
}

int ChangeNotificationLogRecordDao::logChangeNotification(const std::string& subject, const Json& data)
{
    // Asked before the open check, so that logging switched off stays silent instead of reporting
    // a closed database. Both cases return 0.
    if (!LogDatabase::isChangeNotificationEnabled())
        return 0;
    if (!LogDatabase::isDefaultInstanceOpen()) {
        KXLOG_ERROR("Cannot log CN becasue log db is not open");
        return 0;
    }
    ChangeNotificationLogRecord record = makeRecord(subject, data);
    // The result of insert is handed to setPrimaryKey as decimal text, 42 as "42", so that the
    // record carries its row id when it is returned.
    KxBaseDao<ChangeNotificationLogRecord>::setPrimaryKey(
        &record, std::to_string(KxBaseDao<ChangeNotificationLogRecord>::insert(record, *LogDatabase::database())));
    return record.id;
}

} // namespace kx
