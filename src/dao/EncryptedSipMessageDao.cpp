/*
 * Stores parked messages as rows and reads them back, turning times into local text and the extra
 * headers into a blob on the way in and reversing both on the way out. Each database function
 * checks its connection before it builds a query, and returns its failure value without touching
 * the table when the check fails. Whole rows go through recordToMessage, which also counts them in
 * a process-wide counter; summaries bypasses it, so listing the table neither loads bodies nor
 * moves that counter.
 */
#include "dao/EncryptedSipMessageDao.h"

#include "dao/DaoUtil.h"
#include "db/Database.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

#include <QDataStream>
#include <QIODevice>
#include <QSqlRecord>

#include <atomic>

namespace {

// The version the first parked rows were written with (Qt 5.13 to 5.15).
constexpr QDataStream::Version headersStreamVersion = QDataStream::Qt_5_13;

// Stored times are local, whatever zone or offset a caller's time carries.
QString storedTime(const QDateTime& time)
{
    // Writing and the age clean-up both go through here. If one of them skipped the conversion,
    // the clean-up would compare texts of different zones and remove rows hours too early or too
    // late.
    return Database::dateTimeToSqlite(time.toLocalTime());
}

// Shared by the threads of all connections, hence atomic. Relaxed order is enough, since the
// number guards no other data.
std::atomic<quint64> s_rowsReadWhole{0};

// Columns are found by name, so their order in the table does not matter. The prefix stands before
// each name for a query that renames its columns; the callers here select plain names and pass an
// empty one.
EncryptedSipMessage recordToMessage(const QSqlRecord& record, const QString& prefix)
{
    s_rowsReadWhole.fetch_add(1, std::memory_order_relaxed);
    EncryptedSipMessage message;
    message.id = record.value(prefix + QLatin1String("id")).toInt();
    message.from = record.value(prefix + QLatin1String("from_uri")).toString();
    message.to = record.value(prefix + QLatin1String("to_uri")).toString();
    message.body = record.value(prefix + QLatin1String("body")).toString();
    message.timestamp =
        Database::sqliteToDateTime(record.value(prefix + QLatin1String("timestamp")).toString());
    message.mime = record.value(prefix + QLatin1String("mime")).toString();
    message.extraHeaders = EncryptedSipMessageDao::headersFromBlob(
        record.value(prefix + QLatin1String("extra_headers")).toByteArray());
    return message;
}

} // namespace

QByteArray EncryptedSipMessageDao::headersToBlob(const QVariantMap& headers)
{
    QByteArray blob;
    QDataStream stream(&blob, QIODevice::WriteOnly);
    // The version must be set before the map is written, and be the same one headersFromBlob sets,
    // or the bytes would be laid out differently from what the reader expects.
    stream.setVersion(headersStreamVersion);
    stream << headers;
    return blob;
}

QVariantMap EncryptedSipMessageDao::headersFromBlob(const QByteArray& blob)
{
    QVariantMap headers;
    QDataStream stream(blob);
    stream.setVersion(headersStreamVersion);
    stream >> headers;
    // A blob cut short can leave some entries already read; they are dropped, so a caller gets the
    // whole map or an empty one. An empty blob also ends here, as there is no entry count to read.
    if (stream.status() != QDataStream::Ok)
        return QVariantMap();
    return headers;
}

bool EncryptedSipMessageDao::insert(const EncryptedSipMessage& message, QSqlDatabase db, int* id)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // Built once, on the first call, and reused. The id is not among the columns, so SQLite
    // assigns it. Each column name is also its placeholder, so a column added here needs a binding
    // of the same name below.
    static const QString sql = DaoUtil::insertStatement(
        QStringLiteral("encrypted_sip_message"),
        {QStringLiteral("from_uri"), QStringLiteral("to_uri"), QStringLiteral("body"),
         QStringLiteral("timestamp"), QStringLiteral("mime"), QStringLiteral("extra_headers")});
    DebugSqlQuery query(db);
    const bool written = DaoUtil::exec(&query, sql,
                                       {{":from_uri", message.from},
                                        {":to_uri", message.to},
                                        {":body", message.body},
                                        {":timestamp", storedTime(message.timestamp)},
                                        {":mime", message.mime},
                                        {":extra_headers", headersToBlob(message.extraHeaders)}});
    // Set only after a successful write; on failure the caller's variable keeps its earlier value.
    if (written && id)
        *id = query.lastInsertId().toInt();
    return written;
}

bool EncryptedSipMessageDao::delete_(int id, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // True means that the statement ran, even if no row had this id.
    return DaoUtil::exec(&query, QStringLiteral("DELETE FROM encrypted_sip_message WHERE id = :id"),
                         {{":id", id}});
}

bool EncryptedSipMessageDao::setExtraHeaders(int id, const QVariantMap& headers, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // The stored map is replaced as a whole, not merged: a header missing from the new map is gone
    // from the row. As with a delete, an unknown id changes nothing and still gives true.
    return DaoUtil::exec(
        &query,
        QStringLiteral("UPDATE encrypted_sip_message SET extra_headers = :extra_headers WHERE id = :id"),
        {{":extra_headers", headersToBlob(headers)}, {":id", id}});
}

bool EncryptedSipMessageDao::deleteWithToKivoId(const QString& toKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // Removes all rows of the recipient in one statement; the text must equal the stored to_uri in
    // full.
    return DaoUtil::exec(&query, QStringLiteral("DELETE FROM encrypted_sip_message WHERE to_uri = :to_uri"),
                         {{":to_uri", DaoUtil::text(toKivoId)}});
}

