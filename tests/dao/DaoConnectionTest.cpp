// What every table-access function does with the connection it is given: it
// runs on that connection only, from the connection's own thread, and reports
// a failing statement as a failure.
#include "dao/KeyValueDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoRoleDao.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "dao/SipServerDao.h"
#include "dao/DaoUtil.h"
#include "db/DatabaseThread.h"
#include "db/DebugSqlQuery.h"

#include "DaoTest.h"

#include <QSqlResult>

#include <chrono>
#include <functional>
#include <future>

#include <sqlite3.h>

using namespace kivo::test;

namespace {

// Only a limit against hanging: a run that goes well ends as soon as the work is done.
constexpr auto kWaitBound = std::chrono::seconds(60);

class DaoConnectionTest : public DaoTest
{
protected:
    // The recorder is installed after the base set-up, so reports raised while the copy is being
    // opened do not reach it.
    void SetUp() override
    {
        DaoTest::SetUp();
        m_handler = std::make_shared<RecordingHandler>();
        DatabaseCorruptionHandler::setInstance(m_handler);
    }

    std::shared_ptr<RecordingHandler> m_handler;
};

// The writes and reads one worker makes on its own connection: users with
// keys and memberships, read back through the joined and positional reads.
bool workOn(QSqlDatabase connection, const QString& prefix, int users)
{
    // Each call stands to the left of "&& ok", so it still runs after an earlier failure; written
    // the other way round, the first failure would skip the remaining work and hide how the
    // connection behaves under load.
    bool ok = true;
    for (int i = 0; i < users; ++i) {
        KivoUser u;
        // Gives ids such as "pool-0" to "pool-39". The prefix keeps the two workers' rows apart,
        // and the dash is what the GUI thread looks for when it checks the signed-in id.
        u.kivoId = QStringLiteral("%1-%2").arg(prefix).arg(i);
        u.email = u.kivoId + QStringLiteral("@x.org");
        u.accountStatus = KivoUser::Active;
        u.publicKey = QStringLiteral("key of ") + u.kivoId;
        ok = KivoUserDao::insert(u, connection) && ok;
        // The prefix also serves as the group id, so each worker adds its members to a group of
        // its own.
        ok = KivoUserDao::insertToGroup(&u, prefix, QStringLiteral("member"), connection) && ok;
        ok = KivoUserDao::selectOneBy(KivoUserDao::KivoId, u.kivoId, connection).publicKey == u.publicKey &&
             ok;
        // The signed-in user's id changes under the binder's feet.
        KivoUserDao::setMyId(u.kivoId);
    }
    // At least, not exactly: the other worker writes active users to the same database, so a
    // worker with 40 users may see up to 80 here.
    ok = KivoUserDao::selectBy(KivoUserDao::Status, QStringLiteral("active"), connection).size() >= users &&
         ok;
    ok = KeyValueDao::insertOrUpdate(prefix, QString::number(users), connection) && ok;
    return ok;
}

TEST_F(DaoConnectionTest, TheDatabaseThreadAndAPoolCloneWorkAtOnceEachOnItsOwnConnection)
{
    constexpr int kUsers = 40;
    Database& database = *m_database;

    // Declared before the pool future and so destroyed after it. The destructor of a future from
    // std::async waits for its task, which keeps the locals captured by reference alive for as
    // long as the task runs, even when an assertion leaves the test early.
    std::promise<QString> poolConnection;
    std::future<bool> pool = std::async(std::launch::async, [&] {
        // The clone is made inside the task because a Qt SQL connection may be used only from the
        // thread that created it. It is also released there, when the lambda returns.
        Database::OwnedConnection clone = database.clone2(QStringLiteral("Pool"), QString());
        poolConnection.set_value(clone->connectionName());
        return workOn(*clone, QStringLiteral("pool"), kUsers);
    });

    // What the database thread's job leaves behind outlives this test's frame,
    // should the test give up waiting.
    struct Outcome
    {
        std::promise<bool> done;
        QString connectionName;
    };
    const auto outcome = std::make_shared<Outcome>();
    // Taken before the job is posted, so the test holds its end of the promise whatever the moment
    // the job runs.
    std::future<bool> databaseThread = outcome->done.get_future();
    database.databaseThread()->post([outcome](QSqlDatabase connection) {
        // The name is written before set_value. A thread that sees the future ready therefore also
        // sees the name, and no lock is needed.
        outcome->connectionName = connection.connectionName();
        outcome->done.set_value(workOn(connection, QStringLiteral("db"), kUsers));
    });

    // Meanwhile the GUI thread reads the signed-in user's id.
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    // The loop goes on until both futures are ready or the time is up. The wait of one millisecond
    // on the first future paces the loop; the second is only polled. Once the first is ready its
    // wait returns at once, and the loop spins until the pool has finished too.
    while (std::chrono::steady_clock::now() < deadline &&
           (databaseThread.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready ||
            pool.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)) {
        const QString myId = KivoUserDao::myKivoId();
        // Both workers keep replacing the id while it is read here. A value is acceptable when it
        // is empty, before the first change, or has the dash that the workers' ids contain.
        EXPECT_TRUE(myId.isEmpty() || myId.contains(QLatin1Char('-'))) << myId.toStdString();
    }
    // Checked again without waiting, because the loop may have ended at the deadline. Calling
    // get() on an unfinished future would block with no limit.
    ASSERT_EQ(databaseThread.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    ASSERT_EQ(pool.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_TRUE(databaseThread.get());
    EXPECT_TRUE(pool.get());
    EXPECT_EQ(outcome->connectionName, QLatin1String(DatabaseThread::connectionName));
    // The clone carries the name given to clone2 followed by a thread part, which shows that the
    // pool did not work on the database thread's connection.
    EXPECT_TRUE(poolConnection.get_future().get().startsWith(QStringLiteral("Pool-thread-")));

    // Two workers with 40 users each leave 80 rows, so no insert was lost to the other's writes.
    EXPECT_EQ(KivoUserDao::count(db()), 2 * kUsers);
    EXPECT_EQ(KivoUserDao::getAllNotDeletedUsers(db()).size(), 2 * kUsers);
    EXPECT_EQ(KeyValueDao::select(QStringLiteral("pool"), db()), QString::number(kUsers));
    EXPECT_EQ(KeyValueDao::select(QStringLiteral("db"), db()), QString::number(kUsers));
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("BUG:")), 0);
    EXPECT_TRUE(m_handler->taken().empty());
}

TEST_F(DaoConnectionTest, NoConnectionIsNeverTheDefaultOne)
{
#ifndef QT_NO_DEBUG
    GTEST_SKIP() << "a debug build stops at the misuse";
#endif
    // The main connection is Qt's default one, which an invalid handle would reach.
    ASSERT_EQ(db().connectionName(), QLatin1String(QSqlDatabase::defaultConnection));
    EXPECT_FALSE(KivoUserDao::insert(user(QStringLiteral("A1")), QSqlDatabase()));
    EXPECT_FALSE(KeyValueDao::insertOrUpdate(QStringLiteral("k"), QStringLiteral("v"), QSqlDatabase()));
    // This insert returns the new row's id instead of a bool, so a refusal shows as 0.
    EXPECT_EQ(KivoRoleDao::insert(KivoRole(), QSqlDatabase()), 0);
    EXPECT_EQ(rows(QStringLiteral("kivo_user")), 0);
    EXPECT_EQ(rows(QStringLiteral("key_value")), 0);
    EXPECT_EQ(rows(QStringLiteral("kivo_role")), 0);
    // One message for each of the three refused calls.
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("was given no connection")), 3);
}

