// kxlib's key/value table on the rows the desktop reads and writes too.
#include "duvoz/duvoz/dao/KxKeyValueDao.h"

#include "KxTableTest.h"

#include <set>
#include <string>

using namespace kivo::test;
using kx::KeyValueDao;

namespace {

// Writes rows of the key/value table through kxlib and checks them through the desktop's Qt
// connection, or the other way round, so both sides must agree on what is stored. The tests look
// at three things: the returned value, the rows left behind and the number of logged errors. A
// missing key is a plain false or empty result, while a refused statement also leaves a log line.
// Where whole key sets are compared, a statement that touches a neighbouring row shows up too.
class KxKeyValueDaoTest : public KxTableTest
{
protected:
    std::set<std::string> keys()
    {
        std::set<std::string> keys;
        QSqlQuery query(qt());
        // A failed query leaves the set empty, so it looks like an empty table here.
        if (query.exec(QStringLiteral("SELECT key FROM key_value"))) {
            while (query.next())
                keys.insert(query.value(0).toString().toStdString());
        }
        return keys;
    }
};

TEST_F(KxKeyValueDaoTest, InsertUpdateAndSelect)
{
    // Rows already in the table are kept out of the result: the last check expects these keys plus
    // "k".
    const std::set<std::string> before = keys();
    EXPECT_TRUE(KeyValueDao::insert("k", "one", kx()));
    EXPECT_EQ(qtValue(QStringLiteral("SELECT value FROM key_value WHERE key = 'k'")).toString(),
              QStringLiteral("one"));

    // A second insert of a key breaks the unique constraint and must leave "one" in place.
    EXPECT_FALSE(KeyValueDao::insert("k", "two", kx()));
    EXPECT_EQ(errorLines(
                  "DB exception for query: 'INSERT INTO key_value (key, value) VALUES (:key, :value)' error: "
                  "UNIQUE constraint failed"),
              1);
    EXPECT_EQ(KeyValueDao::select("k", kx()), "one");

    EXPECT_TRUE(KeyValueDao::insertOrUpdate("k", "three", kx()));
    EXPECT_EQ(KeyValueDao::select("k", kx()), "three");
    EXPECT_TRUE(KeyValueDao::update("k", "four", kx()));
    EXPECT_EQ(KeyValueDao::select("k", kx()), "four");

    // Updating an absent key reports false and must not create it; the key set at the end would
    // show it.
    EXPECT_FALSE(KeyValueDao::update("absent", "x", kx()));
    EXPECT_FALSE(KeyValueDao::exists("absent", kx()));
    EXPECT_EQ(KeyValueDao::select("absent", kx()), "");

    std::set<std::string> expected = before;
    expected.insert("k");
    EXPECT_EQ(keys(), expected);
}

TEST_F(KxKeyValueDaoTest, ValuesTheDesktopWrote)
{
    qtExec(QStringLiteral("INSERT INTO key_value (key, value) VALUES (?, ?)"),
           {QStringLiteral("json"), QStringLiteral("{\"a\": \"\u00c4rztin\"}")});
    qtExec(QStringLiteral("INSERT INTO key_value (key, value) VALUES ('null', NULL)"));
    EXPECT_EQ(KeyValueDao::select("json", kx()), "{\"a\": \"\xc3\x84rztin\"}");

    std::string value = "stale";
    // Starting from "stale" proves that select overwrites the string. It returns true for a NULL
    // value and for an absent key alike, so exists() is what tells the two apart.
    EXPECT_TRUE(KeyValueDao::select("null", &value, kx()));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(KeyValueDao::exists("null", kx()));
    EXPECT_TRUE(KeyValueDao::select("absent", &value, kx()));
    EXPECT_EQ(value, "");

    EXPECT_TRUE(KeyValueDao::delete_("json", kx()));
    EXPECT_FALSE(KeyValueDao::delete_("json", kx()));
    EXPECT_EQ(qtValue(QStringLiteral("SELECT COUNT(*) FROM key_value WHERE key = 'json'")).toInt(), 0);
}

// Keys and values are values, never SQL.
TEST_F(KxKeyValueDaoTest, QuotesAreText)
{
    // Pasted into the statement text, this key would end the literal and empty the table.
    const std::string key = "it's'); DELETE FROM key_value; --";
    EXPECT_TRUE(KeyValueDao::insert(key, "o'clock", kx()));
    EXPECT_EQ(KeyValueDao::select(key, kx()), "o'clock");
    EXPECT_TRUE(KeyValueDao::deleteKeysStartingWith("it's", kx()));
    EXPECT_FALSE(KeyValueDao::exists(key, kx()));
    EXPECT_EQ(errorLines("DB exception"), 0);
}

// The prefix is matched exactly: "_" and "%" are characters, case counts.
TEST_F(KxKeyValueDaoTest, DeletingByPrefix)
{
    // Near misses for the prefixes below: under LIKE, "settings_" would also take
    // "settingsX_sound" and "Settings_sound".
    for (const char* key : {"settings_sound", "settings_", "settingsX_sound", "Settings_sound", "settings",
                            "oncall_group_list", "50%_a", "50%ba", "\xc3\x84_x", "\xc3\x84y"})
        ASSERT_TRUE(KeyValueDao::insertOrUpdate(key, "v", kx())) << key;
    const std::set<std::string> others = keys();

    const struct
    {
        const char* prefix;
        bool deleted;
        std::set<std::string> gone;
    } cases[] = {
        {"settings_", true, {"settings_sound", "settings_"}},
        {"settings_", false, {}},
        {"50%_", true, {"50%_a"}},
        {"\xc3\x84_", true, {"\xc3\x84_x"}},
        {"nothing", false, {}},
        // Never "everything".
        {"", false, {}},
    };
    // Carried from case to case, so the second "settings_" finds nothing left and returns false.
    std::set<std::string> remaining = others;
    for (const auto& c : cases) {
        EXPECT_EQ(KeyValueDao::deleteKeysStartingWith(c.prefix, kx()), c.deleted) << c.prefix;
        for (const std::string& key : c.gone)
            remaining.erase(key);
        EXPECT_EQ(keys(), remaining) << c.prefix;
    }
    EXPECT_EQ(errorLines("DB exception"), 0);
    EXPECT_EQ(errorLines("Refusing to delete the key/value rows of an empty prefix"), 1);
}

// A database that cannot be written: the failure is a value and a log line.
TEST_F(KxKeyValueDaoTest, ErrorsAreFalseOrEmpty)
{
    KxDatabase::Connection readOnly = KxDatabase::defaultInstance()->cloneDatabase(true);
    ASSERT_TRUE(readOnly);
    ASSERT_TRUE(KeyValueDao::insert("k", "v", kx()));
    EXPECT_FALSE(KeyValueDao::insert("k2", "v", *readOnly));
    EXPECT_FALSE(KeyValueDao::insertOrUpdate("k", "w", *readOnly));
    EXPECT_FALSE(KeyValueDao::delete_("k", *readOnly));
    EXPECT_EQ(KeyValueDao::select("k", *readOnly), "v");
    // One line for each refused write; the read on the same connection logs nothing.
    EXPECT_EQ(errorLines("DB exception"), 3);
    EXPECT_EQ(KeyValueDao::select("k", kx()), "v");
}

} // namespace
