/*
 * Stores, reads, finds and deletes multiparty chats, each of which is spread over two rows: one in
 * multiparty with the name and participants, and one in sip_contact with the keys. The chat helper
 * writes the two rows separately, the first through KxDatabase and the second through db(), so a
 * test can leave the key row out; both routes must reach the same database. The tests then check
 * that the DAO treats the pair as one chat, and use triggers that abort a write to see that a
 * half-done change is undone.
 */
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/util/KxQtConversions.h"

#include "DaoTest.h"

#include <QFile>

using namespace kivo::test;

namespace {

class MultiPartyChatDaoTest : public DaoTest
{
protected:
    // A chat as kxlib writes it: its multiparty row, and its key row unless
    // told otherwise.
    kx::Multiparty chat(const char* kivoId, std::initializer_list<std::pair<const char*, const char*>> people,
                        bool withKeys = true)
    {
        kx::Multiparty chat;
        chat.kivoId = kivoId;
        chat.name = std::string("Chat ") + kivoId;
        for (const auto& person : people)
            chat.participants.emplace(person.first, person.second);
        EXPECT_GT(KxBaseDao<kx::Multiparty>::insert(chat, *KxDatabase::database()), 0);
        if (withKeys) {
            SipContact keys(SipContact::Multiparty);
            keys.kivoId = QString::fromUtf8(kivoId);
            keys.publicKey = QStringLiteral("public key of ") + keys.kivoId;
            keys.privateKey = QStringLiteral("private key of ") + keys.kivoId;
            EXPECT_TRUE(SipContactDao::insert(keys, db()));
        }
        return chat;
    }

    // Being a set, the list's order and repeats carry no meaning for the lookup.
    static QSet<QString> ids(std::initializer_list<const char*> list)
    {
        QSet<QString> set;
        for (const char* id : list)
            set.insert(QString::fromUtf8(id));
        return set;
    }

