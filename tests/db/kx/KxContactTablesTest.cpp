// Multiparty chats, contact keys and roles through kxlib's connection, with
// the desktop writing and reading the same rows.
#include "duvoz/duvoz/dao/KxKivoRoleDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"

#include "KxTableTest.h"

#include <string>
#include <utility>
#include <vector>

using namespace kivo::test;
using kx::KivoRole;
using kx::Multiparty;
using kx::MultipartyDao;
using kx::SipContact;
using kx::SipContactDao;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Flattens a chat's participants into pairs, in the order the container yields them, so that a
// whole list can be compared at once. The tests around it send chats, contact keys and roles
// through kxlib and look at the same rows with plain SQL, or write them with SQL and read them
// through kxlib. For chats the point is the participants column, one text in which ";" separates
// entries and "~" separates an id from its role. Several checks concern what is not kept, such as
// a chat's private key or the name of a role's parent group.
Entries entriesOf(const Multiparty& chat)
{
    Entries entries;
    for (const Multiparty::Participant& p : chat.participants)
        entries.emplace_back(p.kivoId, p.role);
    return entries;
}

class KxContactTablesTest : public KxTableTest
{
protected:
    // The private key is filled in so that the round trip can show it is not stored with the chat.
    static Multiparty chat(const std::string& kivoId, const Entries& participants)
    {
        Multiparty chat;
        chat.kivoId = kivoId;
        chat.name = "Ward round";
        chat.privateKey = "not stored here";
        for (const auto& [id, role] : participants)
            chat.participants.insert(Multiparty::Participant(id, role));
        return chat;
    }
    // Gives the column's raw text, so a test can check the stored format apart from kxlib's own
    // parsing.
    QString qtParticipants(const QString& kivoId)
    {
        return qtValue(QStringLiteral("SELECT participants FROM multiparty WHERE kivo_id = ?"), {kivoId})
            .toString();
    }
};

TEST_F(KxContactTablesTest, MultipartyRoundTrip)
{
    // The participant with an empty id leaves no trace in the text, not even an empty entry, and B
    // without a role is written without "~".
    ASSERT_GT(KxBaseDao<Multiparty>::insert(chat("mp-1", {{"A", "r1"}, {"", "dropped"}, {"B", ""}}), kx()),
              0);
    EXPECT_EQ(qtParticipants(QStringLiteral("mp-1")), QStringLiteral("A~r1;B"));

    // This call takes no connection, unlike the insert and update around it, but it must see the
    // row they wrote.
    const Multiparty read = MultipartyDao::selectOneByKivoId("mp-1");
    EXPECT_EQ(read.kivoId, "mp-1");
    EXPECT_EQ(read.name, "Ward round");
    EXPECT_EQ(read.type, SipContact::MultipartyType);
    EXPECT_EQ(read.privateKey, ""); // the key pair is in sip_contact
    EXPECT_EQ(entriesOf(read), (Entries{{"A", "r1"}, {"B", ""}}));

    // Starts from the record read back, so the update also shows that a loaded chat can be saved
    // again with its existing participants intact.
    Multiparty changed = read;
    changed.name = "Night round";
    changed.participants.insert(Multiparty::Participant("C", "r2"));
    EXPECT_TRUE(KxBaseDao<Multiparty>::update(changed, kx()));
    EXPECT_EQ(qtParticipants(QStringLiteral("mp-1")), QStringLiteral("A~r1;B;C~r2"));
    EXPECT_EQ(MultipartyDao::selectOneByKivoId("mp-1").name, "Night round");
}

TEST_F(KxContactTablesTest, MultipartyTextsTheDesktopWrote)
{
    // A migration appends the signed-in user with ";"; older texts have empty entries.
    qtExec(
        QStringLiteral("INSERT INTO multiparty (kivo_id, name, participants, is_owner) VALUES (?, ?, ?, 1)"),
        {QStringLiteral("mp-2"), QStringLiteral("Legacy"), QStringLiteral("A;;B~r~x;12")});
    // The text "A;;B~r~x;12" yields three participants. The empty entry is skipped, the second "~"
    // ends B's role so that "x" is dropped, and 12 has no role. The result is ordered by id, with
    // "12" before "A", not in the order of the text.
    EXPECT_EQ(entriesOf(MultipartyDao::selectOneByKivoId("mp-2")),
              (Entries{{"12", ""}, {"A", ""}, {"B", "r"}}));

    qtExec(
        QStringLiteral("INSERT INTO multiparty (kivo_id, name, participants) VALUES ('mp-3', NULL, NULL)"));
    // NULL in the name or participants column reads as an empty string or an empty set, and the
    // row still counts as found.
    const Multiparty empty = MultipartyDao::selectOneByKivoId("mp-3");
    EXPECT_EQ(empty.kivoId, "mp-3");
    EXPECT_EQ(empty.name, "");
    EXPECT_TRUE(empty.participants.empty());
}

TEST_F(KxContactTablesTest, MultipartyIdsAndRolesWithSeparators)
{
    // Ids and roles may contain the separators themselves. The test looks at the round trip alone,
    // so the stored form is left open, but "A;1" must not come back as two participants.
    const Entries participants = {{"A;1", "night ~ day"}, {"B", "50%"}};
    ASSERT_GT(KxBaseDao<Multiparty>::insert(chat("mp-4", participants), kx()), 0);
    EXPECT_EQ(entriesOf(MultipartyDao::selectOneByKivoId("mp-4")), participants);
}

