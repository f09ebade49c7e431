// Memberships, deletion marks, archive servers and name completion of the user store.
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

// Rows are written through the DAO classes and read back with plain SQL here, so a wrong write
// cannot be hidden by a getter with the same mistake. CompletionCandidatesTest below builds on
// this fixture as well.
class KivoUserGroupsTest : public DaoTest
{
protected:
    // A user of that status in those groups.
    void addUser(const QString& kivoId, const QString& status, const QStringList& groupIds = {})
    {
        // A failing ASSERT returns from this helper only. The test that called it runs on, already
        // marked as failed.
        KivoUser u = user(kivoId, status);
        ASSERT_TRUE(KivoUserDao::insert(u, db())) << kivoId.toStdString();
        // Each id becomes a user_group row. The group itself is not inserted here, so a test that
        // needs the group's record has to store it separately.
        for (const QString& groupId : groupIds)
            ASSERT_TRUE(KivoUserDao::insertToGroup(&u, groupId, QStringLiteral("member"), db()));
    }

    QString statusOf(const QString& kivoId)
    {
        // The two columns are joined by a slash, so one comparison covers both: "active/" is an
        // active user with an empty reason. A NULL in either column makes the whole expression
        // NULL in SQLite, which would come back as an empty string.
        return value(QStringLiteral(
                         "SELECT status || '/' || last_update_reason FROM kivo_user WHERE kivo_id = ?"),
                     {kivoId})
            .toString();
    }

    int memberships(const QString& userId, const QString& groupId)
    {
        // Counting the rows, rather than asking whether one exists, is what shows a duplicate: the
        // table accepts the same user and group twice.
        return value(QStringLiteral(
                         "SELECT COUNT(*) FROM user_group WHERE user_kivo_id = ? AND group_kivo_id = ?"),
                     {userId, groupId})
            .toInt();
    }

    QString accessType(const QString& userId, const QString& groupId)
    {
        // This is meaningful only while the pair has a single row, which the caller checks with
        // memberships() first.
        return value(QStringLiteral(
                         "SELECT access_type FROM user_group WHERE user_kivo_id = ? AND group_kivo_id = ?"),
                     {userId, groupId})
            .toString();
    }
};

TEST_F(KivoUserGroupsTest, AddToGroupKeepsOneMembershipAndInsertAddsAnother)
{
    KivoUser a = user(QStringLiteral("A1"));
    // The quote in the group id would end the literal early in a statement that pasted the id into
    // its text.
    EXPECT_TRUE(KivoUserDao::addToGroup(&a, QStringLiteral("G'1"), QStringLiteral("member"), db()));
    EXPECT_TRUE(KivoUserDao::addToGroup(&a, QStringLiteral("G'1"), QStringLiteral("member"), db()));
    EXPECT_EQ(memberships(QStringLiteral("A1"), QStringLiteral("G'1")), 1);
    // The same pair with another access type changes the row in place: the count stays 1 and
    // "member" becomes "admin".
    EXPECT_TRUE(KivoUserDao::addToGroup(&a, QStringLiteral("G'1"), QStringLiteral("admin"), db()));
    EXPECT_EQ(memberships(QStringLiteral("A1"), QStringLiteral("G'1")), 1);
    EXPECT_EQ(accessType(QStringLiteral("A1"), QStringLiteral("G'1")), "admin");
    // The call also records the group in the user passed by pointer, so the record and the table
    // agree without a reload.
    EXPECT_EQ(a.groupIds, QSet<QString>{QStringLiteral("G'1")});

    // Unlike addToGroup, this form does not look for an existing row, so two calls leave two rows.
    // The groupIds set still holds G2 once.
    EXPECT_TRUE(KivoUserDao::insertToGroup(&a, QStringLiteral("G2"), QStringLiteral("member"), db()));
    EXPECT_TRUE(KivoUserDao::insertToGroup(&a, QStringLiteral("G2"), QStringLiteral("member"), db()));
    EXPECT_EQ(memberships(QStringLiteral("A1"), QStringLiteral("G2")), 2);
    EXPECT_EQ(a.groupIds, (QSet<QString>{QStringLiteral("G'1"), QStringLiteral("G2")}));
    // Three rows are read back as two ids, because the result is a set.
    EXPECT_EQ(KivoUserDao::getGroupIds(a, db()), a.groupIds);
}

