#pragma once

#include <QString>

#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace kivo::test {

// One logging session's rows of web_log: `rows` requests a minute apart from
// the session's start on.
struct SessionRows
{
    int session = 0;
    int rows = 0;
};

// Writes the sessions' rows through kxlib's web_log table, in one transaction
// each; their URLs end with "/op-<session>-<n>".
bool writeWebLogRows(SQLite::Database& database, const std::vector<SessionRows>& sessions);
// One row with the given URL and time.
bool writeWebLogRow(SQLite::Database& database, int session, int timestamp, const std::string& url);

// A log.db at `path` made by the log database's own schema scripts (the
// program's resources) through kxlib, keyed with the raw hexadecimal key, or
// plain SQLite when the key is empty, and filled with the sessions.
bool makeLogDatabaseFile(const QString& path, const std::string& hexKey, const std::vector<SessionRows>& sessions);

} // namespace kivo::test
