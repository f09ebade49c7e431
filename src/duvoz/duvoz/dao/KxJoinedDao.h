#pragma once

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/dao/KxQuery.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>
#include <utility>
#include <vector>

// Selects of record type T joined one to one with the row of another table
// that T embeds a record of. OtherDao is the other record's table access: a
// KxBaseDao of it (for its table and column names) with a
//   static void fillFromQuery(Record*, SQLite::Statement&, const std::string& prefix)
// that reads each column by the prefix followed by the column name. Each
// instance defines the three hooks below.
template <typename T, typename OtherDao> class KxJoinedDao
{
public:
    using Other = typename OtherDao::Record;

    // Index of T's column that holds the other record's key.
    static unsigned joinSelfColumn();
    // Index of the other table's column that this key equals.
    static unsigned joinOtherColumn();
    static Other& joinedObject(T& record);

    // The matching rows of the query, each with its embedded record filled
    // from the joined row. The caller's query is left as it was, so it can be
    // run again. On error the complete rows read until then.
    static std::vector<T> selectJoined(const kx::dao::Query& query, SQLite::Database& database)
    {
        std::vector<T> records;
        const unsigned otherColumn = joinOtherColumn();
        if (otherColumn >= OtherDao::columnNames.size()) {
            KXLOG_FATAL("Assertion failed: column < columnNames.size()");
            return records;
        }
        const std::string other = OtherDao::tableName;
        kx::dao::Query joined = query;
        joined.joins.push_back({joinSelfColumn(), other, OtherDao::columnNames[otherColumn]});

        // The other table's columns under aliases, so none shadows one of T's.
        std::string selectList = std::string(KxBaseDao<T>::tableName) + ".*";
        for (const std::string& column : OtherDao::columnNames)
            selectList += ", " + other + "." + column + " AS " + other + "_" + column;

        const std::string prefix = other + "_";
        KxBaseDao<T>::selectGeneric(
            selectList,
            [&records, &prefix](SQLite::Statement& row) {
                // Filled whole before it is kept: a row whose hooks fail adds nothing.
                T record;
                KxBaseDao<T>::fillFromQuery(&record, row);
                OtherDao::fillFromQuery(&joinedObject(record), row, prefix);
                records.push_back(std::move(record));
            },
            joined, database);
        return records;
    }
};