TEST_F(KivoUserGroupsTest, MembershipListsAndTheirRemoval)
{
    KivoUser a = user(QStringLiteral("A1"));
    a.groups = {{QStringLiteral("G1"), QStringLiteral("member")},
                {QStringLiteral("G2"), QStringLiteral("admin")}};
    KivoUser b = user(QStringLiteral("B2"));
    b.groups = {{QStringLiteral("G1"), QStringLiteral("member")}};
    KivoUser c = user(QStringLiteral("C3"));

    // A list in which nobody has a group returns false. In the next call the same user c, beside a
    // and b, does not turn the result into a failure.
    EXPECT_FALSE(KivoUserDao::insertToGroups(QList<KivoUser>{c}, db())) << "nothing to write";
    EXPECT_TRUE(KivoUserDao::insertToGroups(QList<KivoUser>{a, b, c}, db()));
    // Two rows for a, one for b and none for c.
    EXPECT_EQ(rows(QStringLiteral("user_group")), 3);
    EXPECT_TRUE(a.groupIds.isEmpty()) << "the list form leaves the records alone";

    // An empty set of groups counts as success and removes nothing, as the G1 membership read back
    // below shows.
    EXPECT_TRUE(KivoUserDao::removeFromGroups(a, QSet<QString>(), db()));
    EXPECT_TRUE(KivoUserDao::removeFromGroup(a, QStringLiteral("G2"), db()));
    EXPECT_EQ(KivoUserDao::getGroupIds(a, db()), QSet<QString>{QStringLiteral("G1")});
    // The user was never in G9. A group without a matching row does not make the removal fail.
    EXPECT_TRUE(KivoUserDao::removeFromGroups(a, {QStringLiteral("G1"), QStringLiteral("G9")}, db()));
    EXPECT_TRUE(KivoUserDao::getGroupIds(a, db()).isEmpty());

    // An empty list of users returns false, whereas an empty set of groups above returned true.
    // Callers cannot treat the two alike.
    EXPECT_FALSE(KivoUserDao::removeGroupMembershipsForUsers(QList<KivoUser>(), db()));
    // Both rows of a are gone by now, so removing b's single row empties the table.
    EXPECT_TRUE(KivoUserDao::removeGroupMembershipsForUser(b, db()));
    EXPECT_EQ(rows(QStringLiteral("user_group")), 0);
}

