/*
 * The tests cover a table of contacts and their keys, with one row for each contact id. The ways
 * of writing differ in what they do to an existing row: insert refuses it, insertOrUpdate
 * overwrites keys and type, insertOrReplaceWithoutKeys changes the type but leaves the keys, and
 * updatePublicKey touches one key. Lookups come in an exact form and a LIKE form, and the tests
 * use ids with wildcards and quotes to keep the two apart. The user's own id is set separately,
 * and me() uses it to find the matching row.
 */
#include "dao/SipContactDao.h"
#include "dao/DaoUtil.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

class SipContactDaoTest : public DaoTest
{
protected:
    // Without a fourth argument the private key is a null string, as for a contact of which only
    // the public key is known.
    static SipContact contact(const QString& kivoId, int type, const QString& publicKey,
                              const QString& privateKey = QString())
    {
        SipContact contact(type);
        contact.kivoId = kivoId;
        contact.publicKey = publicKey;
        contact.privateKey = privateKey;
        return contact;
    }
};

TEST_F(SipContactDaoTest, KeysAreStoredAndReadExactly)
{
    // The values mix quotes, a backslash, LIKE wildcards, line breaks and a non-ASCII letter,
    // because a key that changes by a single character on its way through the database is useless.
    const SipContact group =
        contact(QStringLiteral("G'%_1"), SipContact::Group,
                QStringLiteral("-----BEGIN PUBLIC KEY-----\n'%_\u00e4\n-----END PUBLIC KEY-----\n"),
                QStringLiteral("private \"key\" \\ '%_"));
    ASSERT_TRUE(SipContactDao::insert(group, db()));
    // The key is taken.
    EXPECT_FALSE(SipContactDao::insert(group, db()));

    const SipContact stored = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, group.kivoId, db());
    EXPECT_EQ(stored.kivoId, group.kivoId);
    EXPECT_EQ(stored.publicKey, group.publicKey);
    EXPECT_EQ(stored.privateKey, group.privateKey);
    EXPECT_EQ(stored.contactType, SipContact::Group);
    EXPECT_EQ(SipContactDao::privateKeyForKivoId(group.kivoId, db()), group.privateKey);
    EXPECT_EQ(SipContactDao::typeForKivoId(group.kivoId, db()), SipContact::Group);
    // The public key works as a search value too, line breaks and wildcards included.
    EXPECT_EQ(SipContactDao::selectBy(SipContactDao::PublicKey, group.publicKey, db()).size(), 1);

    // Wildcards and quotes in an id are characters.
    EXPECT_TRUE(SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("G'%_"), db())
                    .kivoId.isEmpty());
    // This tests the opposite mix-up. Were the stored G'%_1 taken as a LIKE pattern, G'x_1 would
    // match it: % takes the x, _ takes the underscore and 1 matches itself.
    EXPECT_FALSE(SipContactDao::existsWith(SipContactDao::ContactKivoId, QStringLiteral("G'x_1"), db()));
    // An unknown id gives type 0 and an empty key, with no separate sign that the row is missing.
    EXPECT_EQ(SipContactDao::typeForKivoId(QStringLiteral("nobody"), db()), 0);
    EXPECT_TRUE(SipContactDao::privateKeyForKivoId(QStringLiteral("nobody"), db()).isEmpty());
}

