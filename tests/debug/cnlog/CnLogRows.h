#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <string>
#include <vector>

namespace kivo::test {

// One row of cn_log as kxlib's change-notification processor leaves it.
struct CnRow
{
    int session = 1700400000;
    std::string subject;
    std::string kivoId;
    std::string feature;
    std::string json = "{}";
};

// Rows in order: ids 1, 2, ... on a fresh table; row n at session + n seconds.
inline void writeCnRows(SQLite::Database& database, const std::vector<CnRow>& rows)
{
    SQLite::Statement insert(database,
                             "INSERT INTO cn_log (session, sequence_id, timestamp, subject, kivo_id, feature, json, "
                             "processing_status) VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
    SQLite::Transaction transaction(database);
    int sequence = 0;
    for (const CnRow& row : rows) {
        ++sequence;
        insert.reset();
        insert.bind(1, row.session);
        insert.bind(2, sequence);
        insert.bind(3, row.session + sequence);
        insert.bind(4, row.subject);
        insert.bind(5, row.kivoId);
        insert.bind(6, row.feature);
        insert.bind(7, row.json);
        insert.exec();
    }
    transaction.commit();
}

// Subjects that tell a prefix from a pattern: "user" begins the first three
// only, "_" and "%" match only themselves, a quote is a character. Two
// sessions; kivo ids and features set apart for the combined filters.
inline std::vector<CnRow> sampleCnRows()
{
    const int older = 1700300000;
    return {
        {older, "user", "u-100", "", R"({"kivo_id":"u-100","status":"active"})"},
        {older, "presence", "u-100", "", R"({"kivo_id":"u-100","presence":"away"})"},
        {1700400000, "User_x", "u-100", "roles", R"({"kivo_id":"u-100"})"},
        {1700400000, "users", "u-200", "roles", R"({"kivo_id":"u-200"})"},
        {1700400000, "usr", "u-100", "roles", "{}"},
        {1700400000, "xuser", "u-100", "roles", "{}"},
        {1700400000, "userAx", "g-1", "ro'les", "{}"},
        {1700400000, "group", "g-1", "roles%", "{}"},
    };
}

} // namespace kivo::test
