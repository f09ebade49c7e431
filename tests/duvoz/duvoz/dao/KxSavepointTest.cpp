// A list written in one piece (a sync's replace, an import) reads before it
// writes. Another connection's write in between must not make it fail: the
// journal is WAL, where a read snapshot cannot become a write once the file
// moved on, and the busy timeout never helps.
#include "duvoz/duvoz/dao/KxBaseDao.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <stdexcept>
#include <string>

namespace {

class KxSavepointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SQLite::Database setup(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        setup.exec("PRAGMA journal_mode = WAL");
        setup.exec("CREATE TABLE t (v INTEGER)");
    }
    std::string path() const { return dir.filePath(QStringLiteral("kx.db")).toStdString(); }
    static int count(SQLite::Database& db) { return db.execAndGet("SELECT count(*) FROM t").getInt(); }

    QTemporaryDir dir;
};

TEST_F(KxSavepointTest, AnotherConnectionsWriteBetweenTheReadAndTheWriteWaitsForTheWork)
{
    SQLite::Database mine(path(), SQLite::OPEN_READWRITE);
    SQLite::Database other(path(), SQLite::OPEN_READWRITE);
    bool otherWrote = true;
    const bool done = kx::dao::inSavepoint(mine, "replace", [&](std::string& sql) {
        sql = "SELECT count(*) FROM t";
        const int before = count(mine);
        // No busy wait here: the other writer finds the lock taken at once.
        otherWrote = other.tryExec("INSERT INTO t VALUES (7)") == SQLITE_OK;
        sql = "INSERT INTO t VALUES (1)";
        mine.exec("INSERT INTO t VALUES (" + std::to_string(before + 1) + ")");
    });
    EXPECT_TRUE(done);
    EXPECT_FALSE(otherWrote);
    EXPECT_EQ(count(other), 1);
    EXPECT_EQ(other.execAndGet("SELECT v FROM t").getInt(), 1);
}

TEST_F(KxSavepointTest, InsideTheCallersTransactionAFailureUndoesOnlyItsOwnRows)
{
    SQLite::Database db(path(), SQLite::OPEN_READWRITE);
    db.exec("BEGIN IMMEDIATE TRANSACTION");
    db.exec("INSERT INTO t VALUES (1)");
    EXPECT_FALSE(kx::dao::inSavepoint(db, "inner", [&](std::string& sql) {
        sql = "INSERT INTO t VALUES (2)";
        db.exec(sql);
        throw std::runtime_error("the second row is refused");
    }));
    EXPECT_TRUE(kx::dao::inSavepoint(db, "inner", [&](std::string& sql) {
        sql = "INSERT INTO t VALUES (3)";
        db.exec(sql);
    }));
    // Still the caller's transaction: nothing is committed until it says so.
    EXPECT_EQ(sqlite3_get_autocommit(db.getHandle()), 0);
    db.exec("COMMIT TRANSACTION");
    EXPECT_EQ(db.execAndGet("SELECT group_concat(v) FROM t").getString(), "1,3");
}

TEST_F(KxSavepointTest, OnItsOwnAFailureLeavesNoTransactionOpen)
{
    SQLite::Database db(path(), SQLite::OPEN_READWRITE);
    EXPECT_FALSE(kx::dao::inSavepoint(db, "alone", [&](std::string& sql) {
        sql = "INSERT INTO t VALUES (1)";
        db.exec(sql);
        throw std::runtime_error("refused");
    }));
    EXPECT_NE(sqlite3_get_autocommit(db.getHandle()), 0);
    EXPECT_EQ(count(db), 0);
}

} // namespace
