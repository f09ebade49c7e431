/*
 * Exercises the group table through KivoGroupDao on a database supplied by the DaoTest fixture,
 * with raw SQL where the stored rows themselves matter. One group spreads over several tables: its
 * own row in kivo_group, its keys and contact type in sip_contact, its members in user_group and
 * its archive server in group_kivostor. Tests therefore remove or count these rows separately to
 * see which table a call touches. Ids with quotes and wildcards run through several tests to show
 * that they are handled as plain values.
 */
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

class KivoGroupDaoTest : public DaoTest
{
protected:
    // Puts a user into a group, creating the user row first if there is none. The group itself
    // need not exist, and some tests never insert it. A failed ASSERT returns from this helper
    // only, so the calling test carries on.
    void addMember(const QString& userId, const QString& status, const QString& groupId,
                   const QString& accessType = QStringLiteral("member"), bool pagerOnly = false)
    {
        KivoUser u = user(userId, status);
        u.isPagerOnlyUser = pagerOnly;
        // A user can join several groups, so the insert is skipped for a known id. The status and
        // pagerOnly arguments then have no effect: the row from the first call stays as it is.
        if (!KivoUserDao::existsWith(KivoUserDao::KivoId, userId, db())) {
            ASSERT_TRUE(KivoUserDao::insert(u, db()));
        }
        ASSERT_TRUE(KivoUserDao::insertToGroup(&u, groupId, accessType, db()));
    }

    int count(const QString& statement) { return value(statement).toInt(); }
};

TEST_F(KivoGroupDaoTest, GroupsFromTheServiceRoundTripExactly)
{
    const QList<KivoGroup> groups = fixtureGroups();
    ASSERT_EQ(groups.size(), 3);
    for (const KivoGroup& group : groups)
        ASSERT_TRUE(KivoGroupDao::insert(group, db())) << group.kivoId.toStdString();
    EXPECT_FALSE(KivoGroupDao::insert(groups.first(), db())) << "the key is taken";

    for (const KivoGroup& group : groups) {
        expectSameGroup(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, group.kivoId, db()), group);
        EXPECT_TRUE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, group.kivoId, db()));
    }
    // An on-call group and a role keep their kinds; the role's key row says so too.
    EXPECT_EQ(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G2000002"), db()).groupType,
              KivoGroup::OnCall);
    EXPECT_EQ(SipContactDao::typeForKivoId(QStringLiteral("G'%_3"), db()), SipContact::Role);

    // Quotes, wildcards and non-ASCII text are values.
    EXPECT_EQ(KivoGroupDao::selectOneBy(KivoGroupDao::Name, QStringLiteral("Ärzte '100%_team'"), db()).kivoId,
              "G'%_3");
    EXPECT_EQ(KivoGroupDao::selectOneBy(KivoGroupDao::Acronym, QStringLiteral("Ä_%"), db()).kivoId, "G'%_3");
    // Used as a LIKE pattern, G'%_ would match the stored G'%_3 and Ä% would match the stored Ä_%.
    // Both checks must be false, so the comparison has to be by equality.
    EXPECT_FALSE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, QStringLiteral("G'%_"), db()));
    EXPECT_FALSE(KivoGroupDao::existsWith(KivoGroupDao::Acronym, QStringLiteral("Ä%"), db()));

    const QList<KivoGroup> children =
        KivoGroupDao::selectBy(KivoGroupDao::ParentKivoId, QStringLiteral("G2000001"), db());
    EXPECT_EQ(children.size(), 2);
    // The public key lives in the key row, yet selectOneBy can search by it; existsWith cannot, as
    // the next test shows.
    EXPECT_EQ(KivoGroupDao::selectOneBy(KivoGroupDao::PublicKey, groups.first().publicKey, db()).kivoId,
              "G2000001");
}

