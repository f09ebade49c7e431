/*
 * Checks how user records are written, found, listed and deleted through KivoUserDao, on a
 * database supplied by the DaoTest fixture. A user is one row in kivo_user plus a key row in
 * sip_contact, and much here turns on which reads need both: selectOneBy, selectBy and
 * getAllNotDeletedUsers skip a user without a key row, while existsWith, the contact list reads
 * and the counts do not. The signed-in id set with setMyId is state shared with SipContactDao and
 * alters what later writes store.
 */
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

using Column = KivoUserDao::Column;

class KivoUserDaoTest : public DaoTest
{
protected:
    // Reads the status text straight from the table, so the result depends on neither the key row
    // nor the conversion to accountStatus. An id without a row gives an empty string.
    QString storedStatus(const QString& kivoId)
    {
        return value(QStringLiteral("SELECT status FROM kivo_user WHERE kivo_id = ?"), {kivoId}).toString();
    }
};

TEST_F(KivoUserDaoTest, UsersFromTheServiceRoundTripExactly)
{
    const QList<KivoUser> users = fixtureUsers();
    ASSERT_EQ(users.size(), 7);
    for (const KivoUser& user : users)
        ASSERT_TRUE(KivoUserDao::insert(user, db())) << user.kivoId.toStdString();

    for (const KivoUser& user : users) {
        const KivoUser stored = KivoUserDao::selectOneBy(KivoUserDao::KivoId, user.kivoId, db());
        expectSameUser(stored, user);
        EXPECT_TRUE(stored.storedDisplayName.isEmpty()) << "the display name is never read";
        // What the service said of the account survives the round trip.
        EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::Email, user.email, db()).kivoId, user.kivoId);
    }
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("K1000005"), db()).accountStatus,
              KivoUser::KivoStorService);
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("K1000006"), db()).accountStatus,
              KivoUser::KivoDirectService);

    // The id with a quote and wildcards, and the non-ASCII names, are values,
    // found exactly and by nothing else.
    const QString odd = QStringLiteral("K'%_3");
    EXPECT_TRUE(KivoUserDao::existsWith(KivoUserDao::KivoId, odd, db()));
    // As LIKE patterns these lookups would go wrong: K'%_ would match the stored id, and the
    // stored id taken as a pattern would match K'x_3.
    EXPECT_FALSE(KivoUserDao::existsWith(KivoUserDao::KivoId, QStringLiteral("K'%_"), db()));
    EXPECT_FALSE(KivoUserDao::existsWith(KivoUserDao::KivoId, QStringLiteral("K'x_3"), db()));
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::LastName, QStringLiteral("李_100%"), db()).kivoId, odd);
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::FirstName, QStringLiteral("Siobhán"), db()).kivoId,
              "K1000002");
    // First names are compared with their case, unlike the e-mail address.
    EXPECT_TRUE(
        KivoUserDao::selectOneBy(KivoUserDao::FirstName, QStringLiteral("SIOBHÁN"), db()).kivoId.isEmpty());
    EXPECT_EQ(KivoUserDao::selectAvatarUrlByKivoId(QStringLiteral("K1000001"), db()),
              "https://files.clinic.example/avatar/K1000001");
    EXPECT_TRUE(KivoUserDao::selectAvatarUrlByKivoId(QStringLiteral("x' OR '1'='1"), db()).isEmpty());
}

TEST_F(KivoUserDaoTest, TheRecordIsNotChangedAndAnEmptyDisplayNameIsStoredComputed)
{
    KivoUser doe = user(QStringLiteral("A1"));
    doe.firstName = QStringLiteral("John");
    doe.lastName = QStringLiteral("Doe");
    const KivoUser before = doe;
    ASSERT_TRUE(KivoUserDao::insert(doe, db()));
    EXPECT_TRUE(doe.storedDisplayName.isEmpty());
    // The column gets the last name, a comma and the first name, worked out during the insert. The
    // record that was passed in keeps its empty field.
    EXPECT_EQ(value(QStringLiteral("SELECT display_name FROM kivo_user WHERE kivo_id = 'A1'")).toString(),
              "Doe, John");

    // A name set by the caller wins over the computed one, but reading the user back still leaves
    // the field empty.
    doe.storedDisplayName = QStringLiteral("Dr. Doe");
    ASSERT_TRUE(KivoUserDao::update(doe, db()));
    EXPECT_EQ(value(QStringLiteral("SELECT display_name FROM kivo_user WHERE kivo_id = 'A1'")).toString(),
              "Dr. Doe");
    EXPECT_TRUE(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("A1"), db())
                    .storedDisplayName.isEmpty());
    EXPECT_EQ(before.storedDisplayName, QString());
}