    // Counts over the whole table and not for one id, so a stray second key row shows up as well.
    int keyRows() { return value(QStringLiteral("SELECT COUNT(*) FROM sip_contact WHERE type = 3")).toInt(); }
};

TEST_F(MultiPartyChatDaoTest, AChatIsReadWithItsKeysNameAndParticipantRoles)
{
    // B2 is given before A1; the roles are compared as a QMap, which sorts by key, so the order
    // given here does not matter.
    chat("M1", {{"B2", ""}, {"A1", "attending"}});
    const MultiPartyChat read = MultiPartyChatDao::getById(QStringLiteral("M1"), db());
    EXPECT_EQ(read.kivoId, "M1");
    EXPECT_EQ(read.name, "Chat M1");
    EXPECT_EQ(read.publicKey, "public key of M1");
    EXPECT_EQ(read.privateKey, "private key of M1");
    EXPECT_EQ(read.type, kx::SipContact::MultipartyType);
    EXPECT_EQ(read.userRoles(), (QMap<QString, QString>{{QStringLiteral("A1"), QStringLiteral("attending")},
                                                        {QStringLiteral("B2"), QString()}}));
    EXPECT_TRUE(MultiPartyChatDao::existsWithId(QStringLiteral("M1"), db()));
    EXPECT_TRUE(MultiPartyChatDao::getById(QString(), db()).isEmpty());
    // Ids are matched with their letter case.
    EXPECT_TRUE(MultiPartyChatDao::getById(QStringLiteral("m1"), db()).isEmpty());
}

TEST_F(MultiPartyChatDaoTest, AChatWithoutItsKeyRowExistsButIsNotRead)
{
    chat("M1", {{"A1", ""}, {"B2", ""}}, false);
    // Existence goes by the multiparty row alone, while both reads need the keys too. A chat can
    // therefore exist and still read as empty, so one check cannot stand in for the other.
    EXPECT_TRUE(MultiPartyChatDao::existsWithId(QStringLiteral("M1"), db()));
    EXPECT_TRUE(MultiPartyChatDao::getById(QStringLiteral("M1"), db()).isEmpty());
    EXPECT_TRUE(MultiPartyChatDao::getByParticipants(ids({"A1", "B2"}), db()).isEmpty());
}

TEST_F(MultiPartyChatDaoTest, ParticipantsMatchAsWholeIdsWhateverTheirRoles)
{
    chat("PLAIN", {{"B2", ""}, {"A1", ""}});
    chat("ROLES", {{"A1", "owner"}, {"B2", ""}, {"C3", "nurse"}});
    // These ids and the role contain the characters that the stored text uses itself, ';' between
    // people and '~' before a role, and '%', a wildcard in LIKE.
    chat("ODD", {{"x;y", ""}, {"z~w", "r;1"}, {"100%", ""}});
    // A12 begins with A1, so a match on part of an id would confuse this chat with PLAIN.
    chat("LONGER", {{"A12", ""}, {"B2", ""}});

    struct Case
    {
        QSet<QString> people;
        // Empty when no chat has exactly these people; the kivoId of an empty chat compares equal
        // to it.
        const char* found;
    };
    // A hit needs the same set of people, no more and no fewer: A1 with B2 finds PLAIN and not
    // ROLES, which has C3 as well. The misses come close on purpose: one person of two, the wrong
    // letter case, C for C3, x and y for "x;y", 100 for "100%", and no people at all.
    const Case cases[] = {
        {ids({"B2", "A1"}), "PLAIN"},
        {ids({"A1", "B2", "C3"}), "ROLES"},
        {ids({"A12", "B2"}), "LONGER"},
        {ids({"x;y", "z~w", "100%"}), "ODD"},
        {ids({"A1"}), ""},
        {ids({"B2"}), ""},
        {ids({"a1", "b2"}), ""},
        {ids({"A1", "B2", "C"}), ""},
        {ids({"A", "B2"}), ""},
        {ids({"x", "y", "z~w", "100%"}), ""},
        {ids({"100", "x;y", "z~w"}), ""},
        {ids({"A1'", "B2"}), ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringList(c.people.values()).join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(MultiPartyChatDao::getByParticipants(c.people, db()).kivoId, c.found);
    }
    // Finding by people returns the whole chat, keys and roles included, as reading by id does.
    const MultiPartyChat roles = MultiPartyChatDao::getByParticipants(ids({"C3", "B2", "A1"}), db());
    EXPECT_EQ(roles.privateKey, "private key of ROLES");
    EXPECT_EQ(roles.userRoles().value(QStringLiteral("C3")), QStringLiteral("nurse"));
}

// Migration script 69 appended the user's own id to chats that lacked it, at
// the end of the text: such a chat is still found by its people.
TEST_F(MultiPartyChatDaoTest, AChatWhoseOwnIdAnUpgradeAppendedIsFoundByItsPeople)
{
    chat("UPGRADED", {{"B2", ""}, {"C3", "nurse"}});
    // A10 contains A1 as text but is another person, so the script has to add A1 here too.
    chat("OTHER", {{"A10", ""}, {"B2", ""}, {"C3", ""}});
    QFile script(QStringLiteral(":/data/sql/database-69-mp-self-fix-again.sql"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    sql(QString::fromUtf8(script.readAll()).replace(QStringLiteral("{my_kivo_id}"), QStringLiteral("A1")));
    // Pins the text the lookup has to cope with: A1 stands last, out of sorted order, so comparing
    // against a sorted list joined into one text would miss this chat.
    ASSERT_EQ(value(QStringLiteral("SELECT participants FROM multiparty WHERE kivo_id = 'UPGRADED'")),
              QStringLiteral("B2;C3~nurse;A1"));

    EXPECT_EQ(MultiPartyChatDao::getByParticipants(ids({"A1", "B2", "C3"}), db()).kivoId, "UPGRADED");
    EXPECT_EQ(MultiPartyChatDao::getByParticipants(ids({"C3", "A1", "B2"}), db()).kivoId, "UPGRADED");
    // The script added the user to the other chat too: A10 is not A1.
    EXPECT_EQ(MultiPartyChatDao::getByParticipants(ids({"A1", "A10", "B2", "C3"}), db()).kivoId, "OTHER");
    // These were the people of OTHER until the script added A1; now the set is one short and no
    // longer matches.
    EXPECT_TRUE(MultiPartyChatDao::getByParticipants(ids({"A10", "B2", "C3"}), db()).isEmpty());
    EXPECT_TRUE(MultiPartyChatDao::getByParticipants(ids({"A1", "B2"}), db()).isEmpty());
    EXPECT_TRUE(MultiPartyChatDao::getByParticipants(ids({"A", "B2", "C3"}), db()).isEmpty());
}

TEST_F(MultiPartyChatDaoTest, DeletingAChatTakesItsKeyRowAlong)
{
    chat("M1", {{"A1", ""}, {"B2", ""}});
    chat("M2", {{"A1", ""}, {"C3", ""}});
    EXPECT_TRUE(MultiPartyChatDao::delete_(QStringLiteral("M1"), db()));
    EXPECT_FALSE(MultiPartyChatDao::existsWithId(QStringLiteral("M1"), db()));
    EXPECT_TRUE(SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("M1"), db())
                    .kivoId.isEmpty());
    // M2 shares A1 with the deleted chat and keeps both its rows.
    EXPECT_FALSE(MultiPartyChatDao::getById(QStringLiteral("M2"), db()).isEmpty());
    // No such chat: nothing to do, done.
    EXPECT_TRUE(MultiPartyChatDao::delete_(QStringLiteral("M1"), db()));
    // Pasted into a statement, this id would make the condition true for each row; the count of 1
    // below shows that M2 is still there.
    EXPECT_TRUE(MultiPartyChatDao::delete_(QStringLiteral("' OR '1'='1"), db()));
    EXPECT_EQ(MultiPartyChatDao::count(db()), 1);
}

TEST_F(MultiPartyChatDaoTest, AFailedKeyRowDeletionLeavesTheChatWhole)
{
    chat("M1", {{"A1", ""}, {"B2", ""}});
    // A TEMP trigger belongs to the connection that made it, so the deletion must run on db() to
    // meet it.
    sql(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON sip_contact BEGIN "
                       "SELECT RAISE(ABORT, 'refused by the test'); END"));
    EXPECT_FALSE(MultiPartyChatDao::delete_(QStringLiteral("M1"), db()));
    // Reading needs both rows, so a chat that can be read proves that neither deletion took
    // effect.
    EXPECT_FALSE(MultiPartyChatDao::getById(QStringLiteral("M1"), db()).isEmpty());
}

TEST_F(MultiPartyChatDaoTest, DeletingAllChatsKeepsTheirKeyRowsForTheirConversations)
{
    chat("M1", {{"A1", ""}, {"B2", ""}});
    chat("M2", {{"A1", ""}, {"C3", ""}});
    // A second row under M2 makes the row count 3 for two chats.
    sql(QStringLiteral("INSERT INTO multiparty (kivo_id, name, participants) VALUES ('M2', 'again', 'A1')"));
    EXPECT_EQ(MultiPartyChatDao::count(db()), 3); // rows, not chats
    EXPECT_TRUE(MultiPartyChatDao::deleteAll(db()));
    EXPECT_EQ(MultiPartyChatDao::count(db()), 0);
    // Unlike delete_, which takes the key row along, deleteAll leaves both key rows in place.
    EXPECT_EQ(keyRows(), 2);
    EXPECT_FALSE(MultiPartyChatDao::existsWithId(QStringLiteral("M1"), db()));
    EXPECT_FALSE(MultiPartyChatDao::existsWithId(QStringLiteral("' OR '1'='1"), db()));
}

} // namespace

// A chat is stored whole or not at all; a key row left behind would make
// every later insert of the same id fail.
TEST_F(MultiPartyChatDaoTest, AChatIsStoredWithItsKeysOrNotAtAll)
{
    kx::Multiparty made;
    made.kivoId = "M7";
    made.name = "First name";
    made.privateKey = "private key of M7";
    made.publicKey = "public key of M7";
    made.participants.emplace("A1", "");

    struct Case
    {
        const char* name;
        MultiPartyChatDao::StoreMode mode;
        bool refuseChatRow;
        bool stored;
        int keyRows;
        int chatRows;
    };
    // The cases share one database and build on each other: the second needs the row stored by the
    // first, and the last two replace that same row. The order must stay as it is.
    const Case cases[] = {
        {"a new chat", MultiPartyChatDao::InsertOnly, false, true, 1, 1},
        {"the same id again", MultiPartyChatDao::InsertOnly, false, false, 1, 1},
        {"replaced", MultiPartyChatDao::InsertOrUpdate, false, true, 1, 1},
        {"a chat row refused", MultiPartyChatDao::InsertOrUpdate, true, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trigger fires on UPDATE, so this case relies on a stored id being updated in place;
        // an INSERT OR REPLACE would pass it by. It is not a TEMP trigger because storeChat is
        // given no connection.
        if (c.refuseChatRow)
            sql(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON multiparty "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // Name and key both carry the case's name, so the rows tell afterwards which write was the
        // last to succeed.
        made.name = c.name;
        made.publicKey = std::string("key ") + c.name;
        EXPECT_EQ(MultiPartyChatDao::storeChat(made, c.mode), c.stored);
        EXPECT_EQ(keyRows(), c.keyRows);
        EXPECT_EQ(MultiPartyChatDao::count(db()), c.chatRows);
    }
    // The refused write changed neither row.
    const MultiPartyChat read = MultiPartyChatDao::getById(QStringLiteral("M7"), db());
    EXPECT_EQ(read.name, "replaced");
    EXPECT_EQ(read.publicKey, "key replaced");

    // M8 is new and would be inserted, which the UPDATE trigger above does not stop.
    sql(QStringLiteral("CREATE TRIGGER refuse_insert BEFORE INSERT ON multiparty "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    made.kivoId = "M8";
    EXPECT_FALSE(MultiPartyChatDao::storeChat(made, MultiPartyChatDao::InsertOnly));
    // Counted by id, since the key row of M7 is still there.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM sip_contact WHERE contact_kivo_id = 'M8'")).toInt(),
              0);
}