TEST_F(KivoGroupDaoTest, SelectorsBeyondThePublicKeyRunNothing)
{
    ASSERT_TRUE(KivoGroupDao::insert(group(QStringLiteral("G1")), db()));
    StatementSpy spy;
    // The cast lets through values that are no valid selectors for these calls. Each must give an
    // empty record, an empty list and false without reaching the database.
    for (const int column : {16, 19, 20, -1}) {
        const auto c = static_cast<KivoGroupDao::Column>(column);
        EXPECT_TRUE(KivoGroupDao::selectOneBy(c, QStringLiteral("1"), db()).kivoId.isEmpty()) << column;
        EXPECT_TRUE(KivoGroupDao::selectBy(c, QStringLiteral("1"), db()).isEmpty()) << column;
        EXPECT_FALSE(KivoGroupDao::existsWith(c, QStringLiteral("1"), db())) << column;
    }
    // The keys are columns of the key row, not of kivo_group.
    EXPECT_FALSE(KivoGroupDao::existsWith(KivoGroupDao::PublicKey, QStringLiteral("public key of G1"), db()));
    EXPECT_FALSE(
        KivoGroupDao::existsWith(KivoGroupDao::PrivateKey, QStringLiteral("private key of G1"), db()));
    // Four values times three calls, plus the two key checks, make 14 calls that ran no statement;
    // the insert came before the spy and is not counted. The refusal is also silent: no log line
    // is written.
    EXPECT_EQ(spy.executed(), 0u);
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());
}

TEST_F(KivoGroupDaoTest, UpdateWritesTheKeysOnlyWhenAsked)
{
    ASSERT_TRUE(KivoGroupDao::insert(group(QStringLiteral("G1")), db()));
    KivoGroup changed = group(QStringLiteral("G1"));
    changed.name = QStringLiteral("Renamed");
    changed.publicKey = QStringLiteral("new public");
    changed.privateKey = QStringLiteral("new private");
    // The contact type is kept in the key row, so it follows the same flag as the keys: still
    // Group after the update with false, Role after the one with true.
    changed.contactType = SipContact::Role;

    EXPECT_TRUE(KivoGroupDao::update(changed, false, db()));
    KivoGroup stored = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db());
    EXPECT_EQ(stored.name, "Renamed");
    EXPECT_EQ(stored.publicKey, "public key of G1");
    EXPECT_EQ(stored.privateKey, "private key of G1");
    EXPECT_EQ(SipContactDao::typeForKivoId(QStringLiteral("G1"), db()), SipContact::Group);

    EXPECT_TRUE(KivoGroupDao::update(changed, true, db()));
    stored = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db());
    EXPECT_EQ(stored.publicKey, "new public");
    EXPECT_EQ(stored.privateKey, "new private");
    EXPECT_EQ(SipContactDao::typeForKivoId(QStringLiteral("G1"), db()), SipContact::Role);
}

TEST_F(KivoGroupDaoTest, InsertOrUpdateMendsAGroupWithoutAKeyRow)
{
    ASSERT_TRUE(KivoGroupDao::insert(group(QStringLiteral("G1")), db()));
    // Removes the key row alone. The group row remains, so a plain insert would meet a taken key;
    // insertOrUpdate has to update one table and fill the gap in the other.
    ASSERT_TRUE(SipContactDao::delete_(QStringLiteral("G1"), db()));
    KivoGroup changed = group(QStringLiteral("G1"));
    changed.name = QStringLiteral("Renamed");
    EXPECT_TRUE(KivoGroupDao::insertOrUpdate(changed, db()));
    const KivoGroup stored = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db());
    EXPECT_EQ(stored.name, "Renamed");
    EXPECT_EQ(stored.publicKey, "public key of G1");

    EXPECT_TRUE(KivoGroupDao::insertOrUpdate(group(QStringLiteral("G2")), db()));
    // G1 was updated in place and G2 added, so each table holds exactly one row per group.
    EXPECT_EQ(rows(QStringLiteral("kivo_group")), 2);
    EXPECT_EQ(rows(QStringLiteral("sip_contact")), 2);
}