// Runs five ways of writing a user through the same three checks: the given status is stored
// before login and for another user, while that of the signed-in user becomes deleted.
TEST_F(KivoUserDaoTest, TheSignedInUserIsAlwaysStoredDeleted)
{
    const struct
    {
        const char* name;
        std::function<bool(const KivoUser&, QSqlDatabase)> write;
    } writes[] = {
        {"insert", KivoUserDao::insert},
        {"update", KivoUserDao::update},
        {"insertOrUpdate", KivoUserDao::insertOrUpdate},
        {"replace",
         [](const KivoUser& u, QSqlDatabase db) {
             // The name is overloaded for one user and for a list, so a lambda has to choose; the
             // plain functions above convert to std::function directly.
             return KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(u, db);
         }},
        {"replace list",
         [](const KivoUser& u, QSqlDatabase db) {
             return KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(QList<KivoUser>{u}, db);
         }},
    };
    for (const auto& w : writes) {
        const bool isUpdate = QLatin1String(w.name) == QLatin1String("update");
        // Each write meets the rows it expects: none, or (update) the two users.
        const auto writeFresh = [&](const QString& kivoId) {
            // Both tables are emptied because each round reuses the ids A1 and B2, and insert
            // needs them free.
            sql(QStringLiteral("DELETE FROM kivo_user"));
            sql(QStringLiteral("DELETE FROM sip_contact"));
            if (isUpdate) {
                // An update needs a row to change. It is seeded as pending with no one signed in,
                // since an insert of the signed-in user would already store deleted; the update
                // alone must then produce the final status. The id is put back before the write
                // under test.
                const QString myId = KivoUserDao::myKivoId();
                KivoUserDao::setMyId(QString());
                EXPECT_TRUE(KivoUserDao::insert(user(kivoId, QStringLiteral("pending")), db()));
                KivoUserDao::setMyId(myId);
            }
            EXPECT_TRUE(w.write(user(kivoId), db())) << w.name;
            return storedStatus(kivoId);
        };

        KivoUserDao::setMyId(QString());
        EXPECT_EQ(writeFresh(QStringLiteral("A1")), "active") << w.name << " before login";
        KivoUserDao::setMyId(QStringLiteral("A1"));
        EXPECT_EQ(writeFresh(QStringLiteral("A1")), "deleted") << w.name << " after login";
        EXPECT_EQ(writeFresh(QStringLiteral("B2")), "active") << w.name << " another user";
    }
    // The last round left just B2 in the tables, so A1 can be inserted, still as the signed-in
    // user. The record is found by me() although it is stored as deleted.
    ASSERT_TRUE(KivoUserDao::insert(user(QStringLiteral("A1")), db()));
    EXPECT_EQ(KivoUserDao::me(db()).kivoId, "A1");
    EXPECT_EQ(KivoUserDao::me(db()).accountStatus, KivoUser::Deleted);
    EXPECT_EQ(KivoUserDao::myKivoId(), "A1");
    EXPECT_EQ(SipContactDao::myKivoId(), "A1");
}

TEST_F(KivoUserDaoTest, MyRecordIsEmptyBeforeLogin)
{
    ASSERT_TRUE(KivoUserDao::insert(user(QStringLiteral("A1")), db()));
    // A stored user alone does not make a signed-in one: with no id set, me() has to return an
    // empty record without asking the database.
    StatementSpy spy;
    EXPECT_TRUE(KivoUserDao::myKivoId().isEmpty());
    EXPECT_TRUE(KivoUserDao::me(db()).kivoId.isEmpty());
    EXPECT_EQ(spy.executed(), 0u);
}