TEST_F(DaoConnectionTest, AConnectionOfAnotherThreadIsRefused)
{
#ifndef QT_NO_DEBUG
    GTEST_SKIP() << "a debug build stops at the misuse";
#endif
    // One row is written from the right thread first. The count of 0 that the other thread gets
    // below can then only mean a refusal, not an empty table.
    ASSERT_TRUE(KivoUserDao::insert(user(QStringLiteral("A1")), db()));
    // Copying a QSqlDatabase copies the handle, not the connection, so the lambda carries the main
    // thread's connection to the other thread.
    const QSqlDatabase mainConnection = db();
    auto other = std::async(std::launch::async, [mainConnection] {
        return std::make_pair(KivoUserDao::insert(user(QStringLiteral("B2")), mainConnection),
                              KivoUserDao::count(mainConnection));
    });
    ASSERT_EQ(other.wait_for(kWaitBound), std::future_status::ready);
    const auto [inserted, counted] = other.get();
    EXPECT_FALSE(inserted);
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(rows(QStringLiteral("kivo_user")), 1);
    // The insert and the count are each refused with a message of their own.
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("of another thread")), 2);
}

TEST_F(DaoConnectionTest, AFailingStatementIsReportedAsAFailure)
{
    // Each case drops a table inside a transaction that is rolled back afterwards.
    const struct
    {
        const char* table;
        const char* operation;
        // Returns true when the function reported its failure. The sign differs between functions:
        // false for most writes, 0 for a count or a new id, and -1 where 0 could also mean that no
        // row was changed.
        std::function<bool(QSqlDatabase)> failed;
    } cases[] = {
        {"kivo_user", "KivoUserDao::insert",
         [](QSqlDatabase db) { return !KivoUserDao::insert(DaoTest::user(QStringLiteral("A1")), db); }},
        {"kivo_user", "KivoUserDao::count", [](QSqlDatabase db) { return KivoUserDao::count(db) == 0; }},
        {"kivo_user", "KivoUserDao::setAllOtherActiveUserStatusAsDeleted",
         [](QSqlDatabase db) {
             return KivoUserDao::setAllOtherActiveUserStatusAsDeleted({QStringLiteral("a")}, QString(), db) ==
                    -1;
         }},
        // The user row is written, its key row is not: the write failed.
        {"sip_contact", "KivoUserDao::insert",
         [](QSqlDatabase db) { return !KivoUserDao::insert(DaoTest::user(QStringLiteral("A1")), db); }},
        {"sip_contact", "KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact",
         [](QSqlDatabase db) {
             return !KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(
                 DaoTest::user(QStringLiteral("A1")), db);
         }},
        {"sip_contact", "SipContactDao::updatePublicKey",
         [](QSqlDatabase db) {
             return !SipContactDao::updatePublicKey(QStringLiteral("A1"), QStringLiteral("k"), db);
         }},
        {"user_group", "KivoUserDao::delete_",
         [](QSqlDatabase db) { return !KivoUserDao::delete_(QStringLiteral("A1"), db); }},
        {"user_group", "KivoUserDao::insertToGroups",
         [](QSqlDatabase db) {
             // A named user is needed because the function takes a pointer to it.
             KivoUser u = DaoTest::user(QStringLiteral("A1"));
             return !KivoUserDao::insertToGroups(&u, {{QStringLiteral("G1"), QString()}}, db);
         }},
        {"kivo_group", "KivoGroupDao::setAllGroupsDeleted",
         [](QSqlDatabase db) { return !KivoGroupDao::setAllGroupsDeleted(db); }},
        {"kivo_group", "KivoGroupDao::insertOrUpdate",
         [](QSqlDatabase db) {
             return !KivoGroupDao::insertOrUpdate(DaoTest::group(QStringLiteral("G1")), db);
         }},
        {"group_kivostor", "KivoGroupDao::delete_",
         [](QSqlDatabase db) { return !KivoGroupDao::delete_(QStringLiteral("G1"), db); }},
        {"kivo_role", "KivoRoleDao::insert",
         [](QSqlDatabase db) { return KivoRoleDao::insert(KivoRole(), db) == 0; }},
        {"kivo_role", "KivoRoleDao::update",
         [](QSqlDatabase db) { return !KivoRoleDao::update(KivoRole(), db); }},
        {"sip_server_info", "SipServerDao::insertOrUpdate",
         [](QSqlDatabase db) { return !SipServerDao::insertOrUpdate(SipServerInfo(), db); }},
        {"key_value", "KeyValueDao::insertOrUpdate",
         [](QSqlDatabase db) {
             return !KeyValueDao::insertOrUpdate(QStringLiteral("k"), QStringLiteral("v"), db);
         }},
        {"key_value", "KeyValueDao::update",
         [](QSqlDatabase db) { return !KeyValueDao::update(QStringLiteral("k"), QStringLiteral("v"), db); }},
    };
    // A new case needs a table whose absence makes the function fail, and a lambda that recognises
    // that function's failure value.
    for (const auto& c : cases) {
        const std::string name = std::string(c.operation) + " without " + c.table;
        // Without this, "no such table" messages from an earlier case would satisfy the check of
        // this one.
        LogCapture::instance().clear();
        // SQLite can undo a DROP TABLE like any other change, so a savepoint lets all cases share
        // one database copy.
        sql(QStringLiteral("SAVEPOINT dropped"));
        sql(QStringLiteral("DROP TABLE ") + QLatin1String(c.table));
        // Counted after the drop, so any growth comes from the call being tested.
        const size_t reportsBefore = m_handler->taken().size();
        EXPECT_TRUE(c.failed(db())) << name;
        EXPECT_GT(m_handler->taken().size(), reportsBefore) << name << ": the schema error was handed on";
        EXPECT_GT(countLines(QsLogging::ErrorLevel, QStringLiteral("no such table")), 0) << name;
        // ROLLBACK TO brings the table back and undoes rows written before the failure, such as
        // the user row in the sip_contact cases. It leaves the savepoint open, so the RELEASE
        // after it is needed to end the transaction before the next case.
        sql(QStringLiteral("ROLLBACK TO dropped"));
        sql(QStringLiteral("RELEASE dropped"));
        ASSERT_EQ(rows(QLatin1String(c.table)), 0) << name;
    }
    for (const auto& report : m_handler->taken())
        EXPECT_EQ(report.first, DatabaseCorruptionHandler::SchemaError);
}

