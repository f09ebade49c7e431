/*
 * Proves what a transaction guard does to key-value rows on the test database: which writes a
 * commit keeps, which ones a scope end or a rollback undoes, how a joined guard nests, and how a
 * second connection is held off. Most guards live in inner blocks, because leaving the block is
 * what ends an uncommitted transaction. The rows are read afterwards to see the outcome.
 */
#include "dao/DaoTransaction.h"

#include "dao/KeyValueDao.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

using DaoTransactionTest = DaoTest;

TEST_F(DaoTransactionTest, CommittedWritesStayAndOthersAreRolledBack)
{
    {
        DaoTransaction transaction(db());
        ASSERT_TRUE(transaction.isActive());
        ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("kept"), QStringLiteral("1"), db()));
        EXPECT_TRUE(transaction.commit());
        EXPECT_FALSE(transaction.isActive());
        // The first commit ended the transaction, so a repeated one has nothing to commit and
        // reports false.
        EXPECT_FALSE(transaction.commit());
    }
    {
        DaoTransaction transaction(db());
        ASSERT_TRUE(transaction.isActive());
        ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("dropped"), QStringLiteral("1"), db()));
        // Overwrites the row committed by the first block, so the rollback has to bring back an
        // old value as well as drop a new row: "kept" must read "1" again below.
        ASSERT_TRUE(KeyValueDao::update(QStringLiteral("kept"), QStringLiteral("2"), db()));
        // A second one on the same connection cannot begin inside it.
        DaoTransaction nested(db());
        // Without JoinOpen the inner object stays inactive, and its failed commit does not make
        // the outer writes permanent.
        EXPECT_FALSE(nested.isActive());
        EXPECT_FALSE(nested.commit());
    }
    EXPECT_EQ(KeyValueDao::select(QStringLiteral("kept"), db()), "1");
    EXPECT_FALSE(KeyValueDao::exists(QStringLiteral("dropped"), db()));

    DaoTransaction explicitRollback(db());
    ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("dropped"), QStringLiteral("1"), db()));
    explicitRollback.rollback();
    EXPECT_FALSE(explicitRollback.isActive());
    EXPECT_FALSE(KeyValueDao::exists(QStringLiteral("dropped"), db()));
}

// A function that must change rows together works alone or inside the
// caller's transaction: there it undoes only its own part on failure and
// leaves the outcome to the caller.
TEST_F(DaoTransactionTest, JoiningTheCallersTransactionNestsAsASavepoint)
{
    const auto exists = [this](const char* key) { return KeyValueDao::exists(QLatin1String(key), db()); };
    EXPECT_FALSE(DaoTransaction::isOpenOn(db()));
    {
        // With nothing open to join, JoinOpen begins a transaction of its own, so this commit is
        // final.
        DaoTransaction alone(db(), DaoTransaction::JoinOpen);
        ASSERT_TRUE(alone.isActive());
        EXPECT_FALSE(alone.isNested());
        EXPECT_TRUE(DaoTransaction::isOpenOn(db()));
        ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("alone"), QStringLiteral("1"), db()));
        EXPECT_TRUE(alone.commit());
    }
    EXPECT_FALSE(DaoTransaction::isOpenOn(db()));
    EXPECT_TRUE(exists("alone"));

    {
        DaoTransaction outer(db());
        ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("outer"), QStringLiteral("1"), db()));
        {
            DaoTransaction failed(db(), DaoTransaction::JoinOpen);
            ASSERT_TRUE(failed.isActive());
            EXPECT_TRUE(failed.isNested());
            // Left uncommitted, so the end of this block undoes this row alone; "outer", written
            // before it, stays visible.
            ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("failed"), QStringLiteral("1"), db()));
        }
        EXPECT_TRUE(DaoTransaction::isOpenOn(db())) << "the caller's transaction stays open";
        EXPECT_TRUE(exists("outer"));
        EXPECT_FALSE(exists("failed"));
        {
            DaoTransaction done(db(), DaoTransaction::JoinOpen);
            ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("done"), QStringLiteral("1"), db()));
            // A nested commit only hands the row over to the outer transaction, which is why
            // "done" is gone once that one ends without a commit.
            EXPECT_TRUE(done.commit());
        }
        EXPECT_TRUE(DaoTransaction::isOpenOn(db()));
        // The caller gives up: its part and the joined one go.
    }
    EXPECT_FALSE(DaoTransaction::isOpenOn(db()));
    EXPECT_FALSE(exists("outer"));
    EXPECT_FALSE(exists("done"));
    EXPECT_FALSE(DaoTransaction::isOpenOn(QSqlDatabase()));
}

// The write lock is taken at the start, so another connection waits for the
// commit instead of slipping a write in between.
TEST_F(DaoTransactionTest, AnotherConnectionCannotWriteWhileItIsOpen)
{
    const DebugSqlQuery::RetryTimings saved = DebugSqlQuery::retryTimings();
    // The setting is shared by later queries, so the saved timings are put back at the end of the
    // test.
    DebugSqlQuery::setRetryTimings({10, 1000, 200});
    const QString name = QStringLiteral("secondWriter");
    {
        // The block destroys this handle before removeDatabase, which Qt requires to be called
        // with no handle still in use. The SQLite timeout of 10 ms keeps the refused writes from
        // waiting long.
        QSqlDatabase second = m_database->clone(name, QStringLiteral("QSQLITE_BUSY_TIMEOUT=10"));
        DaoTransaction transaction(db());
        ASSERT_TRUE(transaction.isActive());
        EXPECT_FALSE(KeyValueDao::insert(QStringLiteral("other"), QStringLiteral("1"), second));
        DaoTransaction blocked(second);
        EXPECT_FALSE(blocked.isActive());
        EXPECT_TRUE(transaction.commit());
        // The same insert works after the commit, so it was the open transaction that held it
        // back.
        EXPECT_TRUE(KeyValueDao::insert(QStringLiteral("other"), QStringLiteral("1"), second));
    }
    QSqlDatabase::removeDatabase(name);
    DebugSqlQuery::setRetryTimings(saved);
}

} // namespace