TEST_F(KivoUserDaoTest, InsertOrUpdateMendsAUserWithoutAKeyRow)
{
    ASSERT_TRUE(KivoUserDao::insert(user(QStringLiteral("A1")), db()));
    ASSERT_TRUE(SipContactDao::delete_(QStringLiteral("A1"), db()));
    // selectOneBy needs the key row and finds nothing, while existsWith still sees the user.
    // Choosing between insert and update by the first answer would try to insert an id that is
    // already there.
    EXPECT_TRUE(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("A1"), db()).kivoId.isEmpty());
    EXPECT_TRUE(KivoUserDao::existsWith(KivoUserDao::KivoId, QStringLiteral("A1"), db()));

    KivoUser changed = user(QStringLiteral("A1"));
    changed.city = QStringLiteral("Springfield");
    changed.publicKey = QStringLiteral("new key");
    EXPECT_TRUE(KivoUserDao::insertOrUpdate(changed, db()));
    const KivoUser stored = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("A1"), db());
    EXPECT_EQ(stored.city, "Springfield");
    EXPECT_EQ(stored.publicKey, "new key");
    EXPECT_EQ(rows(QStringLiteral("kivo_user")), 1);

    // A new user, and a known one with its keys replaced.
    EXPECT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("B2")), db()));
    // By now A1 has both rows again, so this call covers the ordinary update, keys included.
    changed.publicKey = QStringLiteral("newer key");
    EXPECT_TRUE(KivoUserDao::insertOrUpdate(changed, db()));
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("A1"), db()).publicKey,
              "newer key");
    EXPECT_EQ(rows(QStringLiteral("kivo_user")), 2);
    EXPECT_EQ(rows(QStringLiteral("sip_contact")), 2);
}

TEST_F(KivoUserDaoTest, ReplaceKeepsTheFavouriteAndTheKeys)
{
    KivoUser known = user(QStringLiteral("A1"));
    known.privateKey = QStringLiteral("stored private");
    ASSERT_TRUE(KivoUserDao::insert(known, db()));
    ASSERT_TRUE(KivoUserDao::updateFavourite(QStringLiteral("A1"), true, db()));

    // Of the three fields changed here only the city may get through; the stored favourite and
    // both stored keys have to survive.
    KivoUser fromServer = user(QStringLiteral("A1"));
    fromServer.publicKey = QStringLiteral("ignored");
    fromServer.city = QStringLiteral("Springfield");
    fromServer.favourite = false;
    // A new user cannot bring a favourite along either: the column stays NULL, which reads as
    // false.
    KivoUser newcomer = user(QStringLiteral("B2"));
    newcomer.favourite = true;
    ASSERT_TRUE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(
        QList<KivoUser>{fromServer, newcomer}, db()));

    const KivoUser a = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("A1"), db());
    EXPECT_TRUE(a.favourite);
    EXPECT_EQ(a.city, "Springfield");
    EXPECT_EQ(a.publicKey, "public key of A1");
    EXPECT_EQ(a.privateKey, "stored private");
    // selectOneBy finds no user without a key row, so finding B2 means that it was given one, with
    // an empty public key.
    const KivoUser b = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("B2"), db());
    EXPECT_EQ(b.kivoId, "B2");
    EXPECT_FALSE(b.favourite);
    EXPECT_TRUE(
        value(QStringLiteral("SELECT favourite IS NULL FROM kivo_user WHERE kivo_id = 'B2'")).toBool());
    EXPECT_TRUE(b.publicKey.isEmpty());

    EXPECT_FALSE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(QList<KivoUser>(), db()));
}

TEST_F(KivoUserDaoTest, SelectorsReadUpToAvatarUrlAndRunNothingBeyond)
{
    KivoUser bob = user(QStringLiteral("B1"));
    // Stored in capitals so that lookups in other spellings show that the address is compared
    // without case.
    bob.email = QStringLiteral("BOB@X.ORG");
    ASSERT_TRUE(KivoUserDao::insert(bob, db()));
    KivoUser gone = user(QStringLiteral("G1"), QStringLiteral("deleted"));
    gone.email = QStringLiteral("gone@x.org");
    ASSERT_TRUE(KivoUserDao::insert(gone, db()));

    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::Email, QStringLiteral("bob@x.org"), db()).kivoId, "B1");
    EXPECT_EQ(KivoUserDao::selectOneByEmailNotDeleted(QStringLiteral("Bob@x.org"), db()).kivoId, "B1");
    EXPECT_TRUE(KivoUserDao::selectOneByEmailNotDeleted(QStringLiteral("gone@x.org"), db()).kivoId.isEmpty());
    EXPECT_TRUE(KivoUserDao::existsWith(KivoUserDao::Email, QStringLiteral("bob@X.org"), db()));
    // A deleted user still exists for existsWith; the two NotDeleted calls leave it out.
    EXPECT_TRUE(KivoUserDao::existsWith(KivoUserDao::Email, QStringLiteral("gone@x.org"), db()));
    EXPECT_FALSE(KivoUserDao::existsNotDeletedWith(KivoUserDao::Email, QStringLiteral("gone@x.org"), db()));
    EXPECT_EQ(
        KivoUserDao::selectOneBy(KivoUserDao::PublicKey, QStringLiteral("public key of B1"), db()).kivoId,
        "B1");
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::AvatarUrl, QString(), db()).kivoId, "B1")
        << "the last selectable";

    StatementSpy spy;
    // Four column values that are no valid selectors, through four calls each, and one check of
    // the public key: 17 calls, no statement, no log line. The spy starts after the inserts and
    // lookups above so that it does not count them.
    for (const int column : {21, 26, 27, -1}) {
        const auto c = static_cast<Column>(column);
        EXPECT_TRUE(KivoUserDao::selectOneBy(c, QStringLiteral("B1"), db()).kivoId.isEmpty()) << column;
        EXPECT_TRUE(KivoUserDao::selectBy(c, QStringLiteral("B1"), db()).isEmpty()) << column;
        EXPECT_FALSE(KivoUserDao::existsWith(c, QStringLiteral("B1"), db())) << column;
        EXPECT_FALSE(KivoUserDao::existsNotDeletedWith(c, QStringLiteral("B1"), db())) << column;
    }
    // The public key is not a column of kivo_user.
    EXPECT_FALSE(KivoUserDao::existsWith(KivoUserDao::PublicKey, QStringLiteral("public key of B1"), db()));
    EXPECT_EQ(spy.executed(), 0u);
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());
}

