/*
 * Runs KxDatabase on real SQLCipher files in a temporary home: opening with good and bad keys,
 * migrating an older format, running schema scripts, giving threads their connections and
 * exporting a plain copy. A test usually prepares a file, acts through KxDatabase, and then judges
 * by a query, the captured log lines or the raw bytes on disk. The captured log and the default
 * instance are shared by the whole process, so the fixture clears the first before each test and
 * deletes the second after it. Files are often read back through a bare SQLite::Database, so that
 * KxDatabase does not vouch for itself.
 */
#include "duvoz/duvoz/db/KxDatabase.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/IniFile.h"
#include "qslog/QsLog.h"

#include "CipherFiles.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "VerboseLogs.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>

#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace kivo::test;

namespace {

// The format version lives outside the database, in the ".ini" beside it, under [SQLCipher].
std::string iniMajorVersion(const std::string& databasePath)
{
    return IniFile::GetValue("majorVersion", "SQLCipher", databasePath + ".ini");
}

// Matches a part of the line, so a prefix such as "Migrating database" counts every migration
// whatever its versions. Lines add up until the capture is cleared, which lets a test prove that
// something happened once or not at all.
int countLines(const QString& text)
{
    int count = 0;
    for (const CapturedLine& line : LogCapture::instance().lines())
        count += line.text.contains(text) ? 1 : 0;
    return count;
}

class KxDatabaseTest : public TempHomeTest
{
protected:
    void SetUp() override { LogCapture::instance().clear(); }
    // A default instance left open would be handed to the next test by KxDatabase::database().
    void TearDown() override { KxDatabase::deleteDefaultInstance(); }

    std::string path(const char* name = "kivo.db") const { return home.filePath(QString::fromLatin1(name)).toStdString(); }
    // Gives the first column of the first row as text. "<no row>" keeps an empty result apart from
    // an empty string, and an SQL error leaves as SQLite::Exception, which the stand-by test
    // relies on.
    static std::string single(SQLite::Database& db, const std::string& sql)
    {
        KxStatement query(db, sql);
        return query.executeStep() ? query.getColumn(0).getString() : std::string("<no row>");
    }

private:
    VerboseLogs m_logs;
};

TEST_F(KxDatabaseTest, NewFileWithKeyIsRecordedAsCurrentFormatAndKeyed)
{
    KxDatabase db;
    // The last argument is the read-only switch; false lets open create the file.
    ASSERT_TRUE(db.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));

    EXPECT_EQ(fileBytes(path() + ".ini"), "[SQLCipher]\nmajorVersion=4\n");
    EXPECT_EQ(single(*db.database2(), "PRAGMA journal_mode"), "wal");
    // SQLite reports synchronous as a number, and 1 is NORMAL.
    EXPECT_EQ(single(*db.database2(), "PRAGMA synchronous"), "1");
    EXPECT_EQ(countLines(QStringLiteral("Executing default: PRAGMA journal_mode = WAL")), 1);
    EXPECT_EQ(countLines(QStringLiteral("Executing default: PRAGMA synchronous = NORMAL")), 1);
    // A file made just now has no version record either, yet it must not be taken for an old
    // format.
    EXPECT_EQ(countLines(QStringLiteral("Migrating database")), 0);
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Opened database for cross platform library")));
    db.database2()->exec("CREATE TABLE t (x)");
    db.close();
    EXPECT_FALSE(db.isOpen());

    // Encrypted on disk, and the key never reached the log.
    EXPECT_NE(fileBytes(path()).substr(0, 15), "SQLite format 3");
    EXPECT_FALSE(LogCapture::instance().contains(QString::fromStdString(hexKey)));
}

