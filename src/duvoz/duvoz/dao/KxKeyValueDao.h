#pragma once

#include <string>

namespace SQLite {
class Database;
}

namespace kx {

// The key_value table: texts (mostly JSON) that have no table of their own,
// one under each fixed key. The desktop reads and writes the same rows
// through its own connection. Callers pass their thread's kxlib connection
// (KxDatabase::database()); each call runs one statement and opens no
// transaction. Errors are logged and give false or the empty text.
class KeyValueDao
{
public:
    // False for a key that is already there.
    static bool insert(const std::string& key, const std::string& value, SQLite::Database& database);
    // False for a key that is not there; nothing is added then.
    static bool update(const std::string& key, const std::string& value, SQLite::Database& database);
    static bool insertOrUpdate(const std::string& key, const std::string& value, SQLite::Database& database);
    static bool exists(const std::string& key, SQLite::Database& database);
    static bool delete_(const std::string& key, SQLite::Database& database);
    // Deletes the keys that begin with the prefix, byte for byte and case
    // sensitive; true when one was deleted. An empty prefix deletes nothing.
    static bool deleteKeysStartingWith(const std::string& prefix, SQLite::Database& database);

    // The stored text; empty when the key is absent, its value NULL, or on error.
    static std::string select(const std::string& key, SQLite::Database& database);
    // The same, telling an error (false) apart from an absent key (true, empty text).
    static bool select(const std::string& key, std::string* value, SQLite::Database& database);
};

} // namespace kx