TEST_F(KivoUserDaoTest, ListsOfUsersWithTheirGroups)
{
    for (const KivoUser& u : fixtureUsers()) {
        // insertToGroups takes a pointer to a non-const record, so the const fixture element is
        // copied first.
        KivoUser copy = u;
        ASSERT_TRUE(KivoUserDao::insert(copy, db()));
        ASSERT_TRUE(KivoUserDao::insertToGroups(&copy, copy.groups, db()));
    }
    // An active user without a key row, which separates the reads that join the keys from those
    // that do not.
    ASSERT_TRUE(KivoUserDao::insert(user(QStringLiteral("nokey")), db()));
    ASSERT_TRUE(SipContactDao::delete_(QStringLiteral("nokey"), db()));

    // Joined reads skip the user without a key row; positional reading gives
    // the same users as the single read.
    const QList<KivoUser> active = KivoUserDao::selectBy(KivoUserDao::Status, QStringLiteral("active"), db());
    const QStringList activeIds = idsOf(active);
    EXPECT_EQ(QSet<QString>(activeIds.begin(), activeIds.end()),
              (QSet<QString>{"K1000001", "K1000002", "K1000004"}));
    for (const KivoUser& u : active) {
        expectSameUser(u, KivoUserDao::selectOneBy(KivoUserDao::KivoId, u.kivoId, db()));
        EXPECT_EQ(u.groupIds, KivoUserDao::getGroupIds(u, db()));
    }
    EXPECT_EQ(active.at(activeIds.indexOf(QStringLiteral("K1000001"))).groupIds,
              (QSet<QString>{"G2000001", "G2000002"}));

    // Pages cover the list once.
    const QStringList firstPage =
        idsOf(KivoUserDao::selectBy(KivoUserDao::Status, QStringLiteral("active"), db(), 2, 0));
    const QStringList secondPage =
        idsOf(KivoUserDao::selectBy(KivoUserDao::Status, QStringLiteral("active"), db(), 2, 2));
    EXPECT_EQ(firstPage.size(), 2);
    EXPECT_EQ(secondPage.size(), 1);
    EXPECT_EQ(QSet<QString>(firstPage.begin(), firstPage.end()) +
                  QSet<QString>(secondPage.begin(), secondPage.end()),
              QSet<QString>(activeIds.begin(), activeIds.end()));

    const QList<KivoUser> notDeleted = KivoUserDao::getAllNotDeletedUsers(db());
    // Seven fixture users less the deleted K1000007 make six; nokey is missing because this read
    // joins the key row. With limit 3 and offset 4 two of the six remain.
    EXPECT_EQ(notDeleted.size(), 6);
    EXPECT_FALSE(idsOf(notDeleted).contains(QStringLiteral("K1000007")));
    EXPECT_FALSE(idsOf(notDeleted).contains(QStringLiteral("nokey")));
    EXPECT_EQ(notDeleted.at(idsOf(notDeleted).indexOf(QStringLiteral("K1000001"))).groupIds.size(), 2);
    EXPECT_EQ(KivoUserDao::getAllNotDeletedUsers(db(), 3, 4).size(), 2);

    // Reads fewer columns and needs no key row, so nokey comes back and the total is seven. Fields
    // outside that set, such as the e-mail address and the public key, stay empty.
    const QList<KivoUser> contactList = KivoUserDao::getAllNotDeletedUsersForContactList(db());
    EXPECT_EQ(contactList.size(), 7) << "no key row needed";
    const KivoUser pager = contactList.at(idsOf(contactList).indexOf(QStringLiteral("K1000004")));
    EXPECT_TRUE(pager.isPagerOnlyUser);
    EXPECT_EQ(pager.firstName, "Pat");
    EXPECT_TRUE(pager.email.isEmpty()) << "not a column of the contact list";
    EXPECT_TRUE(pager.publicKey.isEmpty());

    // Eight rows are stored; the counts drop the deleted one and keep nokey.
    EXPECT_EQ(KivoUserDao::count(db()), 7);
    EXPECT_EQ(KivoUserDao::getAllNotDeletedUserIds(db()).size(), 7);
    EXPECT_TRUE(KivoUserDao::hasMoreThenOneUser(db()));
}