TEST_F(KxDatabaseTest, OlderFormatWithoutVersionRecordIsMigratedOnce)
{
    // The 3 is the SQLCipher format; the row count is left at its default, which is three rows.
    makeCipherFile(path(), rawKeyPragma(hexKey), 3);
    {
        KxDatabase db;
        ASSERT_TRUE(db.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
        EXPECT_EQ(single(*db.database2(), "SELECT count(*) FROM t"), "3");
    }
    EXPECT_EQ(countLines(QStringLiteral("Migrating database from SQLCipher 3 to 4")), 1);
    EXPECT_EQ(iniMajorVersion(path()), "4");

    KxDatabase again;
    ASSERT_TRUE(again.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
    // The capture was not cleared in between, so one line in total means the second open migrated
    // nothing.
    EXPECT_EQ(countLines(QStringLiteral("Migrating database")), 1);
    // Now in SQLCipher 4's own format.
    SQLite::Database plain(path(), SQLite::OPEN_READONLY);
    // This connection gets the key and no compatibility setting, so it can read the file only if
    // the pages themselves were converted.
    plain.exec(rawKeyPragma(hexKey));
    EXPECT_EQ(single(plain, "SELECT count(*) FROM t"), "3");
}

TEST_F(KxDatabaseTest, ReadOnlyOpenOfOlderFormatReadsItWithoutChangingAnything)
{
    makeCipherFile(path(), rawKeyPragma(hexKey), 3);
    const std::string before = fileBytes(path());
    KxDatabase db;
    ASSERT_TRUE(db.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, true));
    EXPECT_EQ(single(*db.database2(), "SELECT count(*) FROM t"), "3");
    EXPECT_EQ(countLines(QStringLiteral("Executing default: PRAGMA read_uncommitted = 1")), 1);
    // Switching to WAL writes to the file header, so a read-only open must not even try it.
    EXPECT_EQ(countLines(QStringLiteral("Executing default: PRAGMA journal_mode")), 0);
    db.close();
    // Compared after close, so a write made while closing would show as well.
    EXPECT_EQ(fileBytes(path()), before);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path() + ".ini")));
    EXPECT_EQ(countLines(QStringLiteral("Migrating database")), 0);

    // A read-only open must fail on a missing file instead of leaving an empty one behind.
    KxDatabase missing;
    EXPECT_FALSE(missing.open(path("missing.db").c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, true));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("missing.db"))));
}

// A keyed page read again after it left the page cache is decrypted and
// authenticated again: kxlib's connections keep 16 MiB instead of SQLite's 2 MB,
// read-write or read-only, on any thread, and on the log database.
TEST_F(KxDatabaseTest, EveryConnectionHasTheLargerPageCache)
{
    // A negative cache_size is in KiB and not in pages: 16384 KiB are 16 MiB.
    const std::string cacheKiB = "-16384";
    ASSERT_TRUE(
        KxDatabase::openDefaultInstance(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, "", false));
    EXPECT_EQ(single(*KxDatabase::database(), "PRAGMA cache_size"), cacheKiB);
    std::string onOtherThread;
    // cache_size belongs to one connection and is not stored in the file, so the connection made
    // for a second thread needs it set again. The value is carried out and compared after the
    // join, when nothing else touches the string.
    std::thread([&onOtherThread] {
        onOtherThread = single(*KxDatabase::database(), "PRAGMA cache_size");
    }).join();
    EXPECT_EQ(onOtherThread, cacheKiB);

    KxDatabase readOnly;
    ASSERT_TRUE(readOnly.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, true));
    EXPECT_EQ(single(*readOnly.database2(), "PRAGMA cache_size"), cacheKiB);

    kx::LogDatabase log;
    ASSERT_TRUE(log.open(path("log.db").c_str(), hexKey.c_str(), nullptr, false));
    EXPECT_EQ(single(*log.databaseConnection(), "PRAGMA cache_size"), cacheKiB);
}

