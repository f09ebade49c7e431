/*
 * Stores, reads and deletes the status entries of messages, each call running its own query on the
 * connection passed in. The reads share one column list and one row decoder, which must change
 * together. An unusable connection or a failed statement gives the same result as finding nothing
 * (an empty entry or a log without entries), while insert answers 0 and delete_ false.
 */
#include "dao/MessageStatusLogDao.h"

#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"

namespace {

// The columns every read selects, in this order.
const char selectColumns[] =
    "SELECT id, timestamp, status, status_text, kivo_id, message_id FROM message_status_log ";

// Reads columns by position, so the indexes must follow the order in selectColumns: 0 is id, 5 is
// message_id. The query must already stand on a row, which callers ensure with next().
MessageStatusLog::Entry entryFromRow(const DebugSqlQuery& query)
{
    MessageStatusLog::Entry entry;
    entry.id = query.value(0).toInt();
    // Read as 64 bits because a timestamp above 2147483647 fits an unsigned int but not an int;
    // insert widens it for the same reason.
    entry.timestamp = static_cast<unsigned int>(query.value(1).toLongLong());
    entry.status = query.value(2).toInt();
    entry.text = query.value(3).toString();
    entry.kivoId = query.value(4).toString();
    entry.messageId = query.value(5).toInt();
    return entry;
}

} // namespace

int MessageStatusLogDao::insert(int messageId, const MessageStatusLog::Entry& entry, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    // Built on the first call and reused afterwards. The names bound below must match these
    // columns, each with a colon in front.
    static const QString sql = DaoUtil::insertStatement(
        QStringLiteral("message_status_log"),
        {QStringLiteral("message_id"), QStringLiteral("timestamp"), QStringLiteral("status"),
         QStringLiteral("status_text"), QStringLiteral("kivo_id")});
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, sql,
                       {{":message_id", messageId},
                        {":timestamp", static_cast<qlonglong>(entry.timestamp)},
                        {":status", entry.status},
                        {":status_text", entry.text},
                        {":kivo_id", entry.kivoId}}))
        return 0;
    return query.lastInsertId().toInt();
}

// Packs the values into an entry for the overload above, so that only one INSERT has to be
// maintained.
int MessageStatusLogDao::insert(int messageId, unsigned int timestamp, int status, const QString& kivoId,
                                const QString& statusText, QSqlDatabase db)
{
    MessageStatusLog::Entry entry;
    entry.messageId = messageId;
    entry.timestamp = timestamp;
    entry.status = status;
    entry.kivoId = kivoId;
    entry.text = statusText;
    return insert(messageId, entry, db);
}

MessageStatusLog::Entry
MessageStatusLogDao::selectOneEntryByStatus(int messageId, MessageStatusLog::Status status, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return MessageStatusLog::Entry();
    DebugSqlQuery query(db);
    // A message can reach the same status more than once, and the lowest id wins: with entries 4
    // and 9 both at the wanted status, 4 is returned.
    if (DaoUtil::exec(
            &query,
            QLatin1String(selectColumns) +
                QStringLiteral("WHERE message_id = :message_id AND status = :status ORDER BY id LIMIT 1"),
            {{":message_id", messageId}, {":status", static_cast<int>(status)}}) &&
        query.next())
        return entryFromRow(query);
    return MessageStatusLog::Entry();
}

MessageStatusLog::Entry MessageStatusLogDao::selectOneEntryById(int id, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return MessageStatusLog::Entry();
    DebugSqlQuery query(db);
    if (DaoUtil::exec(&query, QLatin1String(selectColumns) + QStringLiteral("WHERE id = :id"),
                      {{":id", id}}) &&
        query.next())
        return entryFromRow(query);
    return MessageStatusLog::Entry();
}

MessageStatusLog MessageStatusLogDao::selectOneById(int messageId, QSqlDatabase db)
{
    // Created before the checks so that a failed read still returns a log carrying the message id.
    MessageStatusLog log(messageId);
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return log;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query,
                       QLatin1String(selectColumns) +
                           QStringLiteral("WHERE message_id = :message_id ORDER BY id"),
                       {{":message_id", messageId}}))
        return log;
    while (query.next())
        log.entries.append(entryFromRow(query));
    return log;
}

bool MessageStatusLogDao::delete_(int messageId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("DELETE FROM message_status_log WHERE message_id = :message_id"),
                         {{":message_id", messageId}});
}
