/*
 * Checks the table that notes, per message and archive server, whether the message is pending (0),
 * archived (1) or failed (-1) there. Sets of servers are written through the DAO, and the whole
 * table is then compared as sorted text, so an unwanted extra row is noticed as well as a missing
 * one. Writing a set is all or nothing, also inside a transaction the caller already holds. The
 * last test does the same work from another thread on a connection of its own.
 */
#include "dao/MessageKivoStorStatusDao.h"
#include "dao/DaoTransaction.h"
#include "dao/KeyValueDao.h"

#include "DaoTest.h"

#include <chrono>
#include <future>

using namespace kivo::test;

namespace {

using Dao = MessageKivoStorStatusDao;

class MessageKivoStorStatusDaoTest : public DaoTest
{
protected:
    static QSet<KivoUser> servers(std::initializer_list<const char*> ids)
    {
        // A QSet has no fixed order, so results drawn from it are sorted before they are compared.
        QSet<KivoUser> set;
        for (const char* id : ids)
            set.insert(user(QLatin1String(id), QStringLiteral("kivostor")));
        return set;
    }

    // "message:server=status" of every row, sorted.
    QStringList table()
    {
        QStringList found;
        QSqlQuery query(db());
        // IFNULL keeps a row without a status in the list; joined with NULL, its whole text would
        // be lost.
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT message_id || ':' || kivostor_kivo_id || '=' || "
                                              "IFNULL(status, 'NULL') FROM message_kivostor_status")));
        while (query.next())
            found << query.value(0).toString();
        found.sort();
        return found;
    }

    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }
};

TEST_F(MessageKivoStorStatusDaoTest, InsertOrUpdateWritesARowPerServerAndThenReplacesTheirStatus)
{
    ASSERT_TRUE(Dao::insertOrUpdateRowsForMessageId(7, servers({"S1", "S2"}), Dao::Pending, db()));
    EXPECT_EQ(table(), QStringList({"7:S1=0", "7:S2=0"}));
    // The rows exist by now, so this call changes 0 to 1 in both and adds none.
    ASSERT_TRUE(Dao::insertOrUpdateRowsForMessageId(7, servers({"S1", "S2"}), Dao::Archived, db()));
    EXPECT_EQ(table(), QStringList({"7:S1=1", "7:S2=1"}));
    EXPECT_TRUE(Dao::hasRowsForMessageId(7, db()));
}

TEST_F(MessageKivoStorStatusDaoTest, InsertWritesNothingWhenOneServerAlreadyHasARow)
{
    ASSERT_TRUE(Dao::insertRowsForMessageId(7, servers({"S1"}), db()));
    ASSERT_TRUE(Dao::setStatus(7, QStringLiteral("S1"), Dao::Archived, db()));
    // The set-up calls may have logged something; clearing here ties the error found below to the
    // failing insert.
    LogCapture::instance().clear();
    // Only S1 collides. The set's order is not fixed, so the three new servers make it likely that
    // one is written before the collision and has to be undone. S1 itself keeps its archived
    // status.
    EXPECT_FALSE(Dao::insertRowsForMessageId(7, servers({"S0", "S1", "S2", "S3"}), db()));
    EXPECT_EQ(table(), QStringList({"7:S1=1"})) << "no server of the failed call was written";
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("message_kivostor_status")));
}

TEST_F(MessageKivoStorStatusDaoTest, AnEmptySetWritesNothingAndSucceeds)
{
    // Success on an empty set means a caller with no archive servers needs no check of its own
    // beforehand.
    EXPECT_TRUE(Dao::insertRowsForMessageId(7, {}, db()));
    EXPECT_TRUE(Dao::insertOrUpdateRowsForMessageId(7, {}, Dao::Failed, db()));
    EXPECT_TRUE(table().isEmpty());
    EXPECT_FALSE(Dao::hasRowsForMessageId(7, db()));
}

TEST_F(MessageKivoStorStatusDaoTest, TheServersStillToPushAreThoseNotConfirmed)
{
    ASSERT_TRUE(Dao::insertRowsForMessageId(7, servers({"S0", "S1", "S2"}), db()));
    // A second message with the same server S0 shows that a status change for message 7 stays with
    // message 7.
    ASSERT_TRUE(Dao::insertRowsForMessageId(8, servers({"S0"}), db()));
    ASSERT_TRUE(Dao::setStatus(7, QStringLiteral("S1"), Dao::Archived, db()));
    ASSERT_TRUE(Dao::setStatus(7, QStringLiteral("S2"), Dao::Failed, db()));
    // Updating a server without a row succeeds and creates none, as the full table below confirms.
    EXPECT_TRUE(Dao::setStatus(7, QStringLiteral("S9"), Dao::Archived, db())) << "no row is no failure";

    // "Not archived" covers two states: S0 is still pending and S2 has failed, so a failed server
    // stays among those to push to.
    EXPECT_EQ(sorted(Dao::kivoStorIdsForMessageAndStatusNotEqual(7, Dao::Archived, db())),
              QStringList({"S0", "S2"}));
    EXPECT_EQ(Dao::kivoStorIdsForMessageAndStatus(7, Dao::Archived, db()), QStringList{"S1"});
    EXPECT_EQ(Dao::kivoStorIdsForMessageAndStatus(7, Dao::Failed, db()), QStringList{"S2"});
    EXPECT_TRUE(Dao::kivoStorIdsForMessageAndStatus(9, Dao::Pending, db()).isEmpty());
    EXPECT_EQ(table(), QStringList({"7:S0=0", "7:S1=1", "7:S2=-1", "8:S0=0"}));
}