TEST_F(SipContactDaoTest, ReplaceWithoutKeysKeepsTheKeysAndOtherColumnsAndTakesTheType)
{
    ASSERT_TRUE(SipContactDao::insert(
        contact(QStringLiteral("A1"), SipContact::Group, QStringLiteral("pub"), QStringLiteral("priv")),
        db()));
    // The test sets this column in SQL to detect a replacement that deletes the row and inserts a
    // new one, which would lose the address.
    sql(QStringLiteral(
        "UPDATE sip_contact SET sip_uri = 'sip:A1@clinic.example' WHERE contact_kivo_id = 'A1'"));

    // The record brings new keys on purpose. They have to be ignored, while the type changes from
    // Group to Role.
    EXPECT_TRUE(SipContactDao::insertOrReplaceWithoutKeys(contact(QStringLiteral("A1"), SipContact::Role,
                                                                  QStringLiteral("new pub"),
                                                                  QStringLiteral("new priv")),
                                                          db()));
    const SipContact stored =
        SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("A1"), db());
    EXPECT_EQ(stored.publicKey, "pub");
    EXPECT_EQ(stored.privateKey, "priv");
    EXPECT_EQ(stored.contactType, SipContact::Role);
    EXPECT_EQ(
        value(QStringLiteral("SELECT sip_uri FROM sip_contact WHERE contact_kivo_id = 'A1'")).toString(),
        "sip:A1@clinic.example");

    // A new id gets a row without keys, read back as empty texts.
    EXPECT_TRUE(SipContactDao::insertOrReplaceWithoutKeys(
        contact(QStringLiteral("B2"), SipContact::User, QStringLiteral("ignored")), db()));
    // The check is made in SQL because a NULL key and an empty one both read back as an empty
    // text. It also shows that the public key "ignored" was not stored for the new row.
    EXPECT_EQ(value(QStringLiteral("SELECT public_key IS NULL AND private_key IS NULL FROM sip_contact WHERE "
                                   "contact_kivo_id = 'B2'"))
                  .toInt(),
              1);
    const SipContact fresh =
        SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("B2"), db());
    EXPECT_EQ(fresh.kivoId, "B2");
    EXPECT_TRUE(fresh.publicKey.isEmpty());
    EXPECT_TRUE(SipContactDao::privateKeyForKivoId(QStringLiteral("B2"), db()).isEmpty());
    EXPECT_EQ(fresh.contactType, SipContact::User);
}

TEST_F(SipContactDaoTest, ListFormStopsAtTheFirstFailureAndAnEmptyListWritesNothing)
{
    // An empty list returns false although no statement failed, so false does not always mean a
    // database error.
    EXPECT_FALSE(SipContactDao::insertOrReplaceWithoutKeys(QList<KivoUser>(), db()));
    EXPECT_EQ(rows(QStringLiteral("sip_contact")), 0);

    // The second user breaks a rule the test adds to the table.
    sql(QStringLiteral(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON sip_contact WHEN new.contact_kivo_id = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The bad user stands in the middle, so that one user comes before the failure and one after
    // it.
    const QList<KivoUser> users = {user(QStringLiteral("u1")), user(QStringLiteral("bad")),
                                   user(QStringLiteral("u3"))};
    EXPECT_FALSE(SipContactDao::insertOrReplaceWithoutKeys(users, db()));
    // The list is not undone as a whole: u1 stays stored after the failure on the second user, and
    // u3 is never reached.
    EXPECT_TRUE(SipContactDao::existsWith(SipContactDao::ContactKivoId, QStringLiteral("u1"), db()));
    EXPECT_FALSE(SipContactDao::existsWith(SipContactDao::ContactKivoId, QStringLiteral("u3"), db()));

    sql(QStringLiteral("DROP TRIGGER refuse_bad"));
    // Repeating the same list is allowed. u1 already has a row and is accepted again, so three
    // rows result and not four.
    EXPECT_TRUE(SipContactDao::insertOrReplaceWithoutKeys(users, db()));
    EXPECT_EQ(rows(QStringLiteral("sip_contact")), 3);
}

TEST_F(SipContactDaoTest, UpdatesOfKeys)
{
    // updatePublicKey does not create a row. For an unknown id it returns false and the table
    // stays empty.
    EXPECT_FALSE(SipContactDao::updatePublicKey(QStringLiteral("nobody"), QStringLiteral("pub"), db()));
    EXPECT_EQ(rows(QStringLiteral("sip_contact")), 0);

    // The same id is written twice: the first call inserts the row, and the second replaces both
    // keys and the type in it.
    EXPECT_TRUE(SipContactDao::insertOrUpdate(
        contact(QStringLiteral("C1"), SipContact::User, QStringLiteral("p1")), db()));
    EXPECT_TRUE(SipContactDao::insertOrUpdate(
        contact(QStringLiteral("C1"), SipContact::Multiparty, QStringLiteral("p2"), QStringLiteral("k2")),
        db()));
    SipContact stored = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("C1"), db());
    EXPECT_EQ(stored.publicKey, "p2");
    EXPECT_EQ(stored.privateKey, "k2");
    EXPECT_EQ(stored.contactType, SipContact::Multiparty);

    EXPECT_TRUE(SipContactDao::updatePublicKey(QStringLiteral("C1"), QStringLiteral("p3"), db()));
    stored = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("C1"), db());
    EXPECT_EQ(stored.publicKey, "p3");
    // The private key from the earlier write must survive a change of the public key alone.
    EXPECT_EQ(stored.privateKey, "k2");

    // Deleting an id that has no row counts as success, unlike updatePublicKey, which reports the
    // missing row.
    EXPECT_TRUE(SipContactDao::delete_(QStringLiteral("unknown"), db()));
    EXPECT_TRUE(SipContactDao::delete_(QStringLiteral("C1"), db()));
    EXPECT_EQ(rows(QStringLiteral("sip_contact")), 0);
}

