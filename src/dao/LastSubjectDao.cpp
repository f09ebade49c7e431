/*
 * Reads and writes the sequence and the archive database uuid kept for a subject, user and
 * operation. Both setters work in two steps on the same connection: lookUp finds the row's id,
 * then write updates that row or, with id 0, inserts one. The getters use lookUp alone and let a
 * failed look-up give the same 0 or empty string as a missing row, while the setters test for the
 * failure first. Nothing is cached between calls.
 */
#include "dao/LastSubjectDao.h"

#include "dao/DaoUtil.h"
#include "db/Database.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

#include <QDateTime>

namespace {

// The triple's first row; every read and write of this class takes the same one.
const QString TRIPLE_CONDITION = QStringLiteral(
    " FROM last_subject_seq WHERE subject = :subject AND user_id = :user_id AND operation = :operation "
    "ORDER BY id LIMIT 1");

// Keeps a failed look-up apart from a missing row: ok false means unknown, ok true with id 0 means
// a row may be inserted.
struct StoredRow
{
    // False when the look-up failed.
    bool ok = false;
    // 0 when the triple has no row.
    qint64 id = 0;
    QVariant value;
};

// The column name is joined into the SQL because a placeholder can stand only for a value, so
// callers pass fixed names and never outside text.
StoredRow lookUp(const char* column, const QString& subject, const QString& userId,
                 LastSubjectDao::SyncOperation operation, QSqlDatabase db)
{
    StoredRow row;
    DebugSqlQuery query(db);
    row.ok = DaoUtil::exec(&query, QStringLiteral("SELECT id, ") + QLatin1String(column) + TRIPLE_CONDITION,
                           {{":subject", DaoUtil::text(subject)},
                            {":user_id", DaoUtil::text(userId)},
                            {":operation", static_cast<int>(operation)}});
    if (row.ok && query.next()) {
        row.id = query.value(0).toLongLong();
        row.value = query.value(1);
    }
    return row;
}

// A stored sequence outside 0 to 2^32 - 1 was not written by this class; it
// reads as 0, so that the next query starts over.
unsigned int toSequence(const QVariant& value)
{
    // Text that is not a number clears ok. For example, -1 and 4294967296 both give 0, while
    // 4294967295 is returned as it is.
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok && number >= 0 && number <= 0xffffffffLL ? static_cast<unsigned int>(number) : 0u;
}

// Updates the triple's row `id`, or inserts one when id is 0, setting the
// column to the value and last_update to now.
bool write(const char* column, const QVariant& value, qint64 id, const QString& subject,
           const QString& userId, LastSubjectDao::SyncOperation operation, QSqlDatabase db)
{
    const QString name = QLatin1String(column);
    // An update leaves the other value column as stored; an insert does not name it, so it starts
    // with the table's default.
    const QString sql =
        id != 0 ? QStringLiteral("UPDATE last_subject_seq SET ") + name +
                      QStringLiteral(" = :value, "
                                     "last_update = :last_update WHERE id = :id")
                : QStringLiteral("INSERT INTO last_subject_seq (subject, user_id, ") + name +
                      QStringLiteral(
                          ", last_update, operation) VALUES (:subject, :user_id, :value, :last_update, "
                          ":operation)");
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return false;
    query.bindValue(QStringLiteral(":value"), value);
    query.bindValue(QStringLiteral(":last_update"), Database::dateTimeToSqlite(QDateTime::currentDateTime()));
    query.bindValue(QStringLiteral(":id"), id);
    query.bindValue(QStringLiteral(":subject"), DaoUtil::text(subject));
    query.bindValue(QStringLiteral(":user_id"), DaoUtil::text(userId));
    query.bindValue(QStringLiteral(":operation"), static_cast<int>(operation));
    return query.exec();
}

} // namespace

unsigned int LastSubjectDao::sequence(const QString& subject, const QString& userId, SyncOperation operation,
                                      QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    return toSequence(lookUp("seq", subject, userId, operation, db).value);
}

QString LastSubjectDao::databaseUuid(const QString& subject, const QString& userId, SyncOperation operation,
                                     QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QString();
    return lookUp("db_uuid", subject, userId, operation, db).value.toString();
}

bool LastSubjectDao::setSequence(unsigned int sequence, const QString& subject, const QString& userId,
                                 SyncOperation operation, bool keepHigher, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    const StoredRow row = lookUp("seq", subject, userId, operation, db);
    // A failed look-up stops here: inserting then could give the triple a second row.
    if (!row.ok)
        return false;
    if (row.id != 0) {
        // A stored value that toSequence rejects counts as 0 here, so any sequence replaces it,
        // even with keepHigher.
        const unsigned int stored = toSequence(row.value);
        // With 50 stored and 40 given, keepHigher returns true and leaves 50 in place; otherwise
        // the warning is logged and 40 is written. An equal number is written again, which renews
        // last_update.
        if (sequence < stored) {
            if (keepHigher)
                return true;
            QLOG_WARN() << "Overwriting lower seq number for subject:" << subject << "for user:" << userId
                        << "now:" << sequence << "was:" << stored;
        }
    }
    return write("seq", static_cast<qint64>(sequence), row.id, subject, userId, operation, db);
}

bool LastSubjectDao::setDatabaseUuid(const QString& uuid, const QString& subject, const QString& userId,
                                     SyncOperation operation, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // Only ok and the id are used; the old uuid is not compared, so storing the same one still
    // renews last_update.
    const StoredRow row = lookUp("db_uuid", subject, userId, operation, db);
    if (!row.ok)
        return false;
    return write("db_uuid", DaoUtil::text(uuid), row.id, subject, userId, operation, db);
}
