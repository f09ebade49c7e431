/*
 * Records, for a message and its archive servers, how far archiving has got on each, and finds
 * servers by that status. Both set writes hand their SQL to writeRows, which puts all rows in one
 * transaction; the two list reads share ids and differ only in the comparison. The remaining
 * functions each run a single statement. The public functions test the connection before running
 * anything, so the helpers take it as usable.
 */
#include "dao/MessageKivoStorStatusDao.h"

#include "dao/DaoTransaction.h"
#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"

namespace {

// Prepared once, executed once per server with fresh values.
bool writeRows(const QString& sql, int messageId, const QSet<KivoUser>& kivoStors, const QVariant& status,
               QSqlDatabase db)
{
    DaoTransaction transaction(db, DaoTransaction::JoinOpen);
    if (!transaction.isActive())
        return false;
    // Declared after the transaction, so an early return destroys the query before the transaction
    // object.
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return false;
    // An empty set runs no statement and goes straight to the commit, hence true.
    for (const KivoUser& kivoStor : kivoStors) {
        query.bindValue(QStringLiteral(":message_id"), messageId);
        query.bindValue(QStringLiteral(":kivostor_kivo_id"), DaoUtil::text(kivoStor.kivoId));
        query.bindValue(QStringLiteral(":status"), status);
        // Leaving without commit() is what undoes the rows already written: if the second of three
        // servers fails, the first one's row goes too.
        if (!query.exec())
            return false;
    }
    // A statement still open on the connection would keep the commit from ending.
    query.finish();
    return transaction.commit();
}

// A failed statement and one that matches nothing both give an empty list, so a caller cannot tell
// them apart.
QStringList ids(const QString& sql, int messageId, int status, QSqlDatabase db)
{
    QStringList found;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, sql, {{":message_id", messageId}, {":status", status}}))
        return found;
    while (query.next())
        found << query.value(0).toString();
    return found;
}

} // namespace

bool MessageKivoStorStatusDao::hasRowsForMessageId(int messageId, QSqlDatabase db)
{
    if (messageId <= 0 || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // One row settles the question, hence LIMIT 1; a failed statement also gives false.
    return DaoUtil::exec(
               &query,
               QStringLiteral(
                   "SELECT message_id FROM message_kivostor_status WHERE message_id = :message_id LIMIT 1"),
               {{":message_id", messageId}}) &&
           query.next();
}

bool MessageKivoStorStatusDao::setStatus(int messageId, const QString& kivoStorKivoId, int status,
                                         QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // The result tells whether the statement ran, not whether a row changed; the row has to exist
    // already, since an update creates none.
    DebugSqlQuery query(db);
    return DaoUtil::exec(
        &query,
        QStringLiteral("UPDATE message_kivostor_status SET status = :status "
                       "WHERE message_id = :message_id AND kivostor_kivo_id = :kivostor_kivo_id"),
        {{":status", status},
         {":message_id", messageId},
         {":kivostor_kivo_id", DaoUtil::text(kivoStorKivoId)}});
}

bool MessageKivoStorStatusDao::deleteRowsForMessageId(int messageId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("DELETE FROM message_kivostor_status WHERE message_id = :message_id"),
                         {{":message_id", messageId}});
}

bool MessageKivoStorStatusDao::deleteForKivoStorId(const QString& kivoStorKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(
        &query,
        QStringLiteral("DELETE FROM message_kivostor_status WHERE kivostor_kivo_id = :kivostor_kivo_id"),
        {{":kivostor_kivo_id", DaoUtil::text(kivoStorKivoId)}});
}

bool MessageKivoStorStatusDao::insertRowsForMessageId(int messageId, const QSet<KivoUser>& kivoStors,
                                                      QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // A plain INSERT lets the table's key reject a server already listed, so a repeated call
    // cannot reset a stored Archived to Pending.
    return writeRows(
        QStringLiteral("INSERT INTO message_kivostor_status (message_id, kivostor_kivo_id, status) "
                       "VALUES (:message_id, :kivostor_kivo_id, :status)"),
        messageId, kivoStors, static_cast<int>(Pending), db);
}

bool MessageKivoStorStatusDao::insertOrUpdateRowsForMessageId(int messageId, const QSet<KivoUser>& kivoStors,
                                                              int status, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // OR REPLACE relies on the same key: SQLite deletes the conflicting row and inserts the new
    // one, so a server at Failed that is given Pending ends with one row at Pending.
    return writeRows(
        QStringLiteral("INSERT OR REPLACE INTO message_kivostor_status (message_id, kivostor_kivo_id, "
                       "status) VALUES (:message_id, :kivostor_kivo_id, :status)"),
        messageId, kivoStors, status, db);
}

QStringList MessageKivoStorStatusDao::kivoStorIdsForMessageAndStatus(int messageId, int status,
                                                                     QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return ids(QStringLiteral("SELECT kivostor_kivo_id FROM message_kivostor_status "
                              "WHERE message_id = :message_id AND status = :status"),
               messageId, status, db);
}

QStringList MessageKivoStorStatusDao::kivoStorIdsForMessageAndStatusNotEqual(int messageId, int status,
                                                                             QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    // For Archived this finds the servers at Failed and Pending. A NULL status would match neither
    // this comparison nor the equal one, because SQL does not treat a comparison with NULL as
    // true.
    return ids(QStringLiteral("SELECT kivostor_kivo_id FROM message_kivostor_status "
                              "WHERE message_id = :message_id AND status != :status"),
               messageId, status, db);
}
