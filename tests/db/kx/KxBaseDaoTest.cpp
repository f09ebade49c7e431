// kxlib's generic table operations on the real tables of a migrated file.
#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"

#include "CatalogueRow.h"
#include "KxTableTest.h"

#include <future>
#include <string>
#include <vector>

using namespace kivo::test;
using kx::SipContact;
using kx::dao::Table;
using Contacts = KxBaseDao<SipContact>;
using Encounter = CatalogueRow<Table::FhirEncounter>;
using Encounters = KxBaseDao<Encounter>;

namespace {

// Tests KxBaseDao through two record kinds: SipContact, whose text key the caller supplies, and a
// CatalogueRow encounter, whose integer id the database generates. Rows go in through the helpers
// or through raw SQL on the Qt connection, are read back through the DAO, and the captured log is
// then counted. Those counts tell an ordinary miss, which logs no DB exception, from a failed
// statement or a rejected column index. Columns are addressed by position: for contacts 0 is
// contact_kivo_id, 1 private_key, 2 public_key and 3 type.
class KxBaseDaoTest : public KxTableTest
{
protected:
    // Takes the type as a plain int so that tests can use the same numbers they later pass as text
    // conditions, such as "1" for column 3. ASSERT_GT needs a void function, and its failure
    // leaves only this helper; the calling test runs on.
    void addContact(const std::string& kivoId, int type, const std::string& publicKey = "pub")
    {
        SipContact contact;
        contact.kivoId = kivoId;
        contact.publicKey = publicKey;
        contact.privateKey = "priv";
        contact.type = static_cast<SipContact::Type>(type);
        ASSERT_GT(Contacts::insert(contact, kx()), 0);
    }
    // The table accepts the same uuid more than once, so tests can build several matches for one
    // value and tell them apart by visit_number. Patient is filled because the column is NOT NULL.
    void addEncounter(const std::string& uuid, const std::string& visit)
    {
        Encounter encounter;
        encounter.values = {{"uuid", uuid}, {"patient", "1"}, {"visit_number", visit}};
        ASSERT_GT(Encounters::insert(&encounter, kx()), 0);
    }
    std::vector<std::string> kivoIds(const std::vector<SipContact>& contacts)
    {
        std::vector<std::string> ids;
        for (const SipContact& contact : contacts)
            ids.push_back(contact.kivoId);
        return ids;
    }
    // Rejected column indexes are logged at fatal level, apart from the DB exceptions that
    // errorLines is used to count, so a test can check both independently.
    int fatalLines(const char* text) { return countLines(QsLogging::FatalLevel, QLatin1String(text)); }
};

TEST_F(KxBaseDaoTest, TheDesktopConnectionSharesTheFileInWalMode)
{
    EXPECT_EQ(qtValue(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    // Written through kxlib and read through Qt here, then the other way round with k-2, so both
    // directions of sharing are covered.
    addContact("k-1", 1);
    EXPECT_EQ(qtValue(QStringLiteral("SELECT public_key FROM sip_contact WHERE contact_kivo_id = 'k-1'"))
                  .toString(),
              QStringLiteral("pub"));
    qtExec(QStringLiteral(
        "INSERT INTO sip_contact (contact_kivo_id, public_key, type) VALUES ('k-2', 'qt', 2)"));
    EXPECT_EQ(Contacts::selectOneBy(0, "k-2", 0, kx()).publicKey, "qt");
}

TEST_F(KxBaseDaoTest, SelectOneByOffsetAndNoMatch)
{
    addEncounter("u-1", "first");
    // Placed between the two u-1 rows so that the offset is shown to count matches, not table
    // rows: offset 1 for u-1 must give "second", not "other".
    addEncounter("u-2", "other");
    addEncounter("u-1", "second");

    EXPECT_EQ(Encounters::selectOneBy(1, "u-1", 0, kx()).values.at("visit_number"), "first");
    EXPECT_EQ(Encounters::selectOneBy(1, "u-1", 1, kx()).values.at("visit_number"), "second");
    EXPECT_TRUE(Encounters::selectOneBy(1, "u-1", 2, kx()).values.empty());
    EXPECT_TRUE(Encounters::selectOneBy(1, "u-3", 0, kx()).values.empty());

    Encounter into;
    // The record starts with a value so that the failed select can be seen to leave it as it was,
    // where selectOneBy would hand back an empty record.
    into.values = {{"uuid", "kept"}};
    EXPECT_FALSE(Encounters::selectOneInto(&into, 1, "u-3", 0, kx()));
    EXPECT_EQ(into.values, (std::map<std::string, std::string>{{"uuid", "kept"}}));
    EXPECT_TRUE(Encounters::selectOneInto(&into, 1, "u-2", 0, kx()));
    EXPECT_EQ(into.values.at("visit_number"), "other");
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxBaseDaoTest, SelectByLimitAndOffset)
{
    for (const char* id : {"a", "b", "c", "d", "e"})
        addContact(id, 1);
    // The only contact of type 2; it must stay out of every result below, since each case selects
    // type 1.
    addContact("g", 2);
    const struct
    {
        // Offset skips matching rows and a limit of 0 means no limit: {3, 0} skips a, b and c and
        // gives d and e, while {1, 2} gives b and c. An offset equal to the number of matches, {5,
        // 0}, gives an empty list and no error.
        int offset;
        int limit;
        std::vector<std::string> expected;
    } cases[] = {
        {0, 0, {"a", "b", "c", "d", "e"}},
        {0, 2, {"a", "b"}},
        {1, 2, {"b", "c"}},
        {3, 0, {"d", "e"}},
        {5, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kivoIds(Contacts::selectBy(3, "1", c.offset, c.limit, kx())), c.expected)
            << c.offset << " " << c.limit;
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxBaseDaoTest, ExistsAndCount)
{
    EXPECT_EQ(Contacts::count(kx()), 0);
    // Without a column index, exists tests the key column; with one, as in exists(3, "4") below,
    // it tests that column. Values are passed as text even for the integer type column.
    EXPECT_FALSE(Contacts::exists("k-1", kx()));
    addContact("k-1", 1);
    addContact("k-2", 4);
    EXPECT_TRUE(Contacts::exists("k-1", kx()));
    EXPECT_FALSE(Contacts::exists("k-3", kx()));
    EXPECT_TRUE(Contacts::exists(3, "4", kx()));
    EXPECT_FALSE(Contacts::exists(3, "3", kx()));
    EXPECT_EQ(Contacts::count(kx()), 2);
    EXPECT_EQ(Contacts::count(3, "4", kx()), 1);
    EXPECT_EQ(Contacts::count(3, "3", kx()), 0);
}

// A NULL column and a missing row both read as the empty text.
TEST_F(KxBaseDaoTest, OneColumnOfOneRow)
{
    qtExec(QStringLiteral(
        "INSERT INTO sip_contact (contact_kivo_id, public_key, type) VALUES ('k-1', 'pub', 1)"));
    // The first index is the column to read, the second the column to match. Here public_key is
    // read from the row whose contact_kivo_id is k-1.
    EXPECT_EQ(Contacts::selectOneRowColumnBy(2, 0, "k-1", 0, kx()), "pub");
    // The raw insert above leaves out private_key, so the column is NULL in this row.
    EXPECT_EQ(Contacts::selectOneRowColumnBy(1, 0, "k-1", 0, kx()), "");
    EXPECT_EQ(Contacts::selectOneRowColumnBy(2, 0, "k-9", 0, kx()), "");
    // An integer column comes back as its decimal text.
    EXPECT_EQ(Contacts::selectOneRowColumnBy(3, 0, "k-1", 0, kx()), "1");
}

TEST_F(KxBaseDaoTest, InsertWithAGeneratedKey)
{
    Encounter first;
    first.values = {{"uuid", "u-1"}, {"patient", "1"}};
    const int64_t firstId = Encounters::insert(&first, kx());
    ASSERT_GT(firstId, 0);
    // The pointer form writes the generated id back into the record, as text like the other
    // values.
    EXPECT_EQ(first.values.at("id"), std::to_string(firstId));

    // The const form returns the id and leaves the record alone.
    Encounter second = first;
    // The copy carries the first row's id; it is erased so that the check after the insert can
    // show that no new id was written into the record.
    second.values.erase("id");
    EXPECT_EQ(Encounters::insert(second, kx()), firstId + 1);
    EXPECT_EQ(second.values.count("id"), 0u);

    // A row the table refuses (patient is NOT NULL): 0, and the record's key
    // reads as not stored.
    Encounter refused;
    // The preset 77 is there to be overwritten: after the failed insert it must read "0", so a
    // caller can't take the old key for a stored row.
    refused.values = {{"id", "77"}, {"uuid", "u-3"}};
    EXPECT_EQ(Encounters::insert(&refused, kx()), 0);
    EXPECT_EQ(refused.values.at("id"), "0");
    // The column list begins with uuid, so the statement leaves the id to the database.
    EXPECT_EQ(errorLines("DB exception for query: 'INSERT INTO fhir_encounter (uuid, patient,"), 1);
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 2);
}

TEST_F(KxBaseDaoTest, InsertWithItsOwnKey)
{
    SipContact contact;
    contact.kivoId = "k-1";
    contact.publicKey = "first";
    contact.type = SipContact::UserType;
    // The key is text, so the result only says whether a row was stored: above 0 on success, 0 on
    // failure.
    EXPECT_GT(Contacts::insert(&contact, kx()), 0);
    EXPECT_EQ(contact.kivoId, "k-1"); // not touched

    contact.publicKey = "second";
    // The key k-1 is already taken. Insert doesn't replace the row, so the UNIQUE constraint
    // refuses it and the first public key is still there at the end.
    EXPECT_EQ(Contacts::insert(contact, kx()), 0);
    EXPECT_EQ(errorLines("DB exception"), 1);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("DB exception for query: 'INSERT INTO sip_contact (contact_kivo_id, "
                       "private_key, public_key, type) VALUES (:contact_kivo_id, "
                       ":private_key, :public_key, :type)' error: UNIQUE constraint failed")));
    EXPECT_EQ(Contacts::selectOneBy(0, "k-1", 0, kx()).publicKey, "first");
}

TEST_F(KxBaseDaoTest, UpdateOfAWholeRecord)
{
    addContact("k-1", 1);
    SipContact changed = Contacts::selectOneBy(0, "k-1", 0, kx());
    changed.publicKey = "new";
    changed.type = SipContact::RoleType;
    EXPECT_TRUE(Contacts::update(changed, kx()));
    const SipContact read = Contacts::selectOneBy(0, "k-1", 0, kx());
    EXPECT_EQ(read.publicKey, "new");
    EXPECT_EQ(read.type, SipContact::RoleType);

    // The record's own key selects the row to update. With an unknown key no row matches, and
    // update returns false without inserting one or logging an exception.
    changed.kivoId = "k-absent";
    EXPECT_FALSE(Contacts::update(changed, kx()));
    EXPECT_EQ(Contacts::count(kx()), 1);
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxBaseDaoTest, UpdateOfChosenColumns)
{
    addContact("a", 1, "a-key");
    addContact("b", 1, "b-key");
    addContact("c", 2, "c-key");

    // The same column set and tested: type 1 becomes 3, the others stay.
    EXPECT_TRUE(Contacts::update({{3, "3"}}, {{3, "1"}}, kx()));
    // Contacts a and b went from 1 to 3, while c keeps type 2.
    EXPECT_EQ(Contacts::count(3, "3", kx()), 2);
    EXPECT_EQ(Contacts::count(3, "2", kx()), 1);

    // The first list holds the values to set, the second the conditions. Contact b meets both,
    // having been given type 3 by the update above, and an empty string is stored as a value, not
    // skipped.
    EXPECT_TRUE(Contacts::update({{1, "p"}, {2, ""}}, {{0, "b"}, {3, "3"}}, kx()));
    const SipContact b = Contacts::selectOneBy(0, "b", 0, kx());
    EXPECT_EQ(b.privateKey, "p");
    EXPECT_EQ(b.publicKey, "");
    EXPECT_FALSE(Contacts::update({{2, "x"}}, {{0, "nobody"}}, kx()));

    // No condition: refused, not every row rewritten.
    EXPECT_FALSE(Contacts::update({{2, "wiped"}}, {}, kx()));
    EXPECT_EQ(Contacts::count(2, "wiped", kx()), 0);
    // Nothing to set: the statement does not prepare.
    EXPECT_FALSE(Contacts::update({}, {{0, "a"}}, kx()));
    EXPECT_EQ(errorLines("DB exception for query: 'UPDATE sip_contact SET  WHERE"), 1);
    // A column outside the list: nothing runs.
    EXPECT_FALSE(Contacts::update({{2, "x"}}, {{9, "a"}}, kx()));
    // The lists of columns are checked by another assertion than single column arguments, hence
    // the different text from the one expected in AColumnOutsideTheListChangesNothing.
    EXPECT_EQ(fatalLines("Assertion failed: columnIndex < columnNames.size()"), 1);
    EXPECT_EQ(Contacts::count(2, "x", kx()), 0);
}

TEST_F(KxBaseDaoTest, UpdateOfOneColumnAndDelete)
{
    addContact("a", 1);
    addContact("b", 1);
    SipContact a;
    // Only the key of the record is filled in: it picks the row, and the new value comes from the
    // argument.
    a.kivoId = "a";
    EXPECT_TRUE(Contacts::updateColumn(2, "new", a, kx()));
    EXPECT_EQ(Contacts::selectOneBy(0, "a", 0, kx()).publicKey, "new");
    EXPECT_EQ(Contacts::selectOneBy(0, "b", 0, kx()).publicKey, "pub");
    a.kivoId = "absent";
    EXPECT_FALSE(Contacts::updateColumn(2, "new", a, kx()));

    EXPECT_FALSE(Contacts::delete_(0, "absent", kx()));
    // Deletes every match, not just the first: both contacts have type 1, so the table is empty
    // afterwards.
    EXPECT_TRUE(Contacts::delete_(3, "1", kx()));
    EXPECT_EQ(Contacts::count(kx()), 0);
    EXPECT_EQ(errorLines("DB exception"), 0);
}

// A column index past the list never reaches SQL: every operation gives its
// neutral result and nothing is changed.
TEST_F(KxBaseDaoTest, AColumnOutsideTheListChangesNothing)
{
    addContact("a", 1);
    SipContact a = Contacts::selectOneBy(0, "a", 0, kx());
    // Contacts have columns 0 to 3, so 4 is the first index past the end and would catch a check
    // that is off by one.
    const unsigned bad = 4;

    EXPECT_TRUE(Contacts::selectOneBy(bad, "a", 0, kx()).kivoId.empty());
    SipContact into = a;
    EXPECT_FALSE(Contacts::selectOneInto(&into, bad, "a", 0, kx()));
    EXPECT_TRUE(Contacts::selectBy(bad, "a", 0, 0, kx()).empty());
    EXPECT_EQ(Contacts::selectOneRowColumnBy(bad, 0, "a", 0, kx()), "");
    EXPECT_FALSE(Contacts::exists(bad, "a", kx()));
    EXPECT_EQ(Contacts::count(bad, "a", kx()), 0);
    EXPECT_FALSE(Contacts::updateColumn(bad, "x", a, kx()));
    EXPECT_FALSE(Contacts::delete_(bad, "a", kx()));

    // One line for each of the eight calls above that pass the bad index; adding or removing such
    // a call changes this number.
    EXPECT_EQ(fatalLines("Assertion failed: column < columnNames.size()"), 8);
    EXPECT_EQ(errorLines("DB exception"), 0);
    EXPECT_EQ(Contacts::count(kx()), 1);
    EXPECT_EQ(Contacts::selectOneBy(0, "a", 0, kx()).publicKey, "pub");
}

TEST_F(KxBaseDaoTest, OptionalColumns)
{
    qtExec(QStringLiteral(
        "INSERT INTO sip_contact (contact_kivo_id, public_key, type) VALUES ('k-1', 'pub', NULL)"));
    KxStatement query(kx(), "SELECT contact_kivo_id, private_key, public_key, type FROM sip_contact");
    ASSERT_TRUE(query.executeStep());
    // Drops what was logged so far, so the counts below cover only the column reads.
    LogCapture::instance().clear();

    EXPECT_EQ(kx::dao::getOptionalTextColumn(query, "public_key", "dflt"), "pub");
    // The default doesn't stand in for NULL. A column that is in the result but NULL reads as
    // empty text or 0; the default is for a column the result lacks, which is also logged as an
    // error.
    EXPECT_EQ(kx::dao::getOptionalTextColumn(query, "private_key", "dflt"), "");
    EXPECT_EQ(kx::dao::getOptionalIntColumn(query, "type", 7), 0);
    EXPECT_EQ(errorLines("cannot get column"), 0);

    EXPECT_EQ(kx::dao::getOptionalTextColumn(query, "display_name", "dflt"), "dflt");
    EXPECT_EQ(kx::dao::getOptionalIntColumn(query, "favourite", 7), 7);
    EXPECT_EQ(
        errorLines("DB exception, cannot get column: 'display_name' for query: 'SELECT contact_kivo_id, "
                   "private_key, public_key, type FROM sip_contact' error:"),
        1);
    EXPECT_EQ(errorLines("cannot get column: 'favourite'"), 1);
}

// Each thread inserts on its own connection, so the row id each insert
// reads back is its own row's, however the inserts interleave.
TEST_F(KxBaseDaoTest, ConcurrentInsertsEachGetTheirOwnRowId)
{
    using Group = CatalogueRow<Table::PersonalGroup>;
    const auto insertMany = [](const std::string& prefix) {
        std::vector<Group> groups;
        // Taken inside the lambda, so each thread asks for its connection itself, and kept for the
        // whole loop.
        const KxDatabase::Connection connection = KxDatabase::database();
        for (int i = 0; i < 200; ++i) {
            Group group;
            group.values["name"] = prefix + std::to_string(i);
            // A failed insert ends the loop early and shows up in the main thread as fewer than
            // 400 groups.
            if (KxBaseDao<Group>::insert(&group, *connection) <= 0)
                break;
            groups.push_back(group);
        }
        return groups;
    };
    // The async policy forces a real thread. With the default policy the call could be deferred
    // until get(), and wait_for would then not report ready.
    auto first = std::async(std::launch::async, insertMany, "a-");
    auto second = std::async(std::launch::async, insertMany, "b-");
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::vector<Group> groups = first.get();
    const std::vector<Group> more = second.get();
    groups.insert(groups.end(), more.begin(), more.end());
    ASSERT_EQ(groups.size(), 400u);
    for (const Group& group : groups) {
        // Looks the row up by the id the insert reported. Had a thread picked up the other's id,
        // the name would differ, for instance a-5 against b-5.
        const Group stored = KxBaseDao<Group>::selectOneBy(0, group.values.at("id"), 0, kx());
        ASSERT_EQ(stored.values, group.values);
    }
}

} // namespace
