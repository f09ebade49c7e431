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
        EXPECT_FALSE(transaction.commit());
    }
    {
        DaoTransaction transaction(db());
        ASSERT_TRUE(transaction.isActive());
        ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("dropped"), QStringLiteral("1"), db()));
        ASSERT_TRUE(KeyValueDao::update(QStringLiteral("kept"), QStringLiteral("2"), db()));
        // A second one on the same connection cannot begin inside it.
        DaoTransaction nested(db());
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

// The write lock is taken at the start, so another connection waits for the
// commit instead of slipping a write in between.
TEST_F(DaoTransactionTest, AnotherConnectionCannotWriteWhileItIsOpen)
{
    const DebugSqlQuery::RetryTimings saved = DebugSqlQuery::retryTimings();
    DebugSqlQuery::setRetryTimings({10, 1000, 200});
    const QString name = QStringLiteral("secondWriter");
    {
        QSqlDatabase second = m_database->clone(name, QStringLiteral("QSQLITE_BUSY_TIMEOUT=10"));
        DaoTransaction transaction(db());
        ASSERT_TRUE(transaction.isActive());
        EXPECT_FALSE(KeyValueDao::insert(QStringLiteral("other"), QStringLiteral("1"), second));
        DaoTransaction blocked(second);
        EXPECT_FALSE(blocked.isActive());
        EXPECT_TRUE(transaction.commit());
        EXPECT_TRUE(KeyValueDao::insert(QStringLiteral("other"), QStringLiteral("1"), second));
    }
    QSqlDatabase::removeDatabase(name);
    DebugSqlQuery::setRetryTimings(saved);
}

} // namespace
