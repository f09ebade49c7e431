// Writes to watched tables, through any connection of the process, move the
// generation that remembered answers are checked against.
#include "duvoz/duvoz/db/KxTableWrites.h"

#include "duvoz/duvoz/db/KxDatabase.h"

#include "TempHome.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace kivo::test;

namespace {

class KxTableWritesTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        KxDatabase::initializeLibrary();
        KxTableWrites::watch({"watched_rows"});
        const std::string path = home.filePath(QStringLiteral("writes.db")).toStdString();
        writer = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        reader = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE);
        writer->exec("CREATE TABLE watched_rows (id INTEGER PRIMARY KEY, value TEXT);"
                     "CREATE TABLE other_rows (id INTEGER PRIMARY KEY, value TEXT);"
                     "INSERT INTO watched_rows VALUES (1, 'a'), (2, 'b');"
                     "INSERT INTO other_rows VALUES (1, 'a')");
    }

    std::unique_ptr<SQLite::Database> writer;
    std::unique_ptr<SQLite::Database> reader;
};

TEST_F(KxTableWritesTest, EveryWayOfWritingAWatchedTableMovesTheGeneration)
{
    const struct
    {
        const char* name;
        const char* sql;
        bool moves;
    } cases[] = {
        {"insert", "INSERT INTO watched_rows VALUES (3, 'c')", true},
        {"update", "UPDATE watched_rows SET value = 'z' WHERE id = 1", true},
        {"delete by key", "DELETE FROM watched_rows WHERE id = 2", true},
        // SQLite clears a table without visiting its rows unless told not to.
        {"delete of every row", "DELETE FROM watched_rows", true},
        {"replace", "INSERT OR REPLACE INTO watched_rows VALUES (1, 'y')", true},
        {"letter case of the name", "INSERT INTO WATCHED_ROWS VALUES (4, 'd')", true},
        {"transaction rolled back", "BEGIN; INSERT INTO watched_rows VALUES (5, 'e'); ROLLBACK", true},
        {"another table", "INSERT INTO other_rows VALUES (2, 'b')", false},
        {"another table emptied", "DELETE FROM other_rows", false},
        {"a read", "SELECT count(*) FROM watched_rows", false},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = KxTableWrites::generation();
        writer->exec(c.sql);
        EXPECT_EQ(KxTableWrites::generation() != before, c.moves) << c.name;
        EXPECT_EQ(KxTableWrites::mayKeep(before), !c.moves) << c.name;
    }
}

// A schema script rebuilds a table under a new name and drops the old one:
// the drop happens, and counts as a write.
TEST_F(KxTableWritesTest, AWatchedTableIsDroppedAndRebuiltAsScriptsDoIt)
{
    const std::uint64_t before = KxTableWrites::generation();
    writer->exec("BEGIN;"
                 "CREATE TABLE watched_rows_rebuild (id INTEGER PRIMARY KEY, value TEXT NOT NULL DEFAULT '');"
                 "INSERT INTO watched_rows_rebuild SELECT id, value FROM watched_rows;"
                 "DROP TABLE watched_rows;"
                 "ALTER TABLE watched_rows_rebuild RENAME TO watched_rows;"
                 "COMMIT");
    EXPECT_NE(KxTableWrites::generation(), before);
    EXPECT_EQ(reader->execAndGet("SELECT group_concat(value) FROM watched_rows").getString(), "a,b");
    EXPECT_EQ(reader->execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'watched_rows_rebuild'").getInt(),
              0);
}

// A reader that read between the write and its commit saw the rows as they
// were: the commit moves the generation again.
TEST_F(KxTableWritesTest, TheCommitOfAWatchedWriteMovesTheGenerationAgain)
{
    writer->exec("BEGIN; UPDATE watched_rows SET value = 'new' WHERE id = 1");
    const std::uint64_t readAt = KxTableWrites::generation();
    EXPECT_EQ(reader->execAndGet("SELECT value FROM watched_rows WHERE id = 1").getString(), "a");
    EXPECT_TRUE(KxTableWrites::mayKeep(readAt));
    writer->exec("COMMIT");
    EXPECT_FALSE(KxTableWrites::mayKeep(readAt));
}

// A commit announced on another thread may still be under way when a read
// starts: nothing read just after it is kept, until it has surely ended.
TEST_F(KxTableWritesTest, AnswersAreNotKeptJustAfterAnotherThreadCommitted)
{
    std::thread([this] {
        writer->exec("UPDATE watched_rows SET value = 'other thread' WHERE id = 1");
    }).join();
    const std::uint64_t readAt = KxTableWrites::generation();
    EXPECT_FALSE(KxTableWrites::mayKeep(readAt));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!KxTableWrites::mayKeep(readAt) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(KxTableWrites::mayKeep(readAt));
}

TEST_F(KxTableWritesTest, ThisThreadsOwnCommitDoesNotHoldAnswersBack)
{
    writer->exec("UPDATE watched_rows SET value = 'this thread' WHERE id = 1");
    const std::uint64_t readAt = KxTableWrites::generation();
    EXPECT_TRUE(KxTableWrites::mayKeep(readAt));
}

} // namespace
