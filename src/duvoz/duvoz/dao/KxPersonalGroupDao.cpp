/*
 * Stores personal groups and their members, which live in two tables: one row per group and one
 * row per member. The generic dao covers just the group row; members are read and written by the
 * methods here. Changes that touch several rows run in a savepoint, where a thrown exception makes
 * the whole step fail and undoes it. All methods use the connection of the caller.
 */
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxStatement.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <stdexcept>

KX_DAO_TABLE_FROM_CATALOGUE(kx::PersonalGroup, PersonalGroup);

template <>
void KxBaseDao<kx::PersonalGroup>::setPrimaryKey(kx::PersonalGroup* record, const std::string& key)
{
    // The leading number, 0 when there is none (or it is no int).
    errno = 0;
    // errno is cleared first because strtoll sets it on overflow but never resets it. "12abc"
    // gives 12; "3000000000" fits a long long but not an int and gives 0.
    const long long id = std::strtoll(key.c_str(), nullptr, 10);
    record->id = errno == 0 && id >= INT_MIN && id <= INT_MAX ? static_cast<int>(id) : 0;
}

template <>
void KxBaseDao<kx::PersonalGroup>::bind(SQLite::Statement& query, const kx::PersonalGroup& record,
                                        bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    // Members are not part of this row and have to be stored with updateMembers() or storeGroup().
    query.bind(":name", record.name);
}

template <>
void KxBaseDao<kx::PersonalGroup>::fillFromQuery(kx::PersonalGroup* record, SQLite::Statement& query)
{
    // The member list is left as it was; selectMembers() fills it for a record that has its id.
    record->id = kx::dao::intColumn(query, "id");
    record->name = kx::dao::textColumn(query, "name");
}

