/*
 * Keeps one text per key in key_value, with one statement per call on the caller's connection. The
 * connection is tested with DaoUtil::usable before a query is made on it. The writes that carry a
 * value share write() and differ only in their SQL, while the short select goes through the longer
 * one, so both read a key the same way.
 */
#include "dao/KeyValueDao.h"

#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"

#include <QSqlError>

namespace {

// Binds both :key and :value whatever the statement, so the SQL passed in has to name both.
bool write(const char* sql, const QString& key, const QString& value, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QLatin1String(sql),
                         {{":key", DaoUtil::text(key)}, {":value", DaoUtil::text(value)}});
}

} // namespace

bool KeyValueDao::insert(const QString& key, const QString& value, QSqlDatabase db)
{
    return DaoUtil::usable(db, Q_FUNC_INFO) &&
           write("INSERT INTO key_value (key, value) VALUES (:key, :value)", key, value, db);
}

bool KeyValueDao::update(const QString& key, const QString& value, QSqlDatabase db)
{
    return DaoUtil::usable(db, Q_FUNC_INFO) &&
           write("UPDATE key_value SET value = :value WHERE key = :key", key, value, db);
}

bool KeyValueDao::insertOrUpdate(const QString& key, const QString& value, QSqlDatabase db)
{
    // The table has only these two columns, so a replaced row loses nothing.
    return DaoUtil::usable(db, Q_FUNC_INFO) &&
           write("INSERT OR REPLACE INTO key_value (key, value) VALUES (:key, :value)", key, value, db);
}

QString KeyValueDao::select(const QString& key, QSqlDatabase db)
{
    QString value;
    // The result is dropped, so a failed read gives the same empty text as an absent key.
    select(key, &value, db);
    return value;
}

bool KeyValueDao::select(const QString& key, QString* value, QSqlDatabase db)
{
    // Cleared before the first return, so no path leaves the caller's old text in place.
    value->clear();
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, QStringLiteral("SELECT value FROM key_value WHERE key = :key LIMIT 1"),
                       {{":key", DaoUtil::text(key)}}))
        return false;
    // next() is false both at the end of the rows and after a failed step.
    if (query.next())
        *value = query.value(0).toString();
    else if (query.lastError().isValid())
        return false;
    return true;
}

// False also when the statement failed, not only when the key is absent.
bool KeyValueDao::exists(const QString& key, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QStringLiteral("SELECT key FROM key_value WHERE key = :key LIMIT 1"),
                         {{":key", DaoUtil::text(key)}}) &&
           query.next();
}

// Deleting a key that has no row succeeds, as SQL counts that as zero rows removed.
bool KeyValueDao::delete_(const QString& key, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QStringLiteral("DELETE FROM key_value WHERE key = :key"),
                         {{":key", DaoUtil::text(key)}});
}