TEST_F(KxDatabaseTest, UnreadableVersionRecordCountsAsVersion3)
{
    makeCipherFile(path(), rawKeyPragma(hexKey), 3);
    // "four" is no number. Falling back to 3 leads to the migration, which then writes a proper
    // record; taking it for 4 would make this file unreadable.
    writeText(path() + ".ini", "[SQLCipher]\nmajorVersion=four\n");
    KxDatabase db;
    ASSERT_TRUE(db.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
    EXPECT_EQ(iniMajorVersion(path()), "4");
}

// There is no version record here, so a wrong key can look like an older format at first. Neither
// a migration attempt nor the failed open may change a byte of the user's file, and database2
// gives null instead of a connection without a working key.
TEST_F(KxDatabaseTest, WrongKeyFailsAndLeavesTheInstanceClosed)
{
    makeCipherFile(path(), rawKeyPragma(hexKey));
    const std::string before = fileBytes(path());
    KxDatabase db;
    EXPECT_FALSE(db.open(path().c_str(), otherHexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.database2(), nullptr);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Cannot open KxDatabase:")));
    EXPECT_EQ(fileBytes(path()), before);
}

TEST_F(KxDatabaseTest, KeysAreNeverPastedIntoSqlUnchecked)
{
    // A passphrase with quotes and SQL in it is just a passphrase.
    const std::string passphrase = "it's \"a\" key'; DROP TABLE t; --";
    KxDatabase db;
    ASSERT_TRUE(db.open(path().c_str(), passphrase.c_str(), KxDatabase::PassphraseKey, nullptr, false));
    db.database2()->exec("CREATE TABLE t (x)");
    db.close();
    SQLite::Database check(path(), SQLite::OPEN_READONLY);
    // Keyed separately with the same whole passphrase. Had the quote ended the key early inside
    // open, the file would carry another key and this query would throw.
    check.exec(passphrasePragma(passphrase));
    EXPECT_EQ(single(check, "SELECT count(*) FROM sqlite_master"), "1");

    // A raw key must be 64 or 96 hexadecimal digits; anything else is refused before any file is made.
    for (const std::string& bad : {std::string("zz"), hexKey.substr(1) + "'", hexKey + "0", std::string()}) {
        // The cases are no hex digits at all, the right length with a quote as the last character,
        // one digit too many, and an empty key.
        std::string pragma;
        EXPECT_FALSE(KxDatabase::keyPragma(bad, KxDatabase::RawHexKey, &pragma)) << bad;
    }
    KxDatabase refused;
    EXPECT_FALSE(refused.open(path("other.db").c_str(), "\"x'00'\"; --", KxDatabase::RawHexKey, nullptr, false));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("other.db"))));
}

TEST_F(KxDatabaseTest, StandByConnectionWithoutDefaultInstance)
{
    // Deleting is allowed when there is no default instance, and makes the start of this test
    // independent of others.
    KxDatabase::deleteDefaultInstance();
    EXPECT_FALSE(KxDatabase::isDefaultInstanceOpen());
    EXPECT_EQ(KxDatabase::defaultInstance(), nullptr);
    // Asking for the instance itself is reported as fatal but still returns null; the process goes
    // on.
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::FatalLevel,
                                                QStringLiteral("Assertion failed: s_defaultInstance != nullptr")));

    const KxDatabase::Connection first = KxDatabase::database();
    const KxDatabase::Connection second = KxDatabase::database();
    ASSERT_NE(first, nullptr);
    // One line for each call to database(), two here, even though the caller gets a connection.
    EXPECT_EQ(countLines(QStringLiteral("Using crash prevention database")), 2);
    EXPECT_TRUE(KxDatabase::isDefaultInstanceCrashPrevention());
    EXPECT_EQ(single(*first, "SELECT 1"), "1");
    // The stand-by answers a plain SELECT, but it refuses writes and has no tables, so callers get
    // an exception they can handle instead of a null pointer.
    EXPECT_THROW(first->exec("CREATE TABLE x (y)"), SQLite::Exception);
    EXPECT_THROW(single(*second, "SELECT * FROM kivo_user"), SQLite::Exception);

    ASSERT_TRUE(KxDatabase::openDefaultInstance(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, "", false));
    EXPECT_FALSE(KxDatabase::isDefaultInstanceCrashPrevention());
    // On the thread that opened the default instance, database() returns the instance's own
    // connection and not a further one.
    EXPECT_EQ(KxDatabase::database().get(), KxDatabase::defaultInstance()->database2());
}

