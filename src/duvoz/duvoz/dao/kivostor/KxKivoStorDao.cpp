/*
 * Finds the archive servers that keep a conversation, and maintains the table that assigns them to
 * groups. kivoStorsForKivoId looks up the contact's type and, from there, gathers the servers of
 * users, of a group or of a chat's participants. The SQL passes through two helpers, ids for
 * reading and changeRows for writing, which log a failure instead of throwing it. Lists leave the
 * queries sorted and without duplicates, and the merges build on that order.
 */
#include "duvoz/duvoz/dao/kivostor/KxKivoStorDao.h"

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/dao/KxKivoGroupDao.h"
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/KxOnCallGroupsDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/db/KxTableWrites.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/model/KxSipContact.h"
#include "duvoz/duvoz/util/VectorUtils.h"

#include <SQLiteCpp/Database.h>

namespace kx {

namespace {

// Compared with the groupType of a stored KivoGroup, so the numbers must stay those the rows hold.
constexpr int OrdinaryGroup = 0;
constexpr int OnCallGroup = 1;

// Runs a statement with one named text parameter and reads its first column.
std::vector<std::string> ids(const char* sql, const char* parameter, const std::string& value)
{
    std::vector<std::string> result;
    KxDatabase::Connection database = KxDatabase::database();
    try {
        KxStatement query(*database, sql);
        query.bind(parameter, value);
        while (query.executeStep())
            result.push_back(query.getColumn(0).getString());
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    return result;
}

// Gives the number of rows changed. A failure gives 0, the same as a statement that matched
// nothing, so callers that test for more than 0 report both as false.
int changeRows(const char* sql, const std::vector<std::pair<const char*, std::string>>& values)
{
    KxDatabase::Connection database = KxDatabase::database();
    try {
        KxStatement query(*database, sql);
        for (const auto& [name, value] : values)
            query.bind(name, value);
        return query.exec();
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return 0;
    }
}

std::string myKivoId()
{
    return Session::instance()->profile().kivoId;
}

std::vector<std::string> kivoStorsForGroupContact(const std::string& kivoId)
{
    SQLite::Database& database = *KxDatabase::database();
    const KivoGroup group = KxBaseDao<KivoGroup>::selectOneBy(KivoGroupDao::KivoId, kivoId, 0, database);
    // A group without a row of its own gives no servers, even if group_kivostor has an entry for
    // its id.
    if (group.kivoId.empty())
        return {};
    std::vector<std::string> result = KivoStorDao::kivoStorsForGroup(kivoId);
    if (!result.empty())
        return result;
    int groupType = group.groupType;
    // The stored type may say ordinary while the on-call groups list this id; the list then
    // decides. It is asked only after the group's own server was not found, since a server of its
    // own wins whatever the type.
    if (groupType == OrdinaryGroup && !OnCallGroupsDao::groupWithId(kivoId, database).isEmpty())
        groupType = OnCallGroup;
    // An on-call group without an archive server of its own is archived on
    // its parent's.
    if (groupType != OnCallGroup)
        return {};
    // Goes up one level only: if the parent has no server either, the result is empty and the
    // parent's parent is not asked.
    const KivoGroup parent =
        KxBaseDao<KivoGroup>::selectOneBy(KivoGroupDao::KivoId, group.parentKivoId, 0, database);
    return parent.kivoId.empty() ? std::vector<std::string>() : KivoStorDao::kivoStorsForGroup(parent.kivoId);
}

} // namespace

bool KivoStorDao::insertKivoStorForGroup(const std::string& kivoStorKivoId, const std::string& groupKivoId)
{
    return changeRows("INSERT INTO group_kivostor(kivo_id, group_kivo_id) VALUES (:kivo_id, :group_kivo_id)",
                      {{":kivo_id", kivoStorKivoId}, {":group_kivo_id", groupKivoId}}) > 0;
}

bool KivoStorDao::deleteKivoStor(const std::string& kivoStorKivoId)
{
    return changeRows("DELETE FROM group_kivostor WHERE kivo_id = :kivo_id", {{":kivo_id", kivoStorKivoId}}) >
           0;
}

// One server may serve several of the user's groups, and DISTINCT then lists it once. The ORDER BY
// is needed too, because union_sorted is given these lists as they are.
std::vector<std::string> KivoStorDao::kivoStorsForUser(const std::string& userKivoId)
{
    return ids(
        "SELECT DISTINCT kivo_id FROM group_kivostor WHERE group_kivo_id IN (SELECT group_kivo_id FROM "
        "user_group WHERE user_kivo_id = :user_kivo_id) ORDER BY kivo_id",
        ":user_kivo_id", userKivoId);
}

std::vector<std::string> KivoStorDao::kivoStorsForGroup(const std::string& groupKivoId)
{
    return ids(
        "SELECT DISTINCT kivo_id FROM group_kivostor WHERE group_kivo_id = :group_kivo_id ORDER BY kivo_id",
        ":group_kivo_id", groupKivoId);
}

std::vector<std::string> KivoStorDao::kivoStorsForKivoId(const std::string& kivoId)
{
    SQLite::Database& database = *KxDatabase::database();
    const SipContact contact =
        KxBaseDao<SipContact>::selectOneBy(SipContactDao::ContactKivoId, kivoId, 0, database);
    std::vector<std::string> result;
    // A contact that was not found counts as NoType and ends in the default branch with an empty
    // list.
    switch (contact.kivoId.empty() ? SipContact::NoType : contact.type) {
    case SipContact::UserType:
        // A conversation with a user is archived on the user's servers and on ours.
        if (!KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, 0, database).kivoId.empty())
            result = kivoStorsForUser(kivoId);
        // With a and c for the user and b and c for us, the result is a, b, c. If the user has no
        // row, only our own servers remain.
        VectorUtils::union_sorted(result, kivoStorsForUser(myKivoId()));
        break;
    case SipContact::GroupType:
        // Unlike the other two cases, the signed-in user's servers are not added here.
        result = kivoStorsForGroupContact(kivoId);
        break;
    case SipContact::MultipartyType: {
        result = kivoStorsForUser(myKivoId());
        const Multiparty chat = MultipartyDao::selectOneByKivoId(kivoId);
        // The signed-in user may be among the participants; the union then adds nothing new.
        for (const Multiparty::Participant& participant : chat.participants)
            VectorUtils::union_sorted(result, kivoStorsForUser(participant.kivoId));
        break;
    }
    default:
        break;
    }
    return result;
}

std::uint64_t KivoStorDao::lookupGeneration()
{
    // Every table read above and by the callers that turn ids into users.
    static const bool watching = [] {
        KxTableWrites::watch(
            {"group_kivostor", "user_group", "kivo_group", "kivo_user", "sip_contact", "multiparty"});
        return true;
    }();
    (void)watching;
    return KxTableWrites::generation();
}

} // namespace kx
