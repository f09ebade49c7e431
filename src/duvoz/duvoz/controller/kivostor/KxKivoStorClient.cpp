/*
 * Answers where an upload can be archived by querying the group tables for the signed-in user on
 * the connection the caller passes. The saved default is one key-value entry holding a group's id,
 * never the archive server's. That id is joined to the group's current server and the user's
 * membership at each read, so a change in either shows at the next call. The dialog question rests
 * on the default, which in turn rests on the saved group or the full list.
 */
#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/dao/KxKeyValueDao.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <SQLiteCpp/Database.h>

namespace kx {

namespace {

// Each statement passed here must select the archive server's id, the group's name and the group's
// id, in that order, since columns are read by position.
std::vector<KivoStorClient::KivoStorPerGroup>
destinations(SQLite::Database& db, const char* sql,
             const std::vector<std::pair<const char*, std::string>>& values)
{
    std::vector<KivoStorClient::KivoStorPerGroup> result;
    try {
        KxStatement query(db, sql);
        for (const auto& [name, value] : values)
            query.bind(name, value);
        while (query.executeStep()) {
            // The record holds the group id before the name, so columns 2 and 1 are swapped here.
            result.push_back({query.getColumn(0).getString(), query.getColumn(2).getString(),
                              query.getColumn(1).getString()});
        }
    } catch (const std::exception& e) {
        // A failure is only logged: the caller gets the rows read so far, often none, and cannot
        // tell this from having no destination.
        dao::logQueryException(sql, e);
    }
    return result;
}

std::string myKivoId()
{
    return Session::instance()->profile().kivoId;
}

} // namespace

std::string KivoStorClient::defaultGroupKivoId(SQLite::Database& db)
{
    return KeyValueDao::select(DefaultGroupKey, db);
}

bool KivoStorClient::setDefaultGroupKivoId(const std::string& groupKivoId, SQLite::Database& db)
{
    return KeyValueDao::insertOrUpdate(DefaultGroupKey, groupKivoId, db);
}

bool KivoStorClient::setDefaultKivoStor(const KivoStorPerGroup& destination, SQLite::Database& db)
{
    return setDefaultGroupKivoId(destination.groupKivoId, db);
}

std::vector<KivoStorClient::KivoStorPerGroup> KivoStorClient::kivoStors(SQLite::Database& db)
{
    // A top-level group's parent is stored as NULL or as an empty text (the
    // desktop's table access writes the latter).
    return destinations(db,
                        "SELECT DISTINCT gq.kivo_id, g.name, g.kivo_id FROM group_kivostor gq "
                        " JOIN kivo_group g ON (gq.group_kivo_id = g.kivo_id) "
                        " WHERE gq.group_kivo_id IN "
                        "  (SELECT group_kivo_id FROM user_group WHERE user_kivo_id = :user_kivo_id) "
                        "  AND IFNULL(g.parent_kivo_id, '') = '' "
                        " ORDER BY g.name",
                        {{":user_kivo_id", myKivoId()}});
}

KivoStorClient::KivoStorPerGroup KivoStorClient::defaultKivoStor(SQLite::Database& db)
{
    const std::string groupKivoId = defaultGroupKivoId(db);
    if (!groupKivoId.empty()) {
        // A saved default that no longer applies asks the user again rather
        // than falling back to another destination.
        const std::vector<KivoStorPerGroup> saved =
            destinations(db,
                         "SELECT gq.kivo_id, g.name, g.kivo_id FROM group_kivostor gq "
                         " JOIN kivo_group g  ON (gq.group_kivo_id = g.kivo_id) "
                         " JOIN user_group ug ON (ug.group_kivo_id = gq.group_kivo_id) "
                         " WHERE gq.group_kivo_id = :group_kivo_id AND ug.user_kivo_id = :my_kivo_id ",
                         {{":group_kivo_id", groupKivoId}, {":my_kivo_id", myKivoId()}});
        return saved.empty() ? KivoStorPerGroup() : saved.front();
    }
    const std::vector<KivoStorPerGroup> offered = kivoStors(db);
    // One offered destination is taken without asking; with 0 or 2 the empty record is returned.
    return offered.size() == 1 ? offered.front() : KivoStorPerGroup();
}

// Also true when the user has no destination at all, so the list to choose from can be empty.
bool KivoStorClient::shouldShowKivoStorSelectionDialog(SQLite::Database& db)
{
    return defaultKivoStor(db).isEmpty();
}

} // namespace kx