bool EncryptedSipMessageDao::deleteAll(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return query.exec(QStringLiteral("DELETE FROM encrypted_sip_message"));
}

int EncryptedSipMessageDao::deleteOlderThen(const QDateTime& cutoff, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return -1;
    if (!cutoff.isValid()) {
        // Its text would be empty, older than every stored time: nothing would
        // go, and the caller would read that as "nothing was old enough".
        QLOG_ERROR()
            << "BUG: parked messages asked to be deleted before an invalid time; nothing was deleted";
        return -1;
    }
    // The comparison is strict: with a cut-off of 10:00:00, a row of 09:59:59 on the same day goes
    // and one of 10:00:00 stays. Fractions of a second are not stored, so they play no part.
    DebugSqlQuery query(db);
    // The stored text orders as the time does, so the texts compare to the second.
    if (!DaoUtil::exec(&query,
                       QStringLiteral("DELETE FROM encrypted_sip_message WHERE timestamp < :timestamp"),
                       {{":timestamp", storedTime(cutoff)}}))
        return -1;
    // 0 is a success with nothing old enough, which is why failures above return -1.
    return query.numRowsAffected();
}

QSet<QString> EncryptedSipMessageDao::allToKivoIds(QSqlDatabase db)
{
    QSet<QString> ids;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return ids;
    DebugSqlQuery query(db);
    // A failed query gives the same empty set as an empty table, so the caller cannot tell them
    // apart from the result.
    if (!query.exec(QStringLiteral("SELECT DISTINCT to_uri FROM encrypted_sip_message")))
        return ids;
    while (query.next())
        ids.insert(query.value(0).toString());
    return ids;
}

EncryptedSipMessage EncryptedSipMessageDao::messageWithId(int id, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return EncryptedSipMessage();
    DebugSqlQuery query(db);
    // The default message stands for both a failed statement and a missing row.
    if (DaoUtil::exec(&query, QStringLiteral("SELECT * FROM encrypted_sip_message WHERE id = :id"),
                      {{":id", id}}) &&
        query.next())
        return recordToMessage(query.record(), QString());
    return EncryptedSipMessage();
}

QList<EncryptedSipMessage> EncryptedSipMessageDao::messagesWithToKivoId(const QString& toKivoId, int limit,
                                                                        QSqlDatabase db)
{
    QList<EncryptedSipMessage> messages;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return messages;
    DebugSqlQuery query(db);
    // The limit is part of the statement's text, so only the recipient is bound. A limit of 0 or
    // less adds no clause and reads all the recipient's rows. Ordering by id makes a limited read
    // return the earliest rows.
    if (!query.prepare(
            QStringLiteral("SELECT * FROM encrypted_sip_message WHERE to_uri = :to_uri ORDER BY id") +
            DaoUtil::pagingClause(limit, 0)))
        return messages;
    query.bindValue(QStringLiteral(":to_uri"), DaoUtil::text(toKivoId));
    if (!query.exec())
        return messages;
    while (query.next())
        messages.append(recordToMessage(query.record(), QString()));
    return messages;
}

QList<EncryptedSipMessageDao::Summary> EncryptedSipMessageDao::summaries(QSqlDatabase db)
{
    QList<Summary> rows;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return rows;
    // Each length is wrapped in IFNULL because one NULL operand would make the whole sum NULL,
    // which would then read as 0 bytes for the row.
    DebugSqlQuery query(db);
    // The same sum as bytesOf: characters of the texts (the bodies are
    // Base64), bytes of the headers' blob.
    if (!query.exec(QStringLiteral(
            "SELECT id, from_uri, to_uri, timestamp, mime, extra_headers, "
            "IFNULL(LENGTH(body), 0) + IFNULL(LENGTH(from_uri), 0) + IFNULL(LENGTH(to_uri), 0) + "
            "IFNULL(LENGTH(mime), 0) + IFNULL(LENGTH(extra_headers), 0) FROM encrypted_sip_message ORDER BY "
            "id")))
        return rows;
    while (query.next()) {
        // Values are taken by position, 0 to 6, so a change to the SELECT list has to be followed
        // here. The body stays empty, as only its length was selected.
        Summary summary;
        summary.row.id = query.value(0).toInt();
        summary.row.from = query.value(1).toString();
        summary.row.to = query.value(2).toString();
        summary.row.timestamp = Database::sqliteToDateTime(query.value(3).toString());
        summary.row.mime = query.value(4).toString();
        summary.row.extraHeaders = headersFromBlob(query.value(5).toByteArray());
        summary.bytes = query.value(6).toLongLong();
        rows.append(summary);
    }
    return rows;
}

qint64 EncryptedSipMessageDao::bytesOf(const EncryptedSipMessage& message)
{
    // The headers are serialised again to learn their stored size. An empty map still takes 4
    // bytes, its entry count, so a body of 100 characters with addresses of 10 each and a mime
    // type of 10 gives 134. The timestamp is not counted, here or in summaries.
    return message.body.size() + message.from.size() + message.to.size() + message.mime.size() +
           headersToBlob(message.extraHeaders).size();
}

quint64 EncryptedSipMessageDao::rowsReadWhole()
{
    return s_rowsReadWhole.load(std::memory_order_relaxed);
}
