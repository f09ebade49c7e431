/*
 * Logs push notifications, holding them in memory while the log database is closed.
 * insertToDatabaseOrQueue stamps the record before it chooses between table and queue, so a queued
 * one keeps the session, sequence number and time of its arrival, not of the later flush. The
 * queue is shared by the whole process; whoever opens the database passes it to
 * flushQueueToDatabase, or gives the records up with discardQueue.
 */
#include "duvoz/duvoz/log/push/KxPushNotificationLogRecordDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/KxLogRecordColumns.h"
#include "duvoz/duvoz/log/KxLogRecordQueue.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

KX_DAO_TABLE_FROM_CATALOGUE(kx::PushNotificationLogRecord, PushNotificationLog);

template<>
void KxBaseDao<kx::PushNotificationLogRecord>::bind(SQLite::Statement& query,
                                                    const kx::PushNotificationLogRecord& record,
                                                    bool skipPrimaryKey)
{
    kx::logcolumns::bindCommon(query, record, skipPrimaryKey);
    query.bind(":call_id", record.call_id);
    query.bind(":body", record.body);
}

template<>
void KxBaseDao<kx::PushNotificationLogRecord>::fillFromQuery(kx::PushNotificationLogRecord* record,
                                                             SQLite::Statement& query)
{
    using kx::dao::intColumn;
    using kx::dao::textColumn;
    kx::logcolumns::fillCommon(record, query);
    record->call_id = textColumn(query, "call_id");
    record->body = textColumn(query, "body");
}

namespace kx {

namespace {

// Counts the struct plus its text: a 36-byte call id and a 1000-byte body add 1036 to the struct's
// size. The queue subtracts the same figure when it drops a record, so the result may depend on
// the record alone.
std::size_t recordBytes(const PushNotificationLogRecord& record)
{
    return sizeof(PushNotificationLogRecord) + record.call_id.size() + record.body.size();
}

LogRecordQueue<PushNotificationLogRecord>& queue()
{
    // Built on first use, which C++ makes thread-safe for a local static.
    static LogRecordQueue<PushNotificationLogRecord> records(
        "push notification log", PushNotificationLogRecordDao::maxQueuedRecords,
        PushNotificationLogRecordDao::maxQueuedBytes, recordBytes);
    return records;
}

} // namespace

void PushNotificationLogRecordDao::insertToDatabaseOrQueue(const std::string& body, const std::string& callId)
{
    PushNotificationLogRecord record;
    logcolumns::stampCommon(&record);
    record.call_id = callId;
    record.body = body;
    if (LogDatabase::isDefaultInstanceOpen()) {
        // Goes straight to the table without flushing first, so records still queued may get
        // higher row ids than this newer one.
        record.id = static_cast<int32_t>(KxBaseDao<PushNotificationLogRecord>::insert(record, *LogDatabase::database()));
        return;
    }
    queue().append(std::move(record));
}

bool PushNotificationLogRecordDao::flushQueueToDatabase(SQLite::Database& database)
{
    // The queue stays locked for the whole transaction, so an append from another thread waits
    // until it ends.
    return queue().flush(database);
}

std::size_t PushNotificationLogRecordDao::discardQueue()
{
    // Also rearms the queue's overflow warning.
    return queue().discard();
}

std::vector<PushNotificationLogRecord> PushNotificationLogRecordDao::queuedRecords()
{
    return queue().records();
}

} // namespace kx