TEST_F(KivoGroupDaoTest, DeleteRemovesTheGroupItsMembersItsKeysAndItsArchiveServer)
{
    const KivoGroup g1 = group(QStringLiteral("G'1"));
    ASSERT_TRUE(KivoGroupDao::insert(g1, db()));
    ASSERT_TRUE(KivoGroupDao::insert(group(QStringLiteral("G2")), db()));
    // A1 belongs to both groups and both use server S1, so a delete that filtered by user or by
    // server instead of by group would also take rows of G2.
    addMember(QStringLiteral("A1"), QStringLiteral("active"), QStringLiteral("G'1"));
    addMember(QStringLiteral("A1"), QStringLiteral("active"), QStringLiteral("G2"));
    ASSERT_TRUE(KivoGroupDao::setKivoStorForGroup(g1, user(QStringLiteral("S1")), db()));
    ASSERT_TRUE(
        KivoGroupDao::setKivoStorForGroup(group(QStringLiteral("G2")), user(QStringLiteral("S1")), db()));

    EXPECT_TRUE(KivoGroupDao::delete_(QStringLiteral("G'1"), db()));
    EXPECT_FALSE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, QStringLiteral("G'1"), db()));
    EXPECT_FALSE(SipContactDao::existsWith(SipContactDao::ContactKivoId, QStringLiteral("G'1"), db()));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM user_group WHERE group_kivo_id = 'G''1'")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM group_kivostor WHERE group_kivo_id = 'G''1'")), 0);
    // The other group keeps everything.
    EXPECT_EQ(rows(QStringLiteral("user_group")), 1);
    EXPECT_EQ(rows(QStringLiteral("group_kivostor")), 1);
    EXPECT_TRUE(KivoGroupDao::delete_(QStringLiteral("unknown"), db()));
}

TEST_F(KivoGroupDaoTest, AllGroupsDeletedLoseTheirRights)
{
    for (const KivoGroup& g : fixtureGroups())
        ASSERT_TRUE(KivoGroupDao::insert(g, db()));
    EXPECT_EQ(KivoGroupDao::count(db()), 3);

    // The rows are marked, not removed: all three are still in kivo_group with deleted set and
    // both rights cleared, while count and allGroups leave them out.
    EXPECT_TRUE(KivoGroupDao::setAllGroupsDeleted(db()));
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM kivo_group WHERE deleted = 1 AND can_message = 0 AND "
                             "can_broadcast = 0")),
        3);
    EXPECT_EQ(KivoGroupDao::count(db()), 0);
    EXPECT_TRUE(KivoGroupDao::allGroups(db()).isEmpty());

    // An update with the flag cleared brings a group back, with its keys.
    KivoGroup back = fixtureGroups().first();
    // False keeps the key row out of this update, so the matching private key shows that
    // setAllGroupsDeleted left the keys alone.
    EXPECT_TRUE(KivoGroupDao::update(back, false, db()));
    EXPECT_EQ(KivoGroupDao::count(db()), 1);
    EXPECT_EQ(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, back.kivoId, db()).privateKey, back.privateKey);
}

