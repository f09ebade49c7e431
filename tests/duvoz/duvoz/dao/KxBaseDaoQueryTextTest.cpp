/*
 * Checks the exact SQL text that KxBaseDao and the kx::dao text functions build for the multiparty
 * and sip_contact tables; no statement is run. A column is passed as an index into the table's
 * columnNames, and index 0 is the key column used in the WHERE of a whole-row update. Bound values
 * appear in the text only as named placeholders, so a renamed placeholder changes these tests as
 * much as a changed clause does. Where no statement may be built, the tests expect an empty text
 * together with a log line, read from the one LogCapture instance that the tests share.
 */
#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"

#include "LogCapture.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <string>

using kivo::test::LogCapture;
using kx::dao::ColumnValues;
using Chats = KxBaseDao<kx::Multiparty>;
using Contacts = KxBaseDao<kx::SipContact>;

namespace {

class KxBaseDaoQueryText : public ::testing::Test
{
protected:
    // Lines left by an earlier test would otherwise be counted by fatalLines.
    void SetUp() override { LogCapture::instance().clear(); }

    static int fatalLines(const char* text)
    {
        int count = 0;
        // A line adds one at most, however often it contains the text, so the count equals the
        // number of failed assertions logged.
        for (const auto& line : LogCapture::instance().lines())
            count += line.level == QsLogging::FatalLevel && line.text.contains(QLatin1String(text)) ? 1 : 0;
        return count;
    }

    kivo::test::VerboseLogs verbose;
};

// The select texts keep the blank of the (empty) join piece: two blanks
// between the table name and WHERE.
TEST_F(KxBaseDaoQueryText, SelectsByColumn)
{
    // Here OFFSET is written even when it is 0, while selectByQuery leaves a zero offset out.
    EXPECT_EQ(Chats::selectOneByQuery(0, 0),
              "SELECT * FROM multiparty  WHERE kivo_id = :qvalue LIMIT 1 OFFSET 0");
    EXPECT_EQ(Chats::selectOneByQuery(1, 3),
              "SELECT * FROM multiparty  WHERE name = :qvalue LIMIT 1 OFFSET 3");

    const struct
    {
        int offset;
        int limit;
        const char* tail;
    } cases[] = {
        {0, 0, ""},
        {0, 2, " LIMIT 2"},
        {5, 2, " LIMIT 2 OFFSET 5"},
        // SQLite reads OFFSET only after a LIMIT: -1 is "no limit".
        {5, 0, " LIMIT -1 OFFSET 5"},
        {-1, -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Contacts::selectByQuery(3, c.offset, c.limit),
                  std::string("SELECT * FROM sip_contact  WHERE type = :qvalue") + c.tail)
            << c.offset << " " << c.limit;
    }
}

TEST_F(KxBaseDaoQueryText, Writes)
{
    // The key column is inserted like the others, because the caller supplies it.
    EXPECT_EQ(Contacts::insertQuery(),
              "INSERT INTO sip_contact (contact_kivo_id, private_key, public_key, type) "
              "VALUES (:contact_kivo_id, :private_key, :public_key, :type)");
    EXPECT_EQ(Contacts::updateColumnQuery(2),
              "UPDATE sip_contact SET public_key = :value  WHERE contact_kivo_id = :pk");
    // The first column moves from the SET list to the WHERE, so a row's key can select it but is
    // not rewritten.
    EXPECT_EQ(kx::dao::updateQueryText(Chats::tableName, Chats::columnNames),
              "UPDATE multiparty SET name = :name, participants = :participants WHERE kivo_id = :kivo_id");
    EXPECT_EQ(kx::dao::deleteQueryText(Chats::tableName, Chats::columnNames, 1),
              "DELETE FROM multiparty WHERE name = :value");
    EXPECT_EQ(kx::dao::existsByKeyQueryText(Chats::tableName, Chats::columnNames),
              "SELECT kivo_id FROM multiparty WHERE kivo_id = :pk LIMIT 1");
    EXPECT_EQ(kx::dao::existsByColumnQueryText(Chats::tableName, Chats::columnNames, 2),
              "SELECT participants FROM multiparty WHERE participants = :value LIMIT 1");
    EXPECT_EQ(kx::dao::countByColumnQueryText(Chats::tableName, Chats::columnNames, 1),
              "SELECT COUNT(*) FROM multiparty WHERE name = :value");
    // After the column list come the result column, the tested column and the offset: 1, 0, 2
    // reads name where kivo_id matches, skipping two rows.
    EXPECT_EQ(kx::dao::selectOneRowColumnByQueryText(Chats::tableName, Chats::columnNames, 1, 0, 2),
              "SELECT name FROM multiparty  WHERE kivo_id = :qvalue LIMIT 1 OFFSET 2");
    // A generated key is left out of an insert.
    EXPECT_EQ(kx::dao::insertQueryText("t", {"id", "a", "b"}, true), "INSERT INTO t (a, b) VALUES (:a, :b)");
}

// The "where_" prefix keeps the placeholders apart: public_key is set through :public_key and
// tested through :where_public_key, so the old and the new value can both be bound.
TEST_F(KxBaseDaoQueryText, UpdateOfChosenColumns)
{
    // In ascending column order; a column may be both set and tested.
    EXPECT_EQ(Contacts::updateQuery({{2, ""}, {1, "p"}}, {{3, "1"}, {2, "old"}}),
              "UPDATE sip_contact SET private_key = :private_key, public_key = :public_key "
              "WHERE public_key = :where_public_key AND type = :where_type");
    EXPECT_EQ(fatalLines("Assertion failed"), 0);
}

// An update without a condition would rewrite every row of the table.
TEST_F(KxBaseDaoQueryText, UpdateWithoutConditionIsRefused)
{
    EXPECT_EQ(Contacts::updateQuery({{2, ""}}, {}), "");
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Refusing to update every row of sip_contact")));
}

// A column index outside the list is never read: the text is empty (the
// operation then runs nothing) and the failed assertion is logged.
TEST_F(KxBaseDaoQueryText, ColumnOutsideTheListGivesNoStatement)
{
    // sip_contact has the columns 0 to 3, so 4 is the first index outside the list.
    const auto& columns = Contacts::columnNames;
    const char* table = Contacts::tableName;
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"selectOneBy", Contacts::selectOneByQuery(4, 0)},
        {"selectBy", Contacts::selectByQuery(99, 0, 0)},
        {"row column result", kx::dao::selectOneRowColumnByQueryText(table, columns, 4, 0, 0)},
        {"row column where", kx::dao::selectOneRowColumnByQueryText(table, columns, 0, 4, 0)},
        {"exists", kx::dao::existsByColumnQueryText(table, columns, 4)},
        {"count", kx::dao::countByColumnQueryText(table, columns, 4)},
        {"updateColumn", Contacts::updateColumnQuery(4)},
        {"delete", kx::dao::deleteQueryText(table, columns, 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, "") << c.name;
    // The texts were built while the array was initialised, so all eight assertions are already
    // logged, one for each case.
    EXPECT_EQ(fatalLines("Assertion failed: column < columnNames.size()"), 8);

    LogCapture::instance().clear();
    // Indexes 4 and 7 are both reported, one from the set list and one from the conditions; the
    // valid 1 and 0 beside them don't rescue the statement.
    EXPECT_EQ(Contacts::updateQuery({{4, "x"}, {1, "y"}}, {{7, "z"}, {0, "k"}}), "");
    EXPECT_EQ(fatalLines("Assertion failed: columnIndex < columnNames.size()"), 2);
}

} // namespace