TEST_F(KivoUserGroupsTest, AFailedMembershipIsReportedAndTheNextUserGoesOn)
{
    // The trigger refuses just the group "bad", so one write of a list can fail while its
    // neighbours would succeed. ABORT undoes the refused statement and leaves earlier ones in
    // place.
    sql(QStringLiteral("CREATE TRIGGER refuse_bad BEFORE INSERT ON user_group WHEN new.group_kivo_id = 'bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    KivoUser a = user(QStringLiteral("A1"));
    // The refused group stands first, so the fate of G2 shows whether the list is continued after
    // a failure.
    a.groups = {{QStringLiteral("bad"), QStringLiteral("member")},
                {QStringLiteral("G2"), QStringLiteral("member")}};
    KivoUser b = user(QStringLiteral("B2"));
    b.groups = {{QStringLiteral("G1"), QStringLiteral("member")}};

    // The last row written succeeded, yet an earlier one failed.
    EXPECT_FALSE(KivoUserDao::insertToGroups(QList<KivoUser>{a, b}, db()));
    EXPECT_EQ(memberships(QStringLiteral("A1"), QStringLiteral("G2")), 0)
        << "the rest of that user's list is dropped";
    EXPECT_EQ(memberships(QStringLiteral("B2"), QStringLiteral("G1")), 1);

    KivoUser c = user(QStringLiteral("C3"));
    // The form for a single user goes on after a refused row: G2 is written although "bad" came
    // before it, and the result is still false. The form for several users gave up the rest of the
    // list at that point.
    EXPECT_FALSE(KivoUserDao::insertToGroups(&c, a.groups, db()));
    EXPECT_EQ(memberships(QStringLiteral("C3"), QStringLiteral("G2")), 1);
    EXPECT_FALSE(KivoUserDao::insertToGroup(&c, QStringLiteral("bad"), QStringLiteral("member"), db()));
    EXPECT_FALSE(KivoUserDao::addToGroup(&c, QStringLiteral("bad"), QStringLiteral("member"), db()));
}

TEST_F(KivoUserGroupsTest, EveryoneOutsideTheSetIsMarkedButServiceAccounts)
{
    // The users cover each status the marking treats differently. The last id is written so that,
    // pasted into a condition, it would make that condition true for every row.
    addUser(QStringLiteral("a"), QStringLiteral("active"));
    addUser(QStringLiteral("b"), QStringLiteral("active"));
    addUser(QStringLiteral("c"), QStringLiteral("kivostor"));
    addUser(QStringLiteral("d"), QStringLiteral("kivodirect"));
    addUser(QStringLiteral("e"), QStringLiteral("deleted"));
    addUser(QStringLiteral("x' OR 'a'='a"), QStringLiteral("active"));

    StatementSpy spy;
    // Taken literally, everyone outside an empty set is the whole table. The method therefore
    // returns 0 for it, and the spy proves that no statement was run at all.
    EXPECT_EQ(KivoUserDao::setAllOtherActiveUserStatusAsDeleted(QSet<QString>(), QStringLiteral("r"), db()),
              0);
    EXPECT_EQ(spy.executed(), 0u);

    // The set's ids are values: a quote in one keeps exactly that user.
    EXPECT_EQ(KivoUserDao::setAllOtherActiveUserStatusAsDeleted(
                  {QStringLiteral("a"), QStringLiteral("x' OR 'a'='a")}, QStringLiteral("gone 100%_'"), db()),
              2);
    // Of six users, two are in the set and two are service accounts, which leaves b and e. The
    // count of 2 thus includes e, which was deleted before and merely gets the new reason.
    EXPECT_EQ(statusOf(QStringLiteral("a")), "active/");
    EXPECT_EQ(statusOf(QStringLiteral("x' OR 'a'='a")), "active/");
    EXPECT_EQ(statusOf(QStringLiteral("b")), "deleted/gone 100%_'");
    EXPECT_EQ(statusOf(QStringLiteral("e")), "deleted/gone 100%_'") << "marked again";
    EXPECT_EQ(statusOf(QStringLiteral("c")), "kivostor/");
    EXPECT_EQ(statusOf(QStringLiteral("d")), "kivodirect/");
}

TEST_F(KivoUserGroupsTest, AKeepSetOfAnySizeIsOneBoundValue)
{
    // More ids than SQLite takes parameters in one statement.
    QSet<QString> keep;
    // The ids run from k0 to k39999. The highest one belongs to a stored user, so a set cut off at
    // some limit could show up as that user being marked.
    for (int i = 0; i < 40000; ++i)
        keep.insert(QStringLiteral("k%1").arg(i));
    addUser(QStringLiteral("k39999"), QStringLiteral("active"));
    addUser(QStringLiteral("other"), QStringLiteral("active"));
    EXPECT_EQ(KivoUserDao::setAllOtherActiveUserStatusAsDeleted(keep, QStringLiteral("r"), db()), 1);
    EXPECT_EQ(statusOf(QStringLiteral("k39999")), "active/");
    EXPECT_EQ(statusOf(QStringLiteral("other")), "deleted/r");
}

TEST_F(KivoUserGroupsTest, UsersWithoutSharedGroups)
{
    // The user compared against is in G1 only. Its own status is "deleted", which does not keep
    // the lookup from working.
    addUser(QStringLiteral("me"), QStringLiteral("deleted"), {QStringLiteral("G1")});
    addUser(QStringLiteral("shares"), QStringLiteral("active"), {QStringLiteral("G1"), QStringLiteral("G2")});
    addUser(QStringLiteral("apart"), QStringLiteral("active"), {QStringLiteral("G2")});
    addUser(QStringLiteral("apart2"), QStringLiteral("pending"), {QStringLiteral("G3")});
    addUser(QStringLiteral("archive"), QStringLiteral("kivostor"), {QStringLiteral("G2")});
    addUser(QStringLiteral("gateway"), QStringLiteral("kivodirect"), {QStringLiteral("G2")});
    addUser(QStringLiteral("lonely"), QStringLiteral("active"));

    // One membership in a group "me" is not in is enough to be listed, so "shares" appears because
    // of G2 although it is in G1 too. "lonely" has no membership and is missing. Sorting makes the
    // check independent of the order returned.
    QStringList without = KivoUserDao::usersWithoutSharedGroups(QStringLiteral("me"), db());
    std::sort(without.begin(), without.end());
    EXPECT_EQ(without, (QStringList{"apart", "apart2", "archive", "gateway", "shares"}));
    EXPECT_EQ(KivoUserDao::countUsersWithoutSharedGroups(QStringLiteral("me"), db()), 5);
    // Bound as a value, this text names a user without memberships. Everyone who has one then
    // counts, "me" included, which makes 6 instead of 5.
    EXPECT_EQ(KivoUserDao::countUsersWithoutSharedGroups(QStringLiteral("me' OR '1'='1"), db()), 6);

    // Marking is narrower than listing. Of the five listed, "shares" is spared for its G1
    // membership and the two service accounts for their status, so only "apart" and "apart2"
    // change.
    EXPECT_EQ(KivoUserDao::updateStatusAsDeletedForUsersWithoutSharedGroups(
                  QStringLiteral("me"), QStringLiteral("no shared group"), db()),
              2);
    EXPECT_EQ(statusOf(QStringLiteral("apart")), "deleted/no shared group");
    EXPECT_EQ(statusOf(QStringLiteral("apart2")), "deleted/no shared group");
    EXPECT_EQ(statusOf(QStringLiteral("shares")), "active/");
    EXPECT_EQ(statusOf(QStringLiteral("lonely")), "active/");
    EXPECT_EQ(statusOf(QStringLiteral("archive")), "kivostor/");
    EXPECT_EQ(statusOf(QStringLiteral("gateway")), "kivodirect/");
}

TEST_F(KivoUserGroupsTest, UsersOfOneGroupOnly)
{
    addUser(QStringLiteral("only"), QStringLiteral("active"), {QStringLiteral("G'1")});
    addUser(QStringLiteral("both"), QStringLiteral("active"), {QStringLiteral("G'1"), QStringLiteral("G2")});
    addUser(QStringLiteral("other"), QStringLiteral("active"), {QStringLiteral("G2")});
    // This server is in G'1 alone, just like "only", so nothing but its status can keep it from
    // being marked.
    addUser(QStringLiteral("archive"), QStringLiteral("kivostor"), {QStringLiteral("G'1")});

    EXPECT_EQ(KivoUserDao::updateStatusAsDeletedForUsersBelongingToThisGroupOnly(
                  QStringLiteral("G'1"), QStringLiteral("left"), db()),
              1);
    EXPECT_EQ(statusOf(QStringLiteral("only")), "deleted/left");
    EXPECT_EQ(statusOf(QStringLiteral("both")), "active/");
    EXPECT_EQ(statusOf(QStringLiteral("other")), "active/");
    EXPECT_EQ(statusOf(QStringLiteral("archive")), "kivostor/");

    // The form for one named user ignores memberships: "both" is still in two groups and is marked
    // all the same.
    EXPECT_TRUE(KivoUserDao::updateStatusAsDeleted(QStringLiteral("both"), QStringLiteral("asked"), db()));
    EXPECT_EQ(statusOf(QStringLiteral("both")), "deleted/asked");
}

TEST_F(KivoUserGroupsTest, GroupIdsAndArchiveServers)
{
    KivoGroup g1 = group(QStringLiteral("G1"));
    KivoGroup g2 = group(QStringLiteral("G2"));
    // The flag is set before the insert, so the group is stored as deleted. It stays among all
    // group ids and drops out of those not deleted.
    g2.deleted = true;
    ASSERT_TRUE(KivoGroupDao::insert(g1, db()));
    ASSERT_TRUE(KivoGroupDao::insert(g2, db()));
    EXPECT_EQ(KivoUserDao::getAllGroupIds(db()), (QSet<QString>{"G1", "G2"}));
    EXPECT_EQ(KivoUserDao::getAllNotDeletedGroupIds(db()), (QSet<QString>{"G1"}));

    addUser(QStringLiteral("member"), QStringLiteral("active"), {QStringLiteral("G1"), QStringLiteral("G2")});
    addUser(QStringLiteral("archive1"), QStringLiteral("kivostor"));
    addUser(QStringLiteral("archive2"), QStringLiteral("kivostor"));
    ASSERT_TRUE(KivoGroupDao::setKivoStorForGroup(g1, user(QStringLiteral("archive1")), db()));
    ASSERT_TRUE(KivoGroupDao::setKivoStorForGroup(g2, user(QStringLiteral("archive2")), db()));
    // An archive server without a user row is left out.
    ASSERT_TRUE(
        KivoGroupDao::setKivoStorForGroup(group(QStringLiteral("G3")), user(QStringLiteral("ghost")), db()));
    // This record is built in memory for a user addUser has already stored. The call adds just the
    // G3 membership, which brings in the server that has no user row.
    KivoUser member = user(QStringLiteral("member"));
    ASSERT_TRUE(KivoUserDao::insertToGroup(&member, QStringLiteral("G3"), QStringLiteral("member"), db()));

    // Three groups give three servers, of which "ghost" falls away. archive2 is reached through
    // G2, so a deleted group still yields its archive server.
    const QSet<KivoUser> forUser = KivoUserDao::kivoStorsForUser(QStringLiteral("member"), db());
    EXPECT_EQ(forUser.size(), 2);
    EXPECT_TRUE(forUser.contains(user(QStringLiteral("archive1"))));
    EXPECT_TRUE(forUser.contains(user(QStringLiteral("archive2"))));
    for (const KivoUser& archive : forUser)
        EXPECT_EQ(archive.accountStatus, KivoUser::KivoStorService);
    const QSet<KivoUser> forGroup = KivoUserDao::kivoStorsForGroup(QStringLiteral("G1"), db());
    ASSERT_EQ(forGroup.size(), 1);
    EXPECT_EQ(forGroup.begin()->kivoId, "archive1");
    // The group does have a server assigned, but that is "ghost", so the result is empty rather
    // than a record with only an id.
    EXPECT_TRUE(KivoUserDao::kivoStorsForGroup(QStringLiteral("G3"), db()).isEmpty());
}

class CompletionCandidatesTest : public KivoUserGroupsTest
{
protected:
    void SetUp() override
    {
        // The inherited set-up runs first because the inserts below already use db().
        KivoUserGroupsTest::SetUp();
        const struct
        {
            const char* id;
            const char* first;
            const char* middle;
            const char* last;
            const char* status;
        } people[] = {
            {"john", "John", "Quincy", "Adams", "active"},    {"johnny", "johnny", "", "Cash", "active"},
            {"jane", "Jane", "Q", "Johnson", "pending"},      {"joan", "Joan", "Marie", "Quill", "active"},
            {"gone", "Johanna", "", "Gone", "deleted"},       {"archive", "John", "", "Archive", "kivostor"},
            {"percent", "100%_sure", "", "O'Neil", "active"}, {"hundred", "100 times", "", "Maybe", "active"},
            {"umlaut", "Jörg", "", "Ärger", "active"},
        };
        for (const auto& p : people) {
            KivoUser u = user(QLatin1String(p.id), QLatin1String(p.status));
            // The names hold characters outside ASCII, whose UTF-8 bytes would each become a
            // separate character if read as Latin-1. The ids are plain ASCII, so QLatin1String
            // suffices for them.
            u.firstName = QString::fromUtf8(p.first);
            u.middleName = QString::fromUtf8(p.middle);
            u.lastName = QString::fromUtf8(p.last);
            ASSERT_TRUE(KivoUserDao::insert(u, db()));
        }
    }
};

// Everyone the recipient field may offer, read once: deleted users and
// archive servers never, ordered by first and then last name ignoring case.
TEST_F(CompletionCandidatesTest, EveryoneOfferableByFirstThenLastName)
{
    const QList<KivoUser> users = KivoUserDao::getCompletionCandidates(db());
    // "100 times" precedes "100%_sure" because a space sorts before a percent sign. "John"
    // precedes "johnny" as its prefix once case is ignored, and "Jörg" comes last because ö sorts
    // after the ASCII letters. "jane" shows that a pending user is offered.
    EXPECT_EQ(idsOf(users), (QStringList{"hundred", "percent", "jane", "joan", "john", "johnny", "umlaut"}));
    const KivoUser john = users.at(4);
    EXPECT_EQ(john.firstName, "John");
    EXPECT_EQ(john.middleName, "Quincy");
    EXPECT_EQ(john.accountStatus, KivoUser::Active);
    EXPECT_TRUE(john.email.isEmpty());
    EXPECT_TRUE(john.publicKey.isEmpty());
}

} // namespace
