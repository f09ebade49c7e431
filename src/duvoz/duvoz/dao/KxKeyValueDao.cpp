#include "duvoz/duvoz/dao/KxKeyValueDao.h"

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>

namespace kx {

namespace {

// Runs a write with the key and, when given, the value bound; true when a row changed.
bool write(const char* sql, const std::string& key, const std::string* value, SQLite::Database& database)
{
    try {
        KxStatement query(database, sql);
        query.bind(":key", key);
        if (value)
            query.bind(":value", *value);
        return query.exec() > 0;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

} // namespace

bool KeyValueDao::insert(const std::string& key, const std::string& value, SQLite::Database& database)
{
    return write("INSERT INTO key_value (key, value) VALUES (:key, :value)", key, &value, database);
}

bool KeyValueDao::update(const std::string& key, const std::string& value, SQLite::Database& database)
{
    return write("UPDATE key_value SET value = :value WHERE key = :key", key, &value, database);
}

bool KeyValueDao::insertOrUpdate(const std::string& key, const std::string& value, SQLite::Database& database)
{
    return write("INSERT OR REPLACE INTO key_value (key, value) VALUES (:key, :value)", key, &value,
                 database);
}

bool KeyValueDao::exists(const std::string& key, SQLite::Database& database)
{
    const char* sql = "SELECT key FROM key_value WHERE key = :key LIMIT 1";
    try {
        KxStatement query(database, sql);
        query.bind(":key", key);
        return query.executeStep();
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

bool KeyValueDao::delete_(const std::string& key, SQLite::Database& database)
{
    return write("DELETE FROM key_value WHERE key = :key", key, nullptr, database);
}

bool KeyValueDao::deleteKeysStartingWith(const std::string& prefix, SQLite::Database& database)
{
    // An empty prefix would match every key: "delete the settings" must
    // never become "delete everything".
    if (prefix.empty()) {
        KXLOG_ERROR("Refusing to delete the key/value rows of an empty prefix");
        return false;
    }
    // Bound and compared as text, never a LIKE pattern: "_" and "%" in a
    // prefix are characters like any other, and the comparison is exact.
    return write("DELETE FROM key_value WHERE substr(key, 1, length(:key)) = :key", prefix, nullptr,
                 database);
}

std::string KeyValueDao::select(const std::string& key, SQLite::Database& database)
{
    std::string value;
    select(key, &value, database);
    return value;
}

bool KeyValueDao::select(const std::string& key, std::string* value, SQLite::Database& database)
{
    value->clear();
    const char* sql = "SELECT value FROM key_value WHERE key = :key LIMIT 1";
    try {
        KxStatement query(database, sql);
        query.bind(":key", key);
        if (query.executeStep())
            *value = dao::textColumn(query, "value");
        return true;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        value->clear();
        return false;
    }
}

} // namespace kx