// The on-call list reads its members one by one: deleted ones and those
// without a key row are found too, with the presence message.
TEST_F(KivoUserDaoTest, AContactListRowWhateverItsStatusOrKeyRow)
{
    KivoUser gone = user(QStringLiteral("G1"), QStringLiteral("deleted"));
    gone.presenceStatus = KivoUser::Away;
    gone.presenceMessage = QStringLiteral("back at 3");
    ASSERT_TRUE(KivoUserDao::insert(gone, db()));
    ASSERT_TRUE(KivoUserDao::insert(user(QStringLiteral("N'1")), db()));
    ASSERT_TRUE(SipContactDao::delete_(QStringLiteral("N'1"), db()));

    // Unlike getAllNotDeletedUsersForContactList, this single read must not filter on the status,
    // or G1 would come back empty.
    const KivoUser read = KivoUserDao::selectContactListRow(QStringLiteral("G1"), db());
    EXPECT_EQ(read.kivoId, QStringLiteral("G1"));
    EXPECT_EQ(read.accountStatus, KivoUser::Deleted);
    EXPECT_EQ(read.presenceStatus, KivoUser::Away);
    EXPECT_EQ(read.presenceMessage, QStringLiteral("back at 3"));
    EXPECT_EQ(read.lastName, gone.lastName);
    EXPECT_EQ(KivoUserDao::selectContactListRow(QStringLiteral("N'1"), db()).kivoId, QStringLiteral("N'1"));
    EXPECT_TRUE(KivoUserDao::selectContactListRow(QStringLiteral("nobody"), db()).kivoId.isEmpty());
}

TEST_F(KivoUserDaoTest, OneUserIsNotMoreThanOne)
{
    // Checked with zero, one and two users, so the limit lies exactly between one and two.
    EXPECT_FALSE(KivoUserDao::hasMoreThenOneUser(db()));
    ASSERT_TRUE(KivoUserDao::insert(user(QStringLiteral("A1")), db()));
    EXPECT_FALSE(KivoUserDao::hasMoreThenOneUser(db()));
    ASSERT_TRUE(KivoUserDao::insert(user(QStringLiteral("B2")), db()));
    EXPECT_TRUE(KivoUserDao::hasMoreThenOneUser(db()));
}

TEST_F(KivoUserDaoTest, DeleteRemovesTheRowItsMembershipsAndItsKeys)
{
    KivoUser a = user(QStringLiteral("A'1"));
    ASSERT_TRUE(KivoUserDao::insert(a, db()));
    ASSERT_TRUE(KivoUserDao::insertToGroup(&a, QStringLiteral("G1"), QStringLiteral("member"), db()));
    KivoUser b = user(QStringLiteral("B2"));
    ASSERT_TRUE(KivoUserDao::insert(b, db()));
    // Both users are in G1, so deleting by group instead of by user would also take the membership
    // of B2. The two counts of 1 below are what is left of B2.
    ASSERT_TRUE(KivoUserDao::insertToGroup(&b, QStringLiteral("G1"), QStringLiteral("member"), db()));

    EXPECT_TRUE(KivoUserDao::delete_(QStringLiteral("A'1"), db()));
    EXPECT_FALSE(KivoUserDao::existsWith(KivoUserDao::KivoId, QStringLiteral("A'1"), db()));
    EXPECT_FALSE(SipContactDao::existsWith(SipContactDao::ContactKivoId, QStringLiteral("A'1"), db()));
    EXPECT_EQ(rows(QStringLiteral("user_group")), 1);
    EXPECT_EQ(rows(QStringLiteral("kivo_user")), 1);
    // An unknown id is no error: there is nothing to delete and the call succeeds.
    EXPECT_TRUE(KivoUserDao::delete_(QStringLiteral("unknown"), db()));
}

} // namespace
