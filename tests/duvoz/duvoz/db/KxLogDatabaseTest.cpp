/*
 * Runs LogDatabase and the record classes that write its four tables: sip_log, web_log, cn_log and
 * push_notification_log. The usual order is to open the file, let applySchema bring it to version
 * 8, which also writes out queued records, and only then insert, age or clear rows. The LogDbTest
 * base supplies an opened logDb and a clock the tests can move; results are read from the tables,
 * the captured log and the files on disk. The default instance, the retention period and the four
 * switches are static, so they are not tied to one LogDatabase object.
 */
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxTableWrites.h"

#include "duvoz/duvoz/log/cn/KxChangeNotificationLogRecordDao.h"
#include "duvoz/duvoz/log/push/KxPushNotificationLogRecordDao.h"
#include "duvoz/duvoz/log/sip/KxSipLogRecordDao.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include "../log/LogDbTest.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <QFileInfo>

#include <chrono>
#include <future>
#include <thread>

#include <sys/stat.h>

using namespace kivo::test;

namespace {

using kx::LogDatabase;

mode_t permissions(const std::string& path)
{
    struct stat info {};
    // 0 for a file that cannot be examined, so a missing file never passes for 0600.
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// A complete request: the empty line ends the headers and there is no body. Callers pass sizeof
// minus 1 to leave out the closing zero.
const char sipRequest[] = "MESSAGE sip:5678@kivo.example SIP/2.0\r\n"
                          "Call-ID: aged-1\r\n"
                          "From: <sip:1234@kivo.example>;tag=1\r\n"
                          "To: <sip:5678@kivo.example>\r\n"
                          "CSeq: 1 MESSAGE\r\n"
                          "Content-Length: 0\r\n\r\n";

class KxLogDatabaseTest : public LogDbTest
{
protected:
    // One row in each of the four logs, stamped with the clock's time.
    void writeOneRowEach()
    {
        kx::SipLogRecordDao::parseAndSave(sipRequest, sizeof sipRequest - 1, kx::SipLogRecord::Sent, true, nullptr, db());
        kx::WebLogRecordDao::insertRequest(0, kx::WebLogRecord::Post, "https://kivo.example/services/x", "{}", db());
        KxBaseDao<kx::ChangeNotificationLogRecord>::insert(
            kx::ChangeNotificationLogRecordDao::makeRecord("settings", kx::Json::object()), db());
        // This call takes no connection. It writes through the default instance and queues the
        // record when that is not open, so a direct row count needs an open logDb.
        kx::PushNotificationLogRecordDao::insertToDatabaseOrQueue("{}", "push-1");
    }
    std::vector<int> rowCounts()
    {
        // The order is sip, web, cn, push; the expected lists in the ageing tests follow it.
        return {count("sip_log"), count("web_log"), count("cn_log"), count("push_notification_log")};
    }
};

TEST_F(KxLogDatabaseTest, NewFileIsPrivateWithFullAutoVacuumAndReachesVersion8)
{
    ASSERT_TRUE(applySchema());
    EXPECT_EQ(single("PRAGMA user_version"), "8");
    // 1 is FULL. SQLite takes this setting only before the first table exists or through a VACUUM,
    // so it has to be made when the file is created, ahead of script 1.
    EXPECT_EQ(single("PRAGMA auto_vacuum"), "1");
    EXPECT_EQ(single("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(permissions(path()), 0600u);
    EXPECT_TRUE(logDb->movedAsidePath().empty());
    EXPECT_NE(fileBytes(path()).substr(0, 15), "SQLite format 3");
}

TEST_F(KxLogDatabaseTest, ExistingFileWithoutAutoVacuumOpensAsItIs)
{
    logDb->close();
    // All four files go: a "-wal" or ".ini" left from the fixture's database would be applied to
    // the new file of the same name. Removing a name that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm", ".ini"})
        std::filesystem::remove(path() + suffix);
    makeCipherFile(path(), rawKeyPragma(hexKey));

    ASSERT_TRUE(logDb->open(path().c_str(), hexKey.c_str(), nullptr, false));
    EXPECT_TRUE(logDb->movedAsidePath().empty());
    // Still 0, as changing it would mean rebuilding the whole file with VACUUM.
    EXPECT_EQ(single("PRAGMA auto_vacuum"), "0");
    EXPECT_EQ(count("t"), 3);
}

TEST_F(KxLogDatabaseTest, QueuedRecordsAreWrittenOnceTheSchemaIsReadyAlsoWithoutScriptsToRun)
{
    // Queued although the database is open: there is no web_log table before the scripts have run.
    kx::WebLogRecordDao::insertRequestToQueue(7, 2, kx::WebLogRecord::Get, "https://kivo.example/a", "");
    logDb->close(); // a push record made while log.db is closed waits in the queue
    kx::PushNotificationLogRecordDao::insertToDatabaseOrQueue("body", "call-1");
    ASSERT_TRUE(logDb->open(path().c_str(), hexKey.c_str(), nullptr, false));

    // Both kinds of queue are written here, after the last script, when their tables exist.
    ASSERT_TRUE(applySchema());
    EXPECT_EQ(count("web_log"), 1);
    EXPECT_EQ(count("push_notification_log"), 1);
    EXPECT_TRUE(kx::WebLogRecordDao::queuedRecords().empty());

    // At version 8 no script runs, and the queue is still flushed.
    LogCapture::instance().clear();
    kx::WebLogRecordDao::insertRequestToQueue(8, 2, kx::WebLogRecord::Get, "https://kivo.example/b", "");
    ASSERT_TRUE(applySchema());
    EXPECT_EQ(countLines(QStringLiteral("Updating database to version")), 0);
    // One row from the first flush and one from this, so the first record was not written again.
    EXPECT_EQ(count("web_log"), 2);
}

TEST_F(KxLogDatabaseTest, FileAtVersion5GetsScripts6To8OnlyAndKeepsItsRows)
{
    // Stops after script 5, which gives a file as an older schema would have left it.
    ASSERT_TRUE(applySchema(5));
    ASSERT_EQ(single("PRAGMA user_version"), "5");
    kx::WebLogRecordDao::insertRequest(3, kx::WebLogRecord::Post, "https://kivo.example/old", "{}", db());
    // Scripts 1 to 5 logged their lines just now; cleared, only the second run is counted.
    LogCapture::instance().clear();

    ASSERT_TRUE(applySchema());
    for (int version = 1; version <= 8; ++version)
        EXPECT_EQ(countLines(QStringLiteral("Updating database to version %1").arg(version)), version > 5 ? 1 : 0)
            << version;
    EXPECT_EQ(single("PRAGMA user_version"), "8");
    // module and url in one text, so a single query shows that the old row kept both values.
    EXPECT_EQ(single("SELECT module || ' ' || url FROM web_log"), "3 https://kivo.example/old");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master WHERE name = 'web_log_duration_idx'"), "1");
}

// Refuses every write of user_version on the connection while installed, as
// a stop right after a script's own statements would leave it unwritten.
int refuseVersionWrite(void*, int action, const char* pragma, const char* value, const char*, const char*)
{
    const bool write = action == SQLITE_PRAGMA && value && sqlite3_stricmp(pragma, "user_version") == 0;
    return write ? SQLITE_DENY : SQLITE_OK;
}

// Script 4 only adds a column, which cannot be done twice: had it stayed
// applied without its version, every later update, and with it every login,
// would fail on the duplicate column.
TEST_F(KxLogDatabaseTest, ScriptWhoseVersionCannotBeWrittenIsNotAppliedAndRunsAgainLater)
{
    ASSERT_TRUE(applySchema(3));
    // Installed after version 3 is reached, so the only version write it meets is that of script
    // 4.
    KxTableWrites::setAuthorizer(db().getHandle(), refuseVersionWrite, nullptr);
    EXPECT_FALSE(applySchema(4));
    // Taken off again, or the later update could not write any version either.
    KxTableWrites::setAuthorizer(db().getHandle(), nullptr, nullptr);
    EXPECT_EQ(single("PRAGMA user_version"), "3");
    // The column and the index went away with the failed version write, so the script and its
    // version share one transaction.
    EXPECT_EQ(single("SELECT count(*) FROM pragma_table_info('web_log') WHERE name = 'module'"), "0");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master WHERE name = 'web_log_module_idx'"), "0");

    ASSERT_TRUE(applySchema());
    EXPECT_EQ(single("PRAGMA user_version"), "8");
    EXPECT_EQ(single("SELECT count(*) FROM pragma_table_info('web_log') WHERE name = 'module'"), "1");
}

TEST_F(KxLogDatabaseTest, FileTheKeyCannotReadIsMovedAsideWithItsCompanionsAndReplaced)
{
    logDb->close();
    for (const char* suffix : {"", "-wal", "-shm", ".ini"})
        std::filesystem::remove(path() + suffix);
    {
        // Another user's log.db whose rows still sit in its write-ahead log.
        SQLite::Database other(path("other.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec(rawKeyPragma(otherHexKey));
        other.exec("PRAGMA journal_mode = WAL");
        // Without automatic checkpoints the rows stay in "other.db-wal" and do not reach the main
        // file.
        other.exec("PRAGMA wal_autocheckpoint = 0");
        other.exec("CREATE TABLE t (x)");
        other.exec("INSERT INTO t VALUES (1), (2), (3)");
        // Copied while the connection is open, because closing the last one would move the rows
        // into the main file and delete the "-wal".
        std::filesystem::copy_file(path("other.db"), path());
        std::filesystem::copy_file(path("other.db-wal"), path() + "-wal");
    }

    // Read-only: just fails, nothing moves.
    LogDatabase viewer;
    EXPECT_FALSE(viewer.open(path().c_str(), hexKey.c_str(), nullptr, true));
    EXPECT_TRUE(viewer.movedAsidePath().empty());
    EXPECT_EQ(countLines(QStringLiteral("moving it aside")), 0);

    ASSERT_TRUE(logDb->open(path().c_str(), hexKey.c_str(), nullptr, false));
    const std::string aside = logDb->movedAsidePath();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(countLines(QStringLiteral("Failed to open logdb, moving it aside to ")), 1);
    // The replacement gets the same private permissions as any new log file.
    EXPECT_EQ(permissions(path()), 0600u);

    // The new file is empty and keyed with this key; the old one is whole under its own.
    ASSERT_TRUE(applySchema());
    EXPECT_EQ(count("sip_log"), 0);
    // The three rows were only in the write-ahead log. They can be read here only if it moved
    // along under the matching name, since SQLite looks for it at the database's name plus "-wal".
    SQLite::Database old(aside, SQLite::OPEN_READONLY);
    old.exec(rawKeyPragma(otherHexKey));
    KxStatement rows(old, "SELECT count(*) FROM t");
    ASSERT_TRUE(rows.executeStep());
    EXPECT_EQ(rows.getColumn(0).getInt(), 3);
}

TEST_F(KxLogDatabaseTest, OpenFailuresThatAreNotAWrongKeyKeepEverything)
{
    // Closes the fixture's database, so the counts below come from the two failing instances
    // alone.
    logDb.reset();
    LogCapture::instance().clear();

    // A folder that does not exist: nothing to move, no message about it.
    LogDatabase missing;
    EXPECT_FALSE(missing.open(path("no-such-folder/log.db").c_str(), hexKey.c_str(), nullptr, false));
    EXPECT_EQ(countLines(QStringLiteral("Failed to open logdb")), 0);

    // Something SQLite cannot open at all is not "another key's file".
    std::filesystem::create_directory(path("busy.db"));
    LogDatabase folder;
    // SQLite cannot open a folder, which is a different error from a file whose content does not
    // fit the key. Only the latter may lead to a move.
    EXPECT_FALSE(folder.open(path("busy.db").c_str(), hexKey.c_str(), nullptr, false));
    EXPECT_TRUE(folder.movedAsidePath().empty());
    EXPECT_TRUE(std::filesystem::is_directory(path("busy.db")));
    EXPECT_EQ(countLines(QStringLiteral("moving it aside")), 0);
}

TEST_F(KxLogDatabaseTest, AgeingDeletesOldRowsOfAllFourLogs)
{
    ASSERT_TRUE(applySchema());
    const std::time_t start = clock.now();
    writeOneRowEach();
    clock.advance(10 * 3600);
    writeOneRowEach();
    ASSERT_EQ(rowCounts(), std::vector<int>({2, 2, 2, 2}));

    // The first rows are stamped at start, the second ones 10 hours later. A limit of start plus 5
    // hours lies between them, so one row in each table goes.
    EXPECT_TRUE(logDb->deleteRowsOlderThen(start + 5 * 3600));
    EXPECT_EQ(rowCounts(), std::vector<int>({1, 1, 1, 1}));
    // The log gives the age and not the limit: now is start plus 10 hours, less the limit at 5
    // hours, gives 5 hours.
    EXPECT_EQ(countLines(QStringLiteral("Starting transaction to delete rows older then 5 hours")), 1);
    EXPECT_EQ(countLines(QStringLiteral("Deleted 1 rows from push_notification_log table")), 1);

    // A limit one minute ahead of the clock is later than every row, so all tables end up empty.
    EXPECT_TRUE(logDb->deleteRowsOlderThen(clock.now() + 60));
    EXPECT_EQ(rowCounts(), std::vector<int>({0, 0, 0, 0}));
}

TEST_F(KxLogDatabaseTest, RetentionPeriodDecidesWhatAgesOut)
{
    ASSERT_TRUE(applySchema());
    writeOneRowEach();
    clock.advance(2 * 3600);
    writeOneRowEach();

    // With a period of 0 everything would count as too old. It is refused with a message and
    // false, and no row is touched.
    LogDatabase::setRetentionPeriod(0);
    EXPECT_FALSE(logDb->deleteRowsOlderThenRetentionPeriod());
    EXPECT_EQ(countLines(QStringLiteral("m_retentionPeriod is invalid: 0")), 1);
    EXPECT_EQ(rowCounts(), std::vector<int>({2, 2, 2, 2}));

    // The period is in hours: the first rows are 2 hours old and go, the second ones were written
    // just now and stay.
    LogDatabase::setRetentionPeriod(1);
    EXPECT_TRUE(logDb->deleteRowsOlderThenRetentionPeriod());
    EXPECT_EQ(rowCounts(), std::vector<int>({1, 1, 1, 1}));
}

TEST_F(KxLogDatabaseTest, ClearingVacuumsOnlyWhenItDeletedSomething)
{
    ASSERT_TRUE(applySchema());
    // Nothing to delete is success, not failure, and the costly vacuum is skipped.
    EXPECT_TRUE(logDb->deleteAllRows());
    EXPECT_EQ(countLines(QStringLiteral("Deleting ")), 0);
    EXPECT_EQ(countLines(QStringLiteral("Vacuuming log.db")), 0);

    writeOneRowEach();
    EXPECT_TRUE(logDb->deleteAllRows());
    EXPECT_EQ(rowCounts(), std::vector<int>({0, 0, 0, 0}));
    EXPECT_EQ(countLines(QStringLiteral("Deleting 1 rows of web_log table")), 1);
    EXPECT_EQ(countLines(QStringLiteral("Vacuuming done")), 1);
}

TEST_F(KxLogDatabaseTest, SwitchesFollowTheirSettersAlsoWhenTheLineIsSuppressed)
{
    // Level 7 suppresses the line and level 1 lets it through. The switches must change in both
    // cases, so setting them must not depend on whether the message is written.
    kxlog::Logger::instance().setLevel(7);
    LogDatabase::setAllLogsEnabled(true, "Tester Mode is enabled");
    kxlog::Logger::instance().setLevel(1);
    EXPECT_TRUE(LogDatabase::isSipEnabled());
    EXPECT_TRUE(LogDatabase::isWebEnabled());
    EXPECT_TRUE(LogDatabase::isChangeNotificationEnabled());
    EXPECT_TRUE(LogDatabase::isPushNotificationEnabled());
    EXPECT_EQ(countLines(QStringLiteral("Enabling log.db")), 0);

    LogDatabase::setAllLogsEnabled(false, "because deleting database");
    EXPECT_EQ(countLines(QStringLiteral("Disabling log.db, reason: because deleting database")), 1);
    // One switch can be turned on again by itself after all were turned off.
    LogDatabase::setChangeNotificationEnabled(true);
    EXPECT_TRUE(LogDatabase::isChangeNotificationEnabled());
    EXPECT_FALSE(LogDatabase::isSipEnabled());
}

TEST_F(KxLogDatabaseTest, WithoutAnOpenDefaultInstanceWritersGetAStandByThatFails)
{
    logDb.reset();
    EXPECT_EQ(LogDatabase::instance(), nullptr);
    EXPECT_FALSE(LogDatabase::isDefaultInstanceOpen());

    const KxDatabase::Connection first = LogDatabase::database();
    const KxDatabase::Connection second = LogDatabase::database();
    ASSERT_TRUE(first);
    // One line for two calls: unlike KxDatabase::database(), the stand-by is reported only when it
    // first comes into use.
    EXPECT_EQ(countLines(QStringLiteral("No open LogDatabase::s_defaultInstance")), 1);
    // A writer on the stand-by gets row id 0 and no exception, so logging cannot stop the work
    // that is being logged.
    EXPECT_EQ(kx::WebLogRecordDao::insertRequest(0, kx::WebLogRecord::Get, "u", "r", *second), 0);
    EXPECT_FALSE(LogDatabase::isDefaultInstanceOpen());

    // The next instance becomes the default, and the stand-by is reported again after it.
    LogDatabase next;
    // Being constructed is enough to become the default; isDefaultInstanceOpen turns true only
    // after open.
    EXPECT_EQ(LogDatabase::instance(), &next);
    ASSERT_TRUE(next.open(path().c_str(), hexKey.c_str(), nullptr, false));
    EXPECT_TRUE(LogDatabase::isDefaultInstanceOpen());
    // first is still held, so its address cannot be reused and the comparison is sound.
    EXPECT_NE(LogDatabase::database(), first);
}

TEST_F(KxLogDatabaseTest, OnlyTheFirstInstanceIsTheDefault)
{
    LogDatabase second;
    EXPECT_EQ(LogDatabase::instance(), logDb.get());
    // The default is not passed on: second is still alive, yet instance() gives null once the
    // first is gone.
    logDb.reset();
    EXPECT_EQ(LogDatabase::instance(), nullptr);
}

TEST(KxLogDatabasePath, IsLogDbInTheMainDatabasesFolder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/.local/share/KivoSOFT/kivoDesktop/1001/kivo.db", "/home/u/.local/share/KivoSOFT/kivoDesktop/1001/log.db"},
        {"/kivo.db", "/log.db"},
        {"kivo.db", "log.db"}, // a bare name: beside it, not in the root folder
        {"data/kivo.db", "data/log.db"},
    };
    for (const auto& [main, expected] : cases)
        EXPECT_EQ(LogDatabase::defaultPath(main), expected) << main;
}

// A record written on another thread (the SIP stack's) goes through that
// thread's own connection: it waits for the GUI thread's transaction instead of
// joining it, survives that transaction's rollback, and reads its own row id.
TEST_F(KxLogDatabaseTest, AnotherThreadsRecordStaysOutOfThisThreadsTransaction)
{
    ASSERT_TRUE(applySchema());
    // IMMEDIATE takes the write lock at once, so the other thread meets it however early it
    // starts.
    db().exec("BEGIN IMMEDIATE TRANSACTION");
    kx::WebLogRecordDao::insertRequest(0, kx::WebLogRecord::Get, "https://kivo.example/rolled-back", "", db());

    // Waiting for this signal makes sure that the 200 ms below measure the writer's wait and not
    // the start of its thread.
    std::promise<bool> started;
    auto writer = std::async(std::launch::async, [&started] {
        started.set_value(true);
        kx::SipLogRecord record;
        kx::SipLogRecordDao::parse(&record, sipRequest, sizeof sipRequest - 1, kx::SipLogRecord::Sent, true, nullptr);
        // Called on the writer's thread, so database() returns that thread's connection. With db()
        // the record would join the open transaction and be lost in its rollback.
        return kx::SipLogRecordDao::save(record, true, *LogDatabase::database());
    });
    started.get_future().wait();
    // Still waiting for this thread's transaction.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Frees the write lock, and the writer's save goes on from its busy wait.
    db().exec("ROLLBACK TRANSACTION");

    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(writer.get());
    // The row of this thread is rolled back, while the record from the other thread stays.
    EXPECT_EQ(count("web_log"), 0);
    EXPECT_EQ(count("sip_log"), 1);
}

} // namespace