namespace kx {

namespace {

const char* const deleteMembersSql =
    "DELETE FROM personal_group_user WHERE personal_group_id = :personal_group_id";
const char* const insertMemberSql = "INSERT INTO personal_group_user(personal_group_id, user_kivo_id) "
                                    "VALUES (:personal_group_id, :user_kivo_id)";
const char* const selectMembersSql =
    "SELECT user_kivo_id FROM personal_group_user WHERE personal_group_id = :personal_group_id";
const char* const savepointName = "personal_group_members";

} // namespace

namespace {

// `sql` is the savepoint's own string and holds the text of the statement about to run. Deleting
// no row is fine here, as a group may have no members yet.
void deleteMemberRows(int personalGroupId, std::string& sql, SQLite::Database& database)
{
    sql = deleteMembersSql;
    KxStatement remove(database, sql);
    remove.bind(":personal_group_id", personalGroupId);
    remove.exec();
}

// Replaces the whole list rather than working out differences. It must run inside a savepoint,
// since between the deletion and the last insert the stored list is incomplete.
void replaceMemberRows(int personalGroupId, const std::vector<std::string>& members, std::string& sql,
                       SQLite::Database& database)
{
    deleteMemberRows(personalGroupId, sql, database);
    sql = insertMemberSql;
    KxStatement insert(database, sql);
    // Bound once for all rows: resetting an SQLite statement keeps its bindings, so only the
    // member changes in the loop.
    insert.bind(":personal_group_id", personalGroupId);
    for (const std::string& member : members) {
        insert.bind(":user_kivo_id", member);
        if (insert.exec() < 1)
            throw std::runtime_error("no member row was inserted");
        // SQLite refuses new bindings on a statement that has run and was not reset.
        insert.reset();
    }
}

} // namespace

// An empty list leaves the group without members. The group row itself is not looked at, unlike in
// storeGroup().
bool PersonalGroupDao::updateMembers(int personalGroupId, const std::vector<std::string>& members,
                                     SQLite::Database& database)
{
    // A failure leaves the old members.
    return dao::inSavepoint(database, savepointName, [&](std::string& sql) {
        replaceMemberRows(personalGroupId, members, sql, database);
    });
}

// Leaving out `exceptId` lets a group keep its own name; 0 leaves out none, as storeGroup()
// assigns only ids above 0. A failed query is logged and also answers false.
bool PersonalGroupDao::nameTaken(const std::string& name, int exceptId, SQLite::Database& database)
{
    const char* const sql = "SELECT name FROM personal_group WHERE name = :value AND id != :id LIMIT 1";
    try {
        KxStatement query(database, sql);
        query.bind(":value", name);
        query.bind(":id", exceptId);
        return query.executeStep();
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

// Id 0 inserts a new group, any other id must still be stored. `rename` matters only for a stored
// group; without it a changed name is not written. The members are replaced in each case.
bool PersonalGroupDao::storeGroup(PersonalGroup* group, bool rename, SQLite::Database& database)
{
    // Worked on as a copy, so the caller's group keeps its id if the savepoint fails.
    int id = group->id;
    const bool stored = dao::inSavepoint(database, "personal_group_store", [&](std::string& sql) {
        if (id == 0) {
            sql = "INSERT INTO personal_group(name) VALUES (:name)";
            KxStatement insert(database, sql);
            insert.bind(":name", group->name);
            if (insert.exec() < 1)
                throw std::runtime_error("no personal group row was inserted");
            // Read before the member rows are inserted, because each of those inserts changes the
            // last row id.
            const int64_t rowId = database.getLastInsertRowid();
            if (rowId <= 0 || rowId > INT_MAX)
                throw std::runtime_error("the new personal group id does not fit");
            id = static_cast<int>(rowId);
        } else if (rename) {
            sql = "UPDATE personal_group SET name = :name WHERE id = :id";
            KxStatement update(database, sql);
            update.bind(":name", group->name);
            update.bind(":id", id);
            // SQLite counts matched rows even if the name stays the same, so 0 means that the
            // group is gone.
            if (update.exec() < 1)
                throw std::runtime_error("the personal group is no longer stored");
        } else {
            // Members of a group deleted meanwhile would belong to nothing.
            sql = "SELECT id FROM personal_group WHERE id = :id";
            KxStatement exists(database, sql);
            exists.bind(":id", id);
            if (!exists.executeStep())
                throw std::runtime_error("the personal group is no longer stored");
        }
        replaceMemberRows(id, group->members, sql, database);
    });
    // After a rolled back insert the id stays 0, so storing the group again inserts it instead of
    // looking for a missing row.
    if (stored)
        group->id = id;
    return stored;
}

// Returns false when no such group is stored; member rows found under that id are then kept too.
bool PersonalGroupDao::deleteGroup(int personalGroupId, SQLite::Database& database)
{
    // The members come back with the row they belong to.
    return dao::inSavepoint(database, savepointName, [&](std::string& sql) {
        deleteMemberRows(personalGroupId, sql, database);
        sql = "DELETE FROM personal_group WHERE id = :id";
        KxStatement removeGroup(database, sql);
        removeGroup.bind(":id", personalGroupId);
        if (removeGroup.exec() < 1)
            throw std::runtime_error("no personal group row was deleted");
    });
}

// Replaces the list in the record, in no defined order. False stands for a group without members
// as well as for a query that failed before its first row; rows read before a later failure stay
// in the list.
bool PersonalGroupDao::selectMembers(PersonalGroup* group, SQLite::Database& database)
{
    group->members.clear();
    try {
        KxStatement query(database, selectMembersSql);
        query.bind(":personal_group_id", group->id);
        while (query.executeStep()) {
            const SQLite::Column column = query.getColumn(0);
            group->members.push_back(column.isNull() ? std::string() : column.getString());
        }
    } catch (const std::exception& e) {
        dao::logQueryException(selectMembersSql, e);
    }
    return !group->members.empty();
}

// A single statement, so it needs no savepoint. False means that no member was deleted or that the
// statement failed, which is logged.
bool PersonalGroupDao::deleteMembers(int personalGroupId, SQLite::Database& database)
{
    try {
        KxStatement query(database, deleteMembersSql);
        query.bind(":personal_group_id", personalGroupId);
        return query.exec() > 0;
    } catch (const std::exception& e) {
        dao::logQueryException(deleteMembersSql, e);
        return false;
    }
}

} // namespace kx