TEST_F(KxContactTablesTest, UnknownMultipartyIsEmpty)
{
    const Multiparty none = MultipartyDao::selectOneByKivoId("mp-none");
    EXPECT_TRUE(none.isEmpty());
    // The type is set even when no row was found, so it cannot tell a missing chat from an
    // existing one; isEmpty() can.
    EXPECT_EQ(none.type, SipContact::MultipartyType);
    EXPECT_FALSE(KxBaseDao<Multiparty>::exists("mp-none", kx()));
    EXPECT_EQ(errorLines("DB exception"), 0);
}

// Every type number is kept as stored, roles (4) among them.
TEST_F(KxContactTablesTest, ContactKeyTypes)
{
    for (int type : {1, 2, 3, 4, 9}) {
        SipContact contact;
        // Each type gets its own id, k-1 to k-9, so the rows do not collide and each can be looked
        // up alone.
        contact.kivoId = "k-" + std::to_string(type);
        contact.publicKey = "pub";
        contact.type = static_cast<SipContact::Type>(type);
        ASSERT_GT(KxBaseDao<SipContact>::insert(contact, kx()), 0);
        // The number is checked in the table first and then through kxlib, so a change made on
        // writing cannot be hidden by the opposite change on reading.
        EXPECT_EQ(qtValue(QStringLiteral("SELECT type FROM sip_contact WHERE contact_kivo_id = ?"),
                          {QString::fromStdString(contact.kivoId)})
                      .toInt(),
                  type);
        EXPECT_EQ(
            KxBaseDao<SipContact>::selectOneBy(SipContactDao::ContactKivoId, contact.kivoId, 0, kx()).type,
            type);
    }
    // Column 0 is searched by kivo id here, as the lookup of k-1 in the next test shows. Without a
    // match the default record comes back, with NoType.
    EXPECT_EQ(KxBaseDao<SipContact>::selectOneBy(0, "k-none", 0, kx()).type, SipContact::NoType);
}

TEST_F(KxContactTablesTest, DeletingAPublicKeyEmptiesIt)
{
    qtExec(QStringLiteral("INSERT INTO sip_contact (contact_kivo_id, private_key, public_key, type, sip_uri) "
                          "VALUES ('k-1', 'priv', 'pub', 1, 'sip:k-1@example')"));
    EXPECT_TRUE(SipContactDao::deletePublicKey("k-1", kx()));
    // Tested inside SQL because toString() would give an empty string for NULL as well. The
    // expression is 1 just when the key is empty but not NULL.
    EXPECT_EQ(
        qtValue(QStringLiteral("SELECT public_key IS NOT NULL AND public_key = '' FROM sip_contact")).toInt(),
        1);
    const SipContact read = KxBaseDao<SipContact>::selectOneBy(0, "k-1", 0, kx());
    EXPECT_EQ(read.privateKey, "priv");
    EXPECT_EQ(read.publicKey, "");
    // The other columns of the row have to survive, so removing the public key must not rewrite or
    // replace the whole contact.
    EXPECT_EQ(qtValue(QStringLiteral("SELECT sip_uri FROM sip_contact")).toString(),
              QStringLiteral("sip:k-1@example"));

    // An unknown id returns false without logging an error, and it adds no row: the count stays at
    // 1.
    EXPECT_FALSE(SipContactDao::deletePublicKey("k-unknown", kx()));
    EXPECT_EQ(qtCount(QStringLiteral("sip_contact")), 1);
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxContactTablesTest, RoleRows)
{
    KivoRole role;
    role.kivoId = "r-1";
    role.name = "Attending";
    role.acronym = "ATT";
    // The parent group is given an id and a name, and the checks further down show that the id
    // alone comes back.
    role.parentGroup.kivoId = "g-1";
    role.parentGroup.name = "Cardiology";
    ASSERT_GT(KxBaseDao<KivoRole>::insert(role, kx()), 0);
    EXPECT_EQ(qtValue(QStringLiteral("SELECT parent_group_kivo_id FROM kivo_role WHERE kivo_id = 'r-1'"))
                  .toString(),
              QStringLiteral("g-1"));

    // The acronym is left out and must read as an empty string. The type is not given either, yet
    // the record reports RoleType.
    qtExec(QStringLiteral("INSERT INTO kivo_role (kivo_id, name) VALUES ('r-2', 'Nurse')"));
    const KivoRole read = KxBaseDao<KivoRole>::selectOneBy(kx::KivoRoleDao::Name, "Nurse", 0, kx());
    EXPECT_EQ(read.kivoId, "r-2");
    EXPECT_EQ(read.acronym, "");
    EXPECT_EQ(read.type, SipContact::RoleType);

    const KivoRole first = KxBaseDao<KivoRole>::selectOneBy(0, "r-1", 0, kx());
    EXPECT_EQ(first.name, "Attending");
    EXPECT_EQ(first.acronym, "ATT");
    EXPECT_EQ(first.parentGroup.kivoId, "g-1");
    EXPECT_EQ(first.parentGroup.name, ""); // only the id is stored

    EXPECT_EQ(qtCount(QStringLiteral("kivo_role")), 2);
}

} // namespace