TEST_F(MessageKivoStorStatusDaoTest, OnlyAPositiveMessageIdHasRows)
{
    // These rows are put in by plain SQL so that they really exist. The false results for 0 and -3
    // therefore come from the id itself, while 4 simply has no row.
    sql(QStringLiteral("INSERT INTO message_kivostor_status VALUES (0, 'S1', 0), (-3, 'S1', 0)"));
    EXPECT_FALSE(Dao::hasRowsForMessageId(0, db()));
    EXPECT_FALSE(Dao::hasRowsForMessageId(-3, db()));
    EXPECT_FALSE(Dao::hasRowsForMessageId(4, db()));
}

TEST_F(MessageKivoStorStatusDaoTest, DeletesByMessageAndByServer)
{
    ASSERT_TRUE(Dao::insertRowsForMessageId(7, servers({"S1", "S2"}), db()));
    ASSERT_TRUE(Dao::insertRowsForMessageId(8, servers({"S1", "S2"}), db()));
    ASSERT_TRUE(Dao::insertRowsForMessageId(9, servers({"S2"}), db()));
    // Removing a server reaches across all messages and leaves the rows of S2 alone.
    ASSERT_TRUE(Dao::deleteForKivoStorId(QStringLiteral("S1"), db()));
    EXPECT_EQ(table(), QStringList({"7:S2=0", "8:S2=0", "9:S2=0"}));
    ASSERT_TRUE(Dao::deleteRowsForMessageId(8, db()));
    EXPECT_EQ(table(), QStringList({"7:S2=0", "9:S2=0"}));
    // A second deletion finds nothing and still succeeds, so repeating it does no harm.
    EXPECT_TRUE(Dao::deleteRowsForMessageId(8, db()));
}

// The archive rows of a message written while the caller holds a transaction
// on the connection join it: they stand or fall with the caller's own writes,
// and a failed set undoes only its own rows.
TEST_F(MessageKivoStorStatusDaoTest, TheSetWritesJoinATransactionTheCallerHolds)
{
    {
        DaoTransaction caller(db());
        ASSERT_TRUE(caller.isActive());
        ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("callers"), QStringLiteral("1"), db()));
        EXPECT_TRUE(Dao::insertOrUpdateRowsForMessageId(7, servers({"S1", "S2"}), Dao::Pending, db()));
        // S1 already has a row, so the set fails and S3 must not remain. The two rows written just
        // before, in the same transaction, survive.
        EXPECT_FALSE(Dao::insertRowsForMessageId(7, servers({"S3", "S1"}), db()));
        EXPECT_TRUE(DaoTransaction::isOpenOn(db())) << "the caller's transaction is still the caller's";
        EXPECT_EQ(table(), QStringList({"7:S1=0", "7:S2=0"}));
        EXPECT_TRUE(caller.commit());
    }
    EXPECT_EQ(table(), QStringList({"7:S1=0", "7:S2=0"}));
    EXPECT_TRUE(KeyValueDao::exists(QStringLiteral("callers"), db()));

    {
        // Leaving this block without a commit rolls the transaction back, although the insert
        // inside it reported success.
        DaoTransaction caller(db());
        EXPECT_TRUE(Dao::insertRowsForMessageId(8, servers({"S1"}), db()));
        // The caller gives up: the rows go with its own writes.
    }
    EXPECT_FALSE(Dao::hasRowsForMessageId(8, db()));
}

// A worker thread's own connection serves as well as the GUI thread's.
TEST_F(MessageKivoStorStatusDaoTest, AWorkerThreadWritesThroughItsOwnConnection)
{
    Database& database = *m_database;
    // The launch policy forces a real thread; a deferred task would not start by itself, and the
    // wait below would not report it as ready.
    std::future<QStringList> worker = std::async(std::launch::async, [&] {
        // The connection is cloned inside the task because Qt allows one to be used only in the
        // thread that created it. It is also released there when the task ends.
        Database::OwnedConnection clone = database.clone2(QStringLiteral("Archive"), QString());
        if (!Dao::insertOrUpdateRowsForMessageId(11, servers({"S1", "S2"}), Dao::Pending, *clone) ||
            !Dao::setStatus(11, QStringLiteral("S2"), Dao::Archived, *clone))
            return QStringList{QStringLiteral("write failed")};
        return Dao::kivoStorIdsForMessageAndStatusNotEqual(11, Dao::Archived, *clone);
    });
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(worker.get(), QStringList{"S1"});
    // Read through the fixture's own connection, which shows that the worker's rows reached the
    // shared database.
    EXPECT_EQ(table(), QStringList({"11:S1=0", "11:S2=1"}));
}

} // namespace