TEST_F(KivoGroupDaoTest, AllGroupsCarryTheirTypeKeysAndParent)
{
    for (const KivoGroup& g : fixtureGroups())
        ASSERT_TRUE(KivoGroupDao::insert(g, db()));
    // Has neither a parent row nor, after the delete below, a key row; a plain inner join on
    // either table would drop it from the list.
    KivoGroup orphan = group(QStringLiteral("G0"));
    orphan.parentKivoId = QStringLiteral("missing");
    ASSERT_TRUE(KivoGroupDao::insert(orphan, db()));
    ASSERT_TRUE(SipContactDao::delete_(QStringLiteral("G0"), db()));
    KivoGroup gone = group(QStringLiteral("G9"));
    gone.deleted = true;
    ASSERT_TRUE(KivoGroupDao::insert(gone, db()));

    const QList<KivoGroup> all = KivoGroupDao::allGroups(db());
    QStringList ids;
    for (const KivoGroup& g : all)
        ids << g.kivoId;
    // The quote sorts before the digits, which puts G'%_3 ahead of G0. G9 is missing because it is
    // stored as deleted.
    EXPECT_EQ(ids, (QStringList{"G'%_3", "G0", "G2000001", "G2000002"})) << "by kivo id, without the deleted";

    const QList<KivoGroup> expected = fixtureGroups();
    for (const KivoGroup& g : expected)
        expectSameGroup(all.at(ids.indexOf(g.kivoId)), g);
    const KivoGroup onCall = all.at(ids.indexOf(QStringLiteral("G2000002")));
    EXPECT_EQ(onCall.groupType, KivoGroup::OnCall);
    // These two come from the parent group; for the orphan below, whose parent id leads nowhere,
    // the parent name stays empty.
    EXPECT_EQ(onCall.parentName, "Cardiology");
    EXPECT_EQ(onCall.parentAcronym, "CARD");
    // Without a key row or a parent row the group is still listed.
    const KivoGroup orphaned = all.at(ids.indexOf(QStringLiteral("G0")));
    EXPECT_TRUE(orphaned.publicKey.isEmpty());
    EXPECT_EQ(orphaned.name, "Group G0");
    EXPECT_TRUE(orphaned.parentName.isEmpty());

    QStringList paged;
    // Four groups in pages of three: offset 0 gives three and offset 3 the last one. Joined, the
    // pages must equal the full list, so each query has to sort the same way.
    for (int offset = 0; offset < 4; offset += 3)
        for (const KivoGroup& g : KivoGroupDao::allGroups(db(), 3, offset))
            paged << g.kivoId;
    EXPECT_EQ(paged, ids);
}

TEST_F(KivoGroupDaoTest, MembersAreReadOnceEachWithTheirKeys)
{
    KivoGroup g = group(QStringLiteral("G'1"));
    ASSERT_TRUE(KivoGroupDao::insert(g, db()));
    addMember(QStringLiteral("me"), QStringLiteral("active"), QStringLiteral("G'1"));
    addMember(QStringLiteral("a"), QStringLiteral("active"), QStringLiteral("G'1"));
    addMember(QStringLiteral("b"), QStringLiteral("kivostor"), QStringLiteral("G'1"));
    addMember(QStringLiteral("gone"), QStringLiteral("deleted"), QStringLiteral("G'1"));
    addMember(QStringLiteral("nokey"), QStringLiteral("active"), QStringLiteral("G'1"));
    ASSERT_TRUE(SipContactDao::delete_(QStringLiteral("nokey"), db()));
    addMember(QStringLiteral("elsewhere"), QStringLiteral("active"), QStringLiteral("G2"));
    // Set after the members are written, because the signed-in user is always stored as deleted.
    // Here me is stored as active, so leaving it out of the list depends on its id and not on its
    // status.
    KivoUserDao::setMyId(QStringLiteral("me"));

    // Of the six users two remain: me is signed in, gone is deleted, nokey has no key row and
    // elsewhere belongs to another group. The service account b is listed here, though memberCount
    // leaves such accounts out.
    const QList<KivoUser> first = KivoGroupDao::users(&g, db());
    const QStringList firstIds = idsOf(first);
    EXPECT_EQ(QSet<QString>(firstIds.begin(), firstIds.end()), (QSet<QString>{"a", "b"}));
    EXPECT_EQ(first.size(), 2);
    // A second call gives the same list, not every member twice.
    const QList<KivoUser> second = KivoGroupDao::users(&g, db());
    EXPECT_EQ(idsOf(second), idsOf(first));
    // The call also fills the list inside the group it is given, and has to replace the old
    // content instead of adding to it.
    EXPECT_EQ(idsOf(g.users), idsOf(first));
    const KivoUser a = first.at(idsOf(first).indexOf(QStringLiteral("a")));
    EXPECT_EQ(a.publicKey, "public key of a");
    EXPECT_EQ(a.email, "a@x.org");
    EXPECT_EQ(a.accountStatus, KivoUser::Active);

    EXPECT_TRUE(KivoGroupDao::containsUser(g, QStringLiteral("gone"), db()));
    EXPECT_FALSE(KivoGroupDao::containsUser(g, QStringLiteral("elsewhere"), db()));
    EXPECT_TRUE(KivoGroupDao::removeAllUsers(QStringLiteral("G'1"), db()));
    EXPECT_TRUE(KivoGroupDao::users(&g, db()).isEmpty());
    EXPECT_TRUE(g.users.isEmpty());
    // The one membership left is that of elsewhere in G2.
    EXPECT_EQ(rows(QStringLiteral("user_group")), 1);
}