// SQLite compiles a statement again whenever a value its plan looked at is
// bound anew, and a bound LIMIT is one: a kept paged statement would be
// compiled on every run.
TEST_F(DaoConnectionTest, AKeptPagedStatementRunsAgainWithoutBeingCompiledAgain)
{
    // Only :id is left to bind, so the page limits are part of the text, and every run uses
    // exactly the same text.
    const QString text = QStringLiteral("SELECT id FROM conversation WHERE id > :id ORDER BY id") +
                         DaoUtil::pagingClause(5, 2);
    // Starts at a value the final check rejects, so the test cannot pass without having read the
    // counter.
    int recompiled = -1;
    // A new query object and another bound value on each round, as callers would do it; the
    // statement kept from the first round has to serve the later ones.
    for (const int id : {0, 1, 2}) {
        DebugSqlQuery query(db());
        ASSERT_TRUE(query.prepare(text));
        query.bindValue(QStringLiteral(":id"), id);
        ASSERT_TRUE(query.exec());
        // For SQLite, Qt's result handle is a QVariant holding the sqlite3_stmt pointer. That is
        // why constData() is read below as a pointer to that pointer.
        const QVariant handle = query.result()->handle();
        ASSERT_TRUE(handle.isValid());
        // The last argument, 0, leaves the counter as it is instead of resetting it. On a kept
        // statement it adds up over the runs, so the value after the third round covers all three.
        recompiled = sqlite3_stmt_status(*static_cast<sqlite3_stmt* const*>(handle.constData()),
                                         SQLITE_STMTSTATUS_REPREPARE, 0);
    }
    EXPECT_EQ(recompiled, 0);
}

} // namespace