TEST_F(SipContactDaoTest, LikePatternsAndEscapedLiterals)
{
    // The ids are picked to catch missing escapes: ABC1 would match the pattern AB%1 if its % were
    // still a wildcard, and a\b contains a backslash.
    for (const char* id : {"ABC1", "AB%1", "AB_2", "XAB", "a\\b"})
        ASSERT_TRUE(SipContactDao::insert(contact(QLatin1String(id), SipContact::User, QString()), db()));

    // LIKE compares the whole value, so "ab" finds nothing while "ab%" does. The false cases with
    // DaoUtil prove the escaping: no id is exactly AB%, and none begins with AB_1, but as raw
    // patterns AB% would match ABC1 and AB_1% would match both ABC1 and AB%1.
    const struct
    {
        QString pattern;
        bool found;
    } cases[] = {
        {QStringLiteral("ab%"), true}, // ASCII case is ignored
        {QStringLiteral("abc1"), true},
        {QStringLiteral("ab"), false},
        {QStringLiteral("Q%"), false},
        // A literal from input matches only itself.
        {DaoUtil::likeEscaped(QStringLiteral("AB%1")), true},
        {DaoUtil::likeEscaped(QStringLiteral("AB%")), false},
        {DaoUtil::likePrefix(QStringLiteral("AB_")), true},
        {DaoUtil::likePrefix(QStringLiteral("AB_1")), false},
        {DaoUtil::likeEscaped(QStringLiteral("a\\b")), true},
        {DaoUtil::likePrefix(QStringLiteral("X")), true},
    };
    // The pattern is printed on failure, since all cases share one check and could not be told
    // apart otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(SipContactDao::existsWithLike(SipContactDao::ContactKivoId, c.pattern, db()), c.found)
            << c.pattern.toStdString();
}

TEST_F(SipContactDaoTest, SelectorsOutsideTheColumnsRunNothing)
{
    ASSERT_TRUE(
        SipContactDao::insert(contact(QStringLiteral("A1"), SipContact::User, QStringLiteral("p")), db()));
    // The casts get values past the enum's type check, leaving the DAO itself to reject a selector
    // that is too high or negative.
    const auto beyond = static_cast<SipContactDao::Column>(4);
    const auto below = static_cast<SipContactDao::Column>(-1);
    // Created after the insert, so that the expected count of 0 concerns only the lookups.
    StatementSpy spy;
    for (const SipContactDao::Column column : {beyond, below}) {
        EXPECT_TRUE(SipContactDao::selectOneBy(column, QStringLiteral("A1"), db()).kivoId.isEmpty());
        EXPECT_TRUE(SipContactDao::selectBy(column, QStringLiteral("A1"), db()).isEmpty());
        EXPECT_FALSE(SipContactDao::existsWith(column, QStringLiteral("A1"), db()));
        // The pattern % matches any text, so a false result here cannot be blamed on the search
        // value.
        EXPECT_FALSE(SipContactDao::existsWithLike(column, QStringLiteral("%"), db()));
    }
    EXPECT_EQ(spy.executed(), 0u);
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());
}

TEST_F(SipContactDaoTest, MyKeyRowIsEmptyBeforeLogin)
{
    // The row exists before the own id is known, which shows that an empty me() comes from the
    // missing id and not from a missing row.
    ASSERT_TRUE(SipContactDao::insert(
        contact(QStringLiteral("ME1"), SipContact::User, QStringLiteral("mine")), db()));
    EXPECT_TRUE(SipContactDao::myKivoId().isEmpty());
    EXPECT_TRUE(SipContactDao::me(db()).kivoId.isEmpty());

    // setMyId takes no database, as the id is kept outside the table. Once it is set, me() finds
    // the row stored earlier, without another write.
    SipContactDao::setMyId(QStringLiteral("ME1"));
    EXPECT_EQ(SipContactDao::myKivoId(), "ME1");
    EXPECT_EQ(SipContactDao::me(db()).publicKey, "mine");
}

} // namespace
