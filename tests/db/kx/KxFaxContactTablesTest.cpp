// The fax contact table on a migrated file: the record's hooks, the prefix
// search with its pages, and the deletion of every row but some.
#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"

#include "KxTableTest.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace kivo::test;
using kx::FaxContact;
using kx::FaxContactDao;

namespace {

// Rows go in through add and come back through found and ids, both built on the search, so most
// tests compare sets of numbers or ids and not the order of rows. The DAO calls run on the kx()
// connection, while qtExec plants values and triggers that the DAO itself would not write.
class KxFaxContactTablesTest : public KxTableTest
{
protected:
    int add(const std::string& fax, const std::string& organization, const std::string& name,
            const std::string& voice = std::string())
    {
        FaxContact contact;
        // The counter is raised before use, so the first row of a test is "fx-1". The test of
        // replaceAll counts on that to name an existing row.
        contact.uuid = "fx-" + std::to_string(++m_serial);
        contact.fax_number = fax;
        contact.organization = organization;
        contact.contact_name = name;
        contact.voice_number = voice;
        // The insert writes the new row id into the contact, which is why it gets a pointer and
        // why the id can be returned. EXPECT is needed here: gtest's ASSERT macros return void and
        // do not compile in a function returning int.
        EXPECT_GT(FaxContactDao::insert(&contact, kx()), 0);
        return contact.id;
    }
    // The search's rows as their fax numbers, sorted.
    std::vector<std::string> found(const std::string& text, int limit = 0, int offset = 0)
    {
        std::vector<std::string> numbers;
        for (const FaxContact& contact : FaxContactDao::search(text, limit, offset, kx()))
            numbers.push_back(contact.fax_number);
        // The sort goes by bytes, so '+' comes before 'A'. Expected lists must be written that
        // way, with "AB-1004" last.
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
    std::set<int> ids()
    {
        // An empty text with limit 0 and offset 0 selects the whole table.
        std::set<int> all;
        for (const FaxContact& contact : FaxContactDao::search("", 0, 0, kx()))
            all.insert(contact.id);
        return all;
    }

private:
    // gtest builds a new fixture object for each test, so the numbering starts over every time.
    int m_serial = 0;
};

using Numbers = std::vector<std::string>;

TEST_F(KxFaxContactTablesTest, ARowReadsBackAsItWasWrittenAndOnlyA1IsTheUsers)
{
    FaxContact contact;
    contact.uuid = "fx-1";
    contact.fax_number = "+15550100";
    contact.voice_number = "+15550199";
    // A quote, an ampersand and angle brackets would come back changed, or break the statement, if
    // a value were pasted into SQL or escaped as markup on its way.
    contact.organization = "O'Neil & <Sons>";
    contact.contact_name = "Åse";
    contact.is_created_by_user = true;
    contact.group_kivo_id = "g-ward";
    ASSERT_GT(FaxContactDao::insert(&contact, kx()), 0);
    EXPECT_GT(contact.id, 0);
    const FaxContact read = FaxContactDao::selectOneBy(FaxContactDao::Uuid, "fx-1", 0, kx());
    EXPECT_EQ(read.id, contact.id);
    EXPECT_EQ(read.toMultiLineString(), contact.toMultiLineString());
    EXPECT_EQ(read.voice_number, "+15550199");
    EXPECT_EQ(read.group_kivo_id, "g-ward");
    EXPECT_TRUE(read.is_created_by_user);

    // The flag reads as true for the user's own mark alone: 2 is false here although it is not
    // zero. The value replaces %1 as text, so "NULL" becomes the SQL keyword and not a string. A
    // NULL organization reads as an empty one.
    for (const char* flag : {"2", "NULL", "0"}) {
        qtExec(QStringLiteral("UPDATE kx_fax_contact SET is_created_by_user = %1, organization = NULL")
                   .arg(QLatin1String(flag)));
        const FaxContact odd = FaxContactDao::selectOneBy(FaxContactDao::Id, std::to_string(contact.id), 0, kx());
        EXPECT_FALSE(odd.is_created_by_user) << flag;
        EXPECT_EQ(odd.organization, "") << flag;
    }
    // A uuid that is not stored gives an empty contact, and the log check shows that this is no
    // database error.
    EXPECT_TRUE(FaxContactDao::selectOneBy(FaxContactDao::Uuid, "fx-none", 0, kx()).isEmpty());
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxFaxContactTablesTest, ASearchIsAPrefixOfAnyOfTheFourColumnsWithTypedWildcardsTakenAsTheyAre)
{
    // Each of the four columns supplies one match for "ab": the organization of +1001, the name of
    // +1002, the voice number of +1005 and the fax number of AB-1004. Letter case does not count.
    add("+1001", "Abbott Clinic", "Zed");
    add("+1002", "Lab", "abe");
    add("+1003", "Crab", "Slab"); // only inside its values
    add("AB-1004", "", "");
    add("+1005", "", "", "ab-voice");
    add("+1006", "100% Care", "x_y");
    add("+1007", "", "xay");

    // A typed % or _ stands for itself. "x_" finds "x_y" but not "xay", which an unescaped
    // underscore would match too, and "%" finds nothing because "100% Care" only has it further
    // in.
    const struct
    {
        const char* text;
        Numbers expected;
    } cases[] = {
        {"ab", {"+1001", "+1002", "+1005", "AB-1004"}},
        {"AB", {"+1001", "+1002", "+1005", "AB-1004"}},
        {"abb", {"+1001"}},
        {"rab", {}},
        {"+100", {"+1001", "+1002", "+1003", "+1005", "+1006", "+1007"}},
        {"%", {}},
        {"100%", {"+1006"}},
        {"x_", {"+1006"}},
        {"_", {}},
        {"\\", {}},
        {"", {"+1001", "+1002", "+1003", "+1005", "+1006", "+1007", "AB-1004"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(c.text), c.expected) << c.text;
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxFaxContactTablesTest, PagesTakeALimitAnOffsetOrBoth)
{
    for (int i = 0; i < 7; ++i)
        add("+200" + std::to_string(i), "Ward", "");
    // A limit of 0 or less means no limit, and a negative offset counts as none. With seven rows,
    // limit 3 at offset 5 leaves 7 - 5 = 2 rows, and offset 7 leaves none.
    const struct
    {
        int limit;
        int offset;
        std::size_t rows;
    } cases[] = {{0, 0, 7}, {3, 0, 3}, {3, 5, 2}, {0, 5, 2}, {0, 7, 0}, {-1, -1, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
        EXPECT_EQ(FaxContactDao::search("", c.limit, c.offset, kx()).size(), c.rows);
        // All seven organizations start with "Ward", so the filtered search has to page just like
        // the unfiltered one.
        EXPECT_EQ(FaxContactDao::search("wa", c.limit, c.offset, kx()).size(), c.rows);
    }
    // The pages of a search together are the whole result, each row once.
    std::set<int> paged;
    // Offsets 0, 3 and 6 give 3, 3 and 1 rows. The insert's second is false for an id already
    // seen, so a row on two pages fails here; the search must therefore order its rows the same
    // way on each call.
    for (int offset = 0; offset < 7; offset += 3)
        for (const FaxContact& contact : FaxContactDao::search("Wa", 3, offset, kx()))
            EXPECT_TRUE(paged.insert(contact.id).second);
    EXPECT_EQ(paged, ids());
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxFaxContactTablesTest, DeleteNotInKeepsExactlyTheListedRows)
{
    std::vector<int> added;
    for (int i = 1; i <= 8; ++i)
        added.push_back(add("+300" + std::to_string(i), "", ""));
    // Only the id is set on the rows to keep, so the deletion has to go by the id and not by the
    // uuid or number.
    FaxContact keepA;
    keepA.id = added[2];
    FaxContact keepB;
    keepB.id = added[6];
    EXPECT_TRUE(FaxContactDao::deleteNotIn({keepA, keepB}, kx()));
    EXPECT_EQ(ids(), (std::set<int>{added[2], added[6]}));
    // The result says whether any row was deleted, so false here is not a failure.
    EXPECT_FALSE(FaxContactDao::deleteNotIn({keepA, keepB}, kx())) << "nothing more to delete";

    // An empty list keeps nothing and clears the whole table. A caller whose list is empty by
    // mistake loses every contact.
    EXPECT_TRUE(FaxContactDao::deleteNotIn({}, kx()));
    EXPECT_EQ(qtCount(QStringLiteral("kx_fax_contact")), 0);
    EXPECT_FALSE(FaxContactDao::deleteNotIn({}, kx()));
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxFaxContactTablesTest, ReplacingTheListIsAllOrNothing)
{
    const int kept = add("+4001", "Old", "");
    add("+4002", "Gone", "");
    std::vector<FaxContact> list(2);
    list[0].uuid = "fx-1"; // the first row's
    list[0].fax_number = "+4001";
    list[0].organization = "New";
    list[1].uuid = "fx-new";
    list[1].fax_number = "+4003";

    // SQLite's ABORT undoes only the statement that raised it. Whatever replaceAll changed before
    // reaching fx-new has to be taken back by its own transaction, or +4001 would read "New" or
    // +4002 be gone.
    qtExec(QStringLiteral("CREATE TRIGGER refuse_new BEFORE INSERT ON kx_fax_contact WHEN NEW.uuid = 'fx-new' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The refused call works on a copy, so the second call starts from a list whose ids are still
    // 0.
    std::vector<FaxContact> refused = list;
    EXPECT_FALSE(FaxContactDao::replaceAll(&refused, kx()));
    EXPECT_EQ(refused[0].id, 0) << "the caller's list is left as it was";
    EXPECT_EQ(found(""), (Numbers{"+4001", "+4002"}));
    EXPECT_EQ(FaxContactDao::selectOneBy(FaxContactDao::Id, std::to_string(kept), 0, kx()).organization, "Old");
    EXPECT_EQ(errorLines("DB exception"), 1);

    qtExec(QStringLiteral("DROP TRIGGER refuse_new"));
    ASSERT_TRUE(FaxContactDao::replaceAll(&list, kx()));
    // The contact is matched by its uuid and takes over the stored row's id, while the new one
    // gets an id of its own. +4002 goes because the list does not name it.
    EXPECT_EQ(list[0].id, kept);
    EXPECT_GT(list[1].id, kept);
    EXPECT_EQ(found(""), (Numbers{"+4001", "+4003"}));
    EXPECT_EQ(FaxContactDao::selectOneBy(FaxContactDao::Id, std::to_string(kept), 0, kx()).organization, "New");
}

} // namespace
