/*
 * Maps fax contacts to rows of an SQLite table, searches them by prefix and swaps the stored list
 * for a new one. bind and fillFromQuery translate between a contact and the named parameters and
 * columns, and have to stay in step with each other. replaceAll matches contacts to rows by uuid,
 * collects the row ids, and then uses the delete text of deleteNotInQuery to remove the rows that
 * are left over.
 */
#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"

#include "duvoz/duvoz/dao/KxQuery.h"
#include "duvoz/duvoz/dao/KxTableCatalogue.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

KX_DAO_TABLE_FROM_CATALOGUE(kx::FaxContact, FaxContact);

// skipPrimaryKey is for inserts, where SQLite picks the id; replaceAll passes false for its
// update, which needs the id to find the row. A parameter name that the statement lacks makes
// SQLiteCpp throw, so the names here must match the query text.
template <>
void KxBaseDao<kx::FaxContact>::bind(SQLite::Statement& query, const kx::FaxContact& record, bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":uuid", record.uuid);
    query.bind(":fax_number", record.fax_number);
    query.bind(":voice_number", record.voice_number);
    query.bind(":organization", record.organization);
    query.bind(":contact_name", record.contact_name);
    query.bind(":is_created_by_user", record.is_created_by_user ? 1 : 0);
    query.bind(":group_kivo_id", record.group_kivo_id);
}

template <> void KxBaseDao<kx::FaxContact>::fillFromQuery(kx::FaxContact* record, SQLite::Statement& query)
{
    using kx::dao::textColumn;
    record->id = kx::dao::intColumn(query, "id");
    record->uuid = textColumn(query, "uuid");
    record->fax_number = textColumn(query, "fax_number");
    record->voice_number = textColumn(query, "voice_number");
    record->organization = textColumn(query, "organization");
    record->contact_name = textColumn(query, "contact_name");
    // Another writer's 2 is no "yes": only contacts known to be the user's may change.
    record->is_created_by_user = kx::dao::intColumn(query, "is_created_by_user") == 1;
    record->group_kivo_id = textColumn(query, "group_kivo_id");
}

namespace kx {

// A contact is found when at least one of the four columns starts with the text. Empty text adds
// no condition, so the call then pages through the whole table with limit and offset.
std::vector<FaxContact> FaxContactDao::search(const std::string& text, int limit, int offset,
                                              SQLite::Database& database)
{
    dao::Query query;
    if (!text.empty()) {
        // Escaping comes before the wildcard is appended, so a % typed by the user is matched
        // literally and only the last one is a wildcard. LikeEscaped below belongs with this
        // escaping.
        const std::string prefix = dao::Query::escapeLikeText(text) + "%";
        for (const Column column : {ContactName, Organization, FaxNumber, VoiceNumber})
            query.columns.emplace_back(column, prefix, dao::Query::Or, dao::Query::LikeEscaped);
    }
    query.limit = limit;
    query.offset = offset;
    return select(query, database);
}

// Ids 3 and 7 give a condition ending in NOT IN (3, 7). An empty list gives a DELETE without a
// condition, which clears the table. The contacts must already carry their row ids, because uuids
// are not looked at here.
std::string FaxContactDao::deleteNotInQuery(const std::vector<FaxContact>& keep)
{
    std::string sql = "DELETE FROM " + std::string(tableName);
    if (keep.empty())
        return sql;
    sql += " WHERE " + columnNames[Id] + " NOT IN (";
    for (std::size_t i = 0; i < keep.size(); ++i)
        sql += (i == 0 ? "" : ", ") + std::to_string(keep[i].id);
    return sql + ")";
}

// True only when a row was deleted; false means either that nothing had to go or that the
// statement failed.
bool FaxContactDao::deleteNotIn(const std::vector<FaxContact>& keep, SQLite::Database& database)
{
    const std::string sql = deleteNotInQuery(keep);
    try {
        return KxStatement::execute(database, sql) > 0;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

bool FaxContactDao::replaceAll(std::vector<FaxContact>* contacts, SQLite::Database& database)
{
    // Work on a copy, so that after a rollback the caller's contacts do not hold ids of rows that
    // no longer exist.
    std::vector<FaxContact> stored = *contacts;
    // The generic operations swallow their errors, and a lookup that failed
    // reads like "no such row": each statement here throws instead, so the
    // savepoint rolls the whole list back.
    const bool done = dao::inSavepoint(database, "fax_contacts_replace", [&](std::string& sql) {
        // The id a contact arrives with is ignored: the uuid decides. With row 1 for uuid a and
        // row 2 for uuid b, the list b, c updates row 2, inserts c, say as row 3, and finally
        // deletes row 1. A uuid listed twice updates the row its first entry left, so the last
        // entry wins.
        for (FaxContact& contact : stored) {
            sql = selectOneByQuery(Uuid, 0);
            bool found = false;
            {
                KxStatement lookup(database, sql);
                lookup.bind(":qvalue", contact.uuid);
                found = lookup.executeStep();
                if (found)
                    contact.id = dao::intColumn(lookup, "id");
            }
            if (found) {
                sql = dao::updateQueryText(tableName, columnNames);
                KxStatement update(database, sql);
                bind(update, contact, false);
                if (update.exec() < 1)
                    throw std::runtime_error("the row of the uuid was not updated");
            } else {
                sql = insertQuery();
                KxStatement insert(database, sql);
                bind(insert, contact, true);
                if (insert.exec() < 1)
                    throw std::runtime_error("no row was inserted");
                // The new id must be known before the delete below, which would otherwise remove
                // the row just inserted.
                contact.id = static_cast<int32_t>(database.getLastInsertRowid());
            }
        }
        sql = deleteNotInQuery(stored);
        KxStatement::execute(database, sql);
    });
    if (done)
        *contacts = std::move(stored);
    return done;
}

} // namespace kx