TEST_F(KxDatabaseTest, UpdateRunsTheScriptsAboveTheUserVersion)
{
    KxDatabase db;
    ASSERT_TRUE(db.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
    // Scripts count from 1: the name at index 0 leads to version 1. From version 5 the update
    // therefore starts at index 5, "log-6.sql".
    db.database2()->exec("PRAGMA user_version = 5");
    std::vector<std::string> names;
    for (int i = 1; i <= 8; ++i)
        names.push_back("log-" + std::to_string(i) + ".sql");
    std::vector<std::string> loaded;
    const auto loader = [&loaded](const std::string& name) {
        loaded.push_back(name);
        // Position 4 is the digit after "log-", so "log-6.sql" creates t6 and adds one row to it.
        const std::string n = name.substr(4, 1);
        return "CREATE TABLE t" + n + " (x);\n INSERT INTO t" + n + " VALUES (1);";
    };
    ASSERT_TRUE(db.update(names.data(), 8, loader));
    EXPECT_EQ(loaded, (std::vector<std::string>{"log-6.sql", "log-7.sql", "log-8.sql"}));
    EXPECT_EQ(single(*db.database2(), "PRAGMA user_version"), "8");
    EXPECT_EQ(db.schemaVersion(), 5);
    EXPECT_FALSE(db.isNewDatabase());
    // One line for the single INSERT in each of the three scripts.
    EXPECT_EQ(countLines(QStringLiteral("number of rows affected: 1")), 3);
}

TEST_F(KxDatabaseTest, FailingScriptStopsTheUpdateAndKeepsEarlierOnes)
{
    KxDatabase db;
    ASSERT_TRUE(db.open(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
    db.database2()->exec("PRAGMA user_version = 5");
    std::vector<std::string> names{"1", "2", "3", "4", "5", "6", "7", "8"};
    const auto loader = [](const std::string& name) -> std::string {
        // The first statement works and the second fails, so t7 exists for a moment and must
        // vanish again with the script.
        if (name == "7")
            return "CREATE TABLE t7 (x); INSERT INTO missing VALUES (1)";
        if (name == "8")
            return "SELECT '{my_kivo_id}'";
        return "CREATE TABLE t" + name + " (x)";
    };
    EXPECT_FALSE(db.update(names.data(), 8, loader));
    EXPECT_EQ(single(*db.database2(), "PRAGMA user_version"), "6");
    // Of the two names only t6 is found: script 6 stays with its version, script 7 is undone as a
    // whole.
    EXPECT_EQ(single(*db.database2(), "SELECT count(*) FROM sqlite_master WHERE name IN ('t6', 't7')"), "1");
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Error in statement #2 of sql file")));
    // The message counts from 0, so index 6 is the script named "7".
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Database update failed in 6-ith file (7)")));

    // A script with the variable only the desktop runner fills in fails the update instead of throwing.
    std::vector<std::string> variable{"1", "2", "3", "4", "5", "6", "8"};
    // The version is still 6, so the next script is index 6, which in this list is "8".
    EXPECT_FALSE(db.update(variable.data(), 7, loader));
    EXPECT_EQ(single(*db.database2(), "PRAGMA user_version"), "6");
}

TEST_F(KxDatabaseTest, IntegrityCheck)
{
    makeCipherFile(path(), std::string(), 4, 400, 1000);
    KxDatabase healthy;
    ASSERT_TRUE(healthy.open(path().c_str(), "", KxDatabase::NoKey, nullptr, false));
    std::string error;
    EXPECT_TRUE(healthy.integrityCheck(true, &error));
    EXPECT_TRUE(healthy.isOpen());
    // Closed before the bytes are read, so that the rows are in the main file and no open
    // connection sees it change.
    healthy.close();

    // Garbage over a b-tree page of the table.
    std::string bytes = fileBytes(path());
    ASSERT_GT(bytes.size(), 40000u);
    // With pages of 4096 bytes this covers offsets 20480 to 20679, the start of the sixth page.
    // The first page, with the header and the schema, stays whole, so the open below still
    // succeeds and only the check finds the damage.
    for (std::size_t i = 4096 * 5; i < 4096 * 5 + 200; ++i)
        bytes[i] = static_cast<char>(0xA5);
    writeFileBytes(path(), bytes);
    KxDatabase damaged;
    ASSERT_TRUE(damaged.open(path().c_str(), "", KxDatabase::NoKey, nullptr, false));
    EXPECT_FALSE(damaged.integrityCheck(false, &error));
    // A failed check closes the instance, while the healthy one above stayed open after its check.
    EXPECT_FALSE(damaged.isOpen());
}

// Each thread inserts and reads back the row id of its own insert: on a shared
// connection another thread's insert can come in between.
TEST_F(KxDatabaseTest, EachThreadReadsItsOwnLastInsertRowId)
{
    ASSERT_TRUE(KxDatabase::openDefaultInstance(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, "", false));
    KxDatabase::database()->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, owner INTEGER, n INTEGER)");

    constexpr int threads = 4;
    constexpr int inserts = 150;
    // Atomic because all workers add to them. Google Test checks wait until the threads have
    // joined.
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int owner = 0; owner < threads; ++owner) {
        workers.emplace_back([owner, &mismatches, &failures] {
            // An exception that leaves a thread's function ends the whole process, so it is
            // counted here instead.
            try {
                for (int n = 0; n < inserts; ++n) {
                    // Taken anew in each round, as callers in the program do; the thread must get
                    // a connection no other thread inserts on.
                    const KxDatabase::Connection db = KxDatabase::database();
                    KxStatement insert(*db, "INSERT INTO t (owner, n) VALUES (?, ?)");
                    insert.bind(1, owner);
                    insert.bind(2, n);
                    insert.exec();
                    // SQLite keeps the last row id per connection. With a shared one, another
                    // worker's INSERT between exec and this call would give that worker's id, and
                    // the check below would find the wrong owner or n.
                    const long long id = db->getLastInsertRowid();
                    KxStatement check(*db, "SELECT owner, n FROM t WHERE id = ?");
                    check.bind(1, static_cast<int64_t>(id));
                    if (!check.executeStep() || check.getColumn(0).getInt() != owner || check.getColumn(1).getInt() != n)
                        ++mismatches;
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    // The workers hold references to the two counters, so they must end before the counters are
    // read or go out of scope.
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // 4 threads with 150 inserts each make 600 rows: no insert was lost to a lock.
    EXPECT_EQ(single(*KxDatabase::database(), "SELECT count(*) FROM t"), std::to_string(threads * inserts));
}

TEST_F(KxDatabaseTest, ConnectionOutlivesTheDefaultInstanceClosedOnAnotherThread)
{
    ASSERT_TRUE(KxDatabase::openDefaultInstance(path().c_str(), hexKey.c_str(), KxDatabase::RawHexKey, "", false));
    KxDatabase::database()->exec("CREATE TABLE t (x)");

    std::mutex mutex;
    std::condition_variable changed;
    // 0 is the start, 1 means the worker holds its connection, 2 means the default instance is
    // gone. Both sides change and read it under the mutex.
    int stage = 0;
    std::string readAfterLogout;
    bool standByAfterwards = false;
    std::thread worker([&] {
        // Taken before stage 1 is announced, so the connection surely exists when the main thread
        // deletes the default instance.
        const KxDatabase::Connection held = KxDatabase::database();
        {
            std::unique_lock<std::mutex> lock(mutex);
            stage = 1;
            changed.notify_all();
            // The condition guards against a wake-up without a change, and the ten seconds keep a
            // broken run from hanging.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return stage == 2; });
        }
        // Still a working connection although the default instance is gone.
        KxStatement count(*held, "SELECT count(*) FROM t");
        readAfterLogout = count.executeStep() ? count.getColumn(0).getString() : "";
        // Asked again after the deletion, database() must not hand out the old connection,
        // although this thread still holds it.
        standByAfterwards = KxDatabase::database() != held;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return stage == 1; }));
    }
    // Runs while the worker waits between the stages. Its connection must stay valid because the
    // worker shares ownership of it.
    KxDatabase::deleteDefaultInstance();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stage = 2;
    }
    changed.notify_all();
    // The join also makes the worker's two results visible to this thread.
    worker.join();
    EXPECT_EQ(readAfterLogout, "0");
    EXPECT_TRUE(standByAfterwards);
}

TEST_F(KxDatabaseTest, CloneKeepsThePassphraseForm)
{
    KxDatabase db;
    ASSERT_TRUE(db.open(path().c_str(), "pass phrase", KxDatabase::PassphraseKey, nullptr, false));
    db.database2()->exec("CREATE TABLE t (x)");
    // The clone is a new connection and has to be keyed again. It must remember that the key is a
    // passphrase: "pass phrase" taken as a raw key is not hexadecimal and would be refused.
    const KxDatabase::Connection clone = db.cloneDatabase(true);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(single(*clone, "SELECT count(*) FROM sqlite_master"), "1");
}

// The same fixture under its own suite name, so the export tests can be run by themselves.
class KxExportTest : public KxDatabaseTest
{
};

TEST_F(KxExportTest, ExportsAPlainCopyWithItsUserVersion)
{
    makeCipherFile(path(), rawKeyPragma(hexKey), 4, 5);
    {
        // The block closes this connection before the export, so the version is in the file and no
        // lock remains.
        SQLite::Database db(path(), SQLite::OPEN_READWRITE);
        db.exec(rawKeyPragma(hexKey));
        db.exec("PRAGMA user_version = 7");
    }
    // A quote in the target path is part of the name, not of the SQL.
    const std::string target = path("it's plain.db");
    // The result is the error text, so an empty string means success.
    EXPECT_EQ(KxDatabase::decryptDatabaseToPlaintext(path(), target, hexKey), "");
    // The header is 16 bytes including its closing zero. The explicit length is needed, as a
    // string built from the bare literal would stop before that zero.
    EXPECT_EQ(fileBytes(target).substr(0, 16), std::string("SQLite format 3\0", 16));
    SQLite::Database plain(target, SQLite::OPEN_READONLY);
    EXPECT_EQ(single(plain, "SELECT count(*) FROM t"), "5");
    // SQLCipher's export copies tables and rows but not user_version, which has to be carried over
    // separately. Without it the copy would look like a database no script has run on.
    EXPECT_EQ(single(plain, "PRAGMA user_version"), "7");
}

// The copy holds the user's data in plain: private to the user whatever the umask.
TEST_F(KxExportTest, NewCopyIsPrivateToTheUser)
{
    makeCipherFile(path(), rawKeyPragma(hexKey), 4, 200);
    // Under umask 022 a new file would normally become 0644, so 0600 can only come from the export
    // itself.
    const mode_t previous = ::umask(022);
    const std::string target = path("plain.db");
    const std::string result = KxDatabase::decryptDatabaseToPlaintext(path(), target, hexKey);
    ::umask(previous);
    // The umask belongs to the whole process and is already restored here, since a failing ASSERT
    // returns at once.
    ASSERT_EQ(result, "");
    struct stat info = {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    SQLite::Database plain(target, SQLite::OPEN_READONLY);
    EXPECT_EQ(single(plain, "SELECT count(*) FROM t"), "200");
}

TEST_F(KxExportTest, FailuresWriteNothing)
{
    makeCipherFile(path(), rawKeyPragma(hexKey));
    const std::string target = path("plain.db");
    const std::string wrongKey = KxDatabase::decryptDatabaseToPlaintext(path(), target, otherHexKey);
    // A wrong key gives SQLite's own message, while the cases below share a general one.
    EXPECT_EQ(wrongKey, "file is not a database");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));

    // A keyed file that reads but has no table has nothing to decrypt.
    KxDatabase empty;
    // Opening creates a keyed file without tables. The key fits, so this is a different case from
    // the wrong key above.
    ASSERT_TRUE(empty.open(path("empty.db").c_str(), hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
    empty.close();
    EXPECT_EQ(KxDatabase::decryptDatabaseToPlaintext(path("empty.db"), target, hexKey),
              "Cannot decrypt the database");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));

    EXPECT_EQ(KxDatabase::decryptDatabaseToPlaintext(path("missing.db"), target, hexKey),
              "Cannot decrypt the database");
    // The missing source must not be created by the attempt to read it.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("missing.db"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));

    EXPECT_EQ(KxDatabase::decryptDatabaseToPlaintext(path(), target, "not hex"),
              "Cannot decrypt the database");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target)));
}

} // namespace