TEST_F(KivoGroupDaoTest, MemberCountLeavesOutMeTheDeletedAndServiceAccounts)
{
    addMember(QStringLiteral("me"), QStringLiteral("active"), QStringLiteral("G'1"));
    KivoUserDao::setMyId(QStringLiteral("me"));
    ASSERT_TRUE(KivoUserDao::update(user(QStringLiteral("me")), db())); // now stored deleted
    addMember(QStringLiteral("a"), QStringLiteral("active"), QStringLiteral("G'1"), QStringLiteral("member"));
    addMember(QStringLiteral("b"), QStringLiteral("pending"), QStringLiteral("G'1"),
              QStringLiteral("admin'"));
    addMember(QStringLiteral("c"), QStringLiteral("kivostor"), QStringLiteral("G'1"));
    addMember(QStringLiteral("d"), QStringLiteral("kivodirect"), QStringLiteral("G'1"));
    addMember(QStringLiteral("e"), QStringLiteral("deleted"), QStringLiteral("G'1"));
    addMember(QStringLiteral("f"), QStringLiteral("active"), QStringLiteral("G2"));

    // Only a and b can count: me and e are stored as deleted, c and d are service accounts and f
    // is in G2. The first case counts both, whatever their access type. The others must match it
    // exactly, including case and quote, so admin' finds b while admin and MEMBER find no one.
    const struct
    {
        const char* accessType;
        int count;
    } cases[] = {{"", 2}, {"member", 1}, {"admin'", 1}, {"admin", 0}, {"MEMBER", 0}, {"' OR '1'='1", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(KivoGroupDao::memberCount(QStringLiteral("G'1"), QString::fromUtf8(c.accessType), db()),
                  c.count)
            << c.accessType;
    EXPECT_EQ(KivoGroupDao::memberCount(QStringLiteral("unknown"), QString(), db()), 0);
}

TEST_F(KivoGroupDaoTest, PagerOnlyMembers)
{
    KivoGroup g = group(QStringLiteral("G1"));
    addMember(QStringLiteral("a"), QStringLiteral("active"), QStringLiteral("G1"));
    EXPECT_FALSE(KivoGroupDao::hasPagerOnlyUser(g, db()));
    addMember(QStringLiteral("gone"), QStringLiteral("deleted"), QStringLiteral("G1"),
              QStringLiteral("member"), true);
    EXPECT_FALSE(KivoGroupDao::hasPagerOnlyUser(g, db())) << "a deleted member is no member";
    addMember(QStringLiteral("p"), QStringLiteral("active"), QStringLiteral("G2"), QStringLiteral("member"),
              true);
    EXPECT_FALSE(KivoGroupDao::hasPagerOnlyUser(g, db()));
    // p already exists, so addMember ignores the pagerOnly default of false and just adds the
    // membership. The flag stored with the user is what turns the answer to true.
    addMember(QStringLiteral("p"), QStringLiteral("active"), QStringLiteral("G1"));
    EXPECT_TRUE(KivoGroupDao::hasPagerOnlyUser(g, db()));
}

TEST_F(KivoGroupDaoTest, GroupsCountedForAUser)
{
    ASSERT_TRUE(KivoGroupDao::insert(group(QStringLiteral("G1")), db()));
    KivoGroup gone = group(QStringLiteral("G2"));
    gone.deleted = true;
    ASSERT_TRUE(KivoGroupDao::insert(gone, db()));
    ASSERT_TRUE(KivoGroupDao::insert(group(QStringLiteral("G3")), db()));
    addMember(QStringLiteral("a'1"), QStringLiteral("active"), QStringLiteral("G1"));
    addMember(QStringLiteral("a'1"), QStringLiteral("active"), QStringLiteral("G2"));
    // Gives the last check something to miscount: if the id were spliced into the statement, its
    // OR could make the condition true for rows of other users, such as this one.
    addMember(QStringLiteral("b"), QStringLiteral("active"), QStringLiteral("G3"));
    EXPECT_EQ(KivoGroupDao::countForUser(QStringLiteral("a'1"), db()), 1);
    EXPECT_EQ(KivoGroupDao::countForUser(QStringLiteral("x' OR '1'='1"), db()), 0);
}

TEST_F(KivoGroupDaoTest, ArchiveServerOfAGroup)
{
    const KivoGroup g1 = group(QStringLiteral("G1"));
    const KivoGroup g2 = group(QStringLiteral("G2"));
    ASSERT_TRUE(KivoGroupDao::insert(g1, db()));
    ASSERT_TRUE(KivoGroupDao::insert(g2, db()));
    const KivoUser s1 = user(QStringLiteral("S1"), QStringLiteral("kivostor"));
    const KivoUser s2 = user(QStringLiteral("S2"), QStringLiteral("kivostor"));
    ASSERT_TRUE(KivoUserDao::insert(s1, db()));
    ASSERT_TRUE(KivoUserDao::insert(s2, db()));

    EXPECT_TRUE(KivoGroupDao::kivoStorForGroup(QStringLiteral("G1"), db()).kivoId.isEmpty());
    EXPECT_TRUE(KivoGroupDao::setKivoStorForGroup(g1, s1, db()));
    EXPECT_TRUE(KivoGroupDao::setKivoStorForGroup(g1, s2, db()));
    EXPECT_EQ(KivoGroupDao::kivoStorForGroup(QStringLiteral("G1"), db()).kivoId, "S2")
        << "the second replaced the first";
    EXPECT_EQ(rows(QStringLiteral("group_kivostor")), 1);
    EXPECT_TRUE(KivoGroupDao::setKivoStorForGroup(g2, s2, db()));
    // Succeeds although G3 was never inserted. The link then exists without a group, and
    // groupsForKivoStor leaves it out.
    EXPECT_TRUE(KivoGroupDao::setKivoStorForGroup(group(QStringLiteral("G3")), s2, db()));
    const QSet<KivoGroup> served = KivoGroupDao::groupsForKivoStor(s2, db());
    EXPECT_EQ(served, (QSet<KivoGroup>{g1, g2})) << "G3 has no row";

    // A server without a user row reads as none.
    EXPECT_TRUE(KivoGroupDao::setKivoStorForGroup(g2, user(QStringLiteral("ghost")), db()));
    EXPECT_TRUE(KivoGroupDao::kivoStorForGroup(QStringLiteral("G2"), db()).kivoId.isEmpty());

    EXPECT_TRUE(KivoGroupDao::deleteKivoStorForGroup(g1, db()));
    EXPECT_TRUE(KivoGroupDao::kivoStorForGroup(QStringLiteral("G1"), db()).kivoId.isEmpty());
}

} // namespace
