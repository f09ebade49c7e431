// Groups as the desktop stores them, and personal groups with their members,
// through kxlib's connection.
#include "duvoz/duvoz/dao/KxKivoGroupDao.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/dao/KxQuery.h"

#include "KxTableTest.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kivo::test;
using kx::KivoGroup;
using kx::KivoGroupDao;
using kx::PersonalGroup;
using kx::PersonalGroupDao;
using kx::SipContact;
using kx::dao::Query;
using Groups = KxBaseDao<KivoGroup>;
using PersonalGroups = KxBaseDao<PersonalGroup>;
using Members = std::vector<std::string>;

namespace {

// A personal group is stored in two parts, its row and its member rows, and the helpers follow
// that split: storedGroup writes both with separate calls, membersOf reads through the DAO, and
// qtMemberRows counts through Qt, so a fault in the DAO's own reading cannot hide wrong rows.
class KxGroupTablesTest : public KxTableTest
{
protected:
    int storedGroup(const std::string& name, const Members& members = {})
    {
        PersonalGroup group;
        group.name = name;
        // The insert must ignore this entry. If it were written, the member count in
        // NewPersonalGroupTakesItsRowId would not be 0.
        group.members = {"not written by the insert"};
        const int64_t id = PersonalGroups::insert(&group, kx());
        EXPECT_GT(id, 0);
        // The insert both returns the row id and stores it in the group, and the two have to
        // agree.
        EXPECT_EQ(group.id, id);
        if (!members.empty()) {
            EXPECT_TRUE(PersonalGroupDao::updateMembers(group.id, members, kx()));
        }
        return group.id;
    }
    // Sorted: the members come back in whatever order SQLite reads them.
    Members membersOf(int id)
    {
        PersonalGroup group;
        group.id = id;
        // The result is not checked, because it is false for a group without members, which is a
        // valid answer here.
        PersonalGroupDao::selectMembers(&group, kx());
        std::sort(group.members.begin(), group.members.end());
        return group.members;
    }
    int qtMemberRows(int id)
    {
        return qtValue(QStringLiteral("SELECT COUNT(*) FROM personal_group_user WHERE personal_group_id = ?"),
                       {id})
            .toInt();
    }
};

TEST_F(KxGroupTablesTest, GroupsAsTheDesktopStoresThem)
{
    // The last two values are the ones to watch: deleted gets 2, to show how a number other than 0
    // and 1 reads, and type gets 5.
    qtExec(QStringLiteral(
               "INSERT INTO kivo_group (kivo_id, parent_kivo_id, name, acronym, open_membership, belongs, "
               "can_broadcast, can_message, deleted, type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
           {QStringLiteral("g-1"), QStringLiteral("g-0"), QStringLiteral("Cardiology"),
            QStringLiteral("CARD"), 1, 0, 1, 0, 2, 5});
    // Every column but the id is left to the table, and the record has to read whatever that gives
    // as empty, false or 0.
    qtExec(QStringLiteral("INSERT INTO kivo_group (kivo_id) VALUES ('g-2')"));

    const KivoGroup group = Groups::selectOneBy(KivoGroupDao::KivoId, "g-1", 0, kx());
    EXPECT_EQ(group.kivoId, "g-1");
    // The two kinds of type are separate: this one marks the contact as a group, while the table's
    // type column is read into groupType.
    EXPECT_EQ(group.type, SipContact::GroupType);
    EXPECT_EQ(group.parentKivoId, "g-0");
    EXPECT_EQ(group.name, "Cardiology");
    EXPECT_EQ(group.acronym, "CARD");
    EXPECT_TRUE(group.openMembership);
    EXPECT_FALSE(group.belongs);
    EXPECT_TRUE(group.canBroadcast);
    EXPECT_FALSE(group.canMessage);
    EXPECT_TRUE(group.deleted) << "any number but 0 is true";
    EXPECT_EQ(group.groupType, 5);

    const KivoGroup bare = Groups::selectOneBy(KivoGroupDao::KivoId, "g-2", 0, kx());
    EXPECT_EQ(bare.kivoId, "g-2");
    EXPECT_EQ(bare.name, "");
    EXPECT_FALSE(bare.deleted);
    EXPECT_EQ(bare.groupType, 0);

    const KivoGroup none = Groups::selectOneBy(KivoGroupDao::KivoId, "g-none", 0, kx());
    EXPECT_TRUE(none.kivoId.empty());
    // A record that was not found still says it is a group, so only the empty kivoId tells a
    // caller that there was no row.
    EXPECT_EQ(none.type, SipContact::GroupType);
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxGroupTablesTest, GroupWrittenByKxlibReadsTheSameOnTheDesktop)
{
    KivoGroup group;
    group.kivoId = "g-3";
    group.name = "Night shift";
    group.belongs = true;
    group.canMessage = true;
    group.groupType = 2;
    ASSERT_GT(Groups::insert(group, kx()), 0);
    // In SQL || joins texts, so the four columns come back as one string: belongs 1, can_message
    // 1, deleted 0 and type 2 give "1102". A NULL in any of them would make the whole result NULL.
    EXPECT_EQ(qtValue(QStringLiteral("SELECT belongs || can_message || deleted || type FROM kivo_group "
                                     "WHERE kivo_id = 'g-3'")),
              QStringLiteral("1102"));
    EXPECT_EQ(qtValue(QStringLiteral("SELECT parent_kivo_id FROM kivo_group WHERE kivo_id = 'g-3'")),
              QStringLiteral(""));
}

TEST_F(KxGroupTablesTest, NewPersonalGroupTakesItsRowId)
{
    const int first = storedGroup("Team A");
    const int second = storedGroup("Team B");
    EXPECT_GT(second, first);
    EXPECT_EQ(qtMemberRows(first), 0) << "the insert writes no members";

    const PersonalGroup read =
        PersonalGroups::selectOneBy(PersonalGroupDao::Id, std::to_string(second), 0, kx());
    EXPECT_EQ(read.id, second);
    EXPECT_EQ(read.name, "Team B");
    EXPECT_TRUE(read.members.empty());

    // The copy keeps the id it was read with, and that id is how the update finds the row to
    // rename.
    PersonalGroup renamed = read;
    renamed.name = "Team C";
    EXPECT_TRUE(PersonalGroups::update(renamed, kx()));
    EXPECT_EQ(qtValue(QStringLiteral("SELECT name FROM personal_group WHERE id = ?"), {second}),
              QStringLiteral("Team C"));
}

TEST_F(KxGroupTablesTest, KeyTextsAsIds)
{
    // The leading number counts and the rest is ignored, so "42abc" gives 42. A text without a
    // number gives 0, and so does 99999999999, which is too large for an int, instead of a wrapped
    // value.
    const struct
    {
        const char* text;
        int id;
    } cases[] = {{"42", 42}, {"42abc", 42}, {" 7", 7}, {"-3", -3}, {"abc", 0}, {"", 0}, {"99999999999", 0}};
    for (const auto& c : cases) {
        PersonalGroup group;
        // The id starts as 5, so a result of 0 shows that the key was really written and not left
        // alone.
        group.id = 5;
        PersonalGroups::setPrimaryKey(&group, c.text);
        EXPECT_EQ(group.id, c.id) << c.text;
    }
    PersonalGroup group;
    group.id = 12;
    EXPECT_EQ(PersonalGroups::primaryKey(group), "12");
}

TEST_F(KxGroupTablesTest, MembersAreReplaced)
{
    const int id = storedGroup("Team A", {"k-3", "k-1", "k-2"});
    EXPECT_EQ(membersOf(id), (Members{"k-1", "k-2", "k-3"}));

    // The new list replaces the old one and is not added to it: k-2 and k-3 go, k-1 stays and k-9
    // comes in.
    EXPECT_TRUE(PersonalGroupDao::updateMembers(id, {"k-9", "k-1"}, kx()));
    EXPECT_EQ(membersOf(id), (Members{"k-1", "k-9"}));

    // No members left at all.
    EXPECT_TRUE(PersonalGroupDao::updateMembers(id, {}, kx()));
    EXPECT_EQ(qtMemberRows(id), 0);
    PersonalGroup group;
    group.id = id;
    // A list left from earlier must be cleared even when no member is found, or the caller would
    // go on showing members that are gone.
    group.members = {"stale"};
    EXPECT_FALSE(PersonalGroupDao::selectMembers(&group, kx()));
    EXPECT_TRUE(group.members.empty());
    // Here false means that there was no row to delete, while updateMembers with an empty list
    // reports true.
    EXPECT_FALSE(PersonalGroupDao::deleteMembers(id, kx()));
}

// A failure part-way through leaves the old members, not part of the new list.
TEST_F(KxGroupTablesTest, AFailedReplacementKeepsTheOldMembers)
{
    const int id = storedGroup("Team A", {"k-1", "k-2"});
    const int other = storedGroup("Team B", {"k-5"});

    // The repeated k-7 breaks the uniqueness of a member within its group at the third insert. By
    // then the old members are gone and k-7 and k-8 are in, so only a rollback brings k-1 and k-2
    // back.
    EXPECT_FALSE(PersonalGroupDao::updateMembers(id, {"k-7", "k-8", "k-7", "k-9"}, kx()));
    EXPECT_EQ(membersOf(id), (Members{"k-1", "k-2"}));
    EXPECT_EQ(membersOf(other), (Members{"k-5"}));
    // One line each means that the replacement stops at the first failure and the error is logged
    // once.
    EXPECT_EQ(errorLines("DB exception for query: 'INSERT INTO personal_group_user"), 1);
    EXPECT_EQ(errorLines("UNIQUE constraint failed"), 1);

    // The connection is out of the savepoint: the next replacement stands.
    EXPECT_TRUE(PersonalGroupDao::updateMembers(id, {"k-7"}, kx()));
    // One row shows that the earlier k-7 and k-8 left nothing behind.
    EXPECT_EQ(qtMemberRows(id), 1);
}

// Inside a transaction of the caller the savepoint nests: the caller's
// rollback takes the new members back with the rest.
TEST_F(KxGroupTablesTest, ReplacementInsideTheCallersTransaction)
{
    const int id = storedGroup("Team A", {"k-1"});
    // The transaction is opened on the same connection the DAO gets, so the savepoint of
    // updateMembers lies inside it.
    KxStatement::execute(kx(), "BEGIN");
    EXPECT_TRUE(PersonalGroupDao::updateMembers(id, {"k-2", "k-3"}, kx()));
    // This failure undoes its own savepoint and no more: k-2 and k-3, written before it in the
    // same transaction, are still there. A full rollback in the DAO would have ended the caller's
    // transaction as well.
    EXPECT_FALSE(PersonalGroupDao::updateMembers(id, {"k-4", "k-4"}, kx()));
    EXPECT_EQ(membersOf(id), (Members{"k-2", "k-3"}));
    KxStatement::execute(kx(), "ROLLBACK");
    EXPECT_EQ(membersOf(id), (Members{"k-1"}));
}

TEST_F(KxGroupTablesTest, DeletingAGroup)
{
    // k-1 is in both groups, so a delete that went by the member and not by the group would be
    // noticed in the other one.
    const int id = storedGroup("Team A", {"k-1", "k-2"});
    const int other = storedGroup("Team B", {"k-1"});
    EXPECT_TRUE(PersonalGroupDao::deleteMembers(id, kx()));
    EXPECT_TRUE(PersonalGroups::delete_(PersonalGroupDao::Id, std::to_string(id), kx()));
    EXPECT_FALSE(PersonalGroups::exists(std::to_string(id), kx()));
    EXPECT_EQ(qtMemberRows(id), 0);
    EXPECT_EQ(membersOf(other), (Members{"k-1"}));
}

// Members and row go in one savepoint: a failure injected between the two
// (a trigger refusing the row's delete) leaves the group whole, a group that
// is not there is reported, and the next delete stands.
TEST_F(KxGroupTablesTest, AGroupIsDeletedWholeOrNotAtAll)
{
    const int id = storedGroup("Team A", {"k-1", "k-2"});
    const int other = storedGroup("Team B", {"k-1"});
    // A TEMP trigger belongs to the connection that creates it, so it must be made through kx() to
    // affect the DAO's deletes.
    KxStatement::execute(kx(), "CREATE TEMP TRIGGER refuse_group_delete BEFORE DELETE ON personal_group "
                               "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    EXPECT_FALSE(PersonalGroupDao::deleteGroup(id, kx()));
    EXPECT_TRUE(PersonalGroups::exists(std::to_string(id), kx()));
    // The members are deleted before the row is refused, so finding them here means that the
    // savepoint was rolled back.
    EXPECT_EQ(membersOf(id), (Members{"k-1", "k-2"}));
    EXPECT_EQ(errorLines("injected failure"), 1);

    KxStatement::execute(kx(), "DROP TRIGGER refuse_group_delete");
    EXPECT_TRUE(PersonalGroupDao::deleteGroup(id, kx()));
    EXPECT_FALSE(PersonalGroups::exists(std::to_string(id), kx()));
    EXPECT_EQ(qtMemberRows(id), 0);
    EXPECT_EQ(membersOf(other), (Members{"k-1"}));
    // The group is already gone, which is reported as false and leaves the other group alone.
    EXPECT_FALSE(PersonalGroupDao::deleteGroup(id, kx()));
    EXPECT_EQ(membersOf(other), (Members{"k-1"}));
}

// The roster lists personal groups filtered by what the user types.
TEST_F(KxGroupTablesTest, PersonalGroupsFilteredByName)
{
    storedGroup("Ward 5_East");
    storedGroup("Ward 51");
    storedGroup("ICU");
    // The filter matches anywhere in the name, not just at its start: "5_" finds "Ward 5_East". It
    // does not find "Ward 51", because the underscore is taken as typed.
    const struct
    {
        const char* typed;
        Members names;
    } cases[] = {
        {"ward", {"Ward 51", "Ward 5_East"}},
        {"5_", {"Ward 5_East"}},
        {"%", {}},
        {"", {"ICU", "Ward 51", "Ward 5_East"}},
    };
    for (const auto& c : cases) {
        Query query;
        // The two parts belong together: containsPattern escapes the typed wildcards, and
        // LikeEscaped makes the comparison honour those escapes. With a plain LIKE the escape
        // characters would be matched as text.
        query.columns.emplace_back(PersonalGroupDao::Name, Query::containsPattern(c.typed), Query::And,
                                   Query::LikeEscaped);
        query.orderBy.push_back({PersonalGroupDao::Name, 0});
        Members names;
        for (const PersonalGroup& group : PersonalGroups::select(query, kx()))
            names.push_back(group.name);
        // The names are compared without sorting, so the query's own order is tested too: "Ward
        // 51" comes before "Ward 5_East" because '1' sorts before '_'.
        EXPECT_EQ(names, c.names) << c.typed;
    }
}

} // namespace
