// Writes to watched tables, through any connection of the process, move the
// generation that remembered answers are checked against.
#include "duvoz/duvoz/db/KxTableWrites.h"

#include "duvoz/duvoz/db/KxDatabase.h"

#include "TempHome.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace kivo::test;

namespace {

// A file system under SQLite that holds the first write to a write-ahead log
// once armed, until released: a commit that takes as long as the test wants
// (a descheduled thread, a slow disk), past the moment SQLite announced it.
class HeldWalWrite
{
public:
    // Passed as the last constructor argument of SQLite::Database, this name picks the file system
    // for one connection; connections opened without it keep the default one and are not held.
    static constexpr const char* name = "held-wal-write";

    // The first call constructs the object and so registers the file system, which must happen
    // before a connection is opened by name. SQLite keeps the pointer to m_vfs, so the object has
    // to last as long as the process runs.
    static HeldWalWrite& instance()
    {
        static HeldWalWrite held;
        return held;
    }

    // Resets all three flags, so one instance can serve several holds. Log writes made before this
    // call pass straight through; the next one after it is held.
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
        m_held = false;
        m_released = false;
    }
    // False means ten seconds went by with no log write reaching the hold. The predicate tests
    // m_held, so a hold that began before this call is still seen.
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held; });
    }
    // The flag stays set until the next arm(), so a release is not lost if it comes before the
    // writer starts to wait.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    // SQLite allocates szOsFile bytes for each open file and treats their start as an
    // sqlite3_file. The base member must therefore come first, or the casts between the two types
    // would read the wrong bytes.
    struct File
    {
        sqlite3_file base;
        sqlite3_file* real;
        bool wal;
    };

    // Starts from a copy of the default file system, so what is not replaced here, such as
    // deleting files, still runs the platform's functions. Only xOpen differs, and it gives each
    // file the method table filled in below.
    HeldWalWrite()
    {
        m_real = sqlite3_vfs_find(nullptr);
        m_vfs = *m_real;
        m_vfs.zName = name;
        // One allocation carries both the wrapper and the real file object behind it, so the size
        // is the sum of the two.
        m_vfs.szOsFile = int(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = &HeldWalWrite::open;
        m_vfs.pNext = nullptr;
        // Version 3 tells SQLite that the shared-memory and the fetch methods are present. A
        // write-ahead log shared between connections needs the shared-memory ones.
        m_methods.iVersion = 3;
        m_methods.xClose = [](sqlite3_file* f) {
            sqlite3_file* real = real_(f);
            return real->pMethods->xClose(real);
        };
        m_methods.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
            return real_(f)->pMethods->xRead(real_(f), data, amount, offset);
        };
        // The hold comes before the write is forwarded, so while it lasts the bytes are not in the
        // log and other connections read the old rows. It blocks the thread that is inside the
        // commit.
        m_methods.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
            if (reinterpret_cast<File*>(f)->wal)
                instance().holdIfArmed();
            return real_(f)->pMethods->xWrite(real_(f), data, amount, offset);
        };
        m_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return real_(f)->pMethods->xTruncate(real_(f), size);
        };
        m_methods.xSync = [](sqlite3_file* f, int flags) { return real_(f)->pMethods->xSync(real_(f), flags); };
        m_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return real_(f)->pMethods->xFileSize(real_(f), size);
        };
        m_methods.xLock = [](sqlite3_file* f, int level) { return real_(f)->pMethods->xLock(real_(f), level); };
        m_methods.xUnlock = [](sqlite3_file* f, int level) { return real_(f)->pMethods->xUnlock(real_(f), level); };
        m_methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return real_(f)->pMethods->xCheckReservedLock(real_(f), out);
        };
        m_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return real_(f)->pMethods->xFileControl(real_(f), op, arg);
        };
        m_methods.xSectorSize = [](sqlite3_file* f) { return real_(f)->pMethods->xSectorSize(real_(f)); };
        m_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
            return real_(f)->pMethods->xDeviceCharacteristics(real_(f));
        };
        m_methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            return real_(f)->pMethods->xShmMap(real_(f), page, size, extend, out);
        };
        m_methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            return real_(f)->pMethods->xShmLock(real_(f), offset, n, flags);
        };
        m_methods.xShmBarrier = [](sqlite3_file* f) { real_(f)->pMethods->xShmBarrier(real_(f)); };
        m_methods.xShmUnmap = [](sqlite3_file* f, int remove) {
            return real_(f)->pMethods->xShmUnmap(real_(f), remove);
        };
        m_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
            return real_(f)->pMethods->xFetch(real_(f), offset, amount, out);
        };
        m_methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
            return real_(f)->pMethods->xUnfetch(real_(f), offset, page);
        };
        // Zero registers it without making it the default, so the writer and reader of the fixture
        // go on using the platform's file system.
        sqlite3_vfs_register(&m_vfs, 0);
    }

    static sqlite3_file* real_(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs*, sqlite3_filename path, sqlite3_file* f, int flags, int* outFlags)
    {
        auto* file = reinterpret_cast<File*>(f);
        // The real file object begins right after the wrapper: where File takes 24 bytes, as is
        // usual with 64-bit pointers, it starts at byte 24 of SQLite's allocation.
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        // SQLite states the kind of file in the open flags; only the log is marked, so writes to
        // the database file or a journal are not held.
        file->wal = (flags & SQLITE_OPEN_WAL) != 0;
        sqlite3_vfs* real = instance().m_real;
        // The real file system is passed as its own first argument, not the wrapper SQLite called.
        const int result = real->xOpen(real, path, file->real, flags, outFlags);
        // SQLite closes a file whose method table is set, even after a failed open. Copying the
        // null keeps it from calling xClose on a real file that was not opened.
        file->base.pMethods = file->real->pMethods ? &instance().m_methods : nullptr;
        return result;
    }

    // Runs on the committing thread: it reports the hold to waitUntilHeld(), then sleeps until
    // release().
    void holdIfArmed()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed)
            return;
        // Disarmed before the wait, so one arm() holds one write. A commit writes several pieces
        // to the log, and those after the first go through without stopping.
        m_armed = false;
        m_held = true;
        m_changed.notify_all();
        // Waiting gives up the mutex, which release() needs. After ten seconds the write goes on
        // by itself, so a test that does not release it still ends.
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
    }

    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    sqlite3_io_methods m_methods{};
    // Guards the three flags below, which the test thread and the committing thread both read and
    // write. The one condition variable signals both ways: held to the test, released to the
    // writer.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_held = false;
    bool m_released = false;
};

// Two connections to the same file: one writes, the other reads what a separate connection would
// see at that moment.
class KxTableWritesTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        KxDatabase::initializeLibrary();
        // The table is named to the watch before either connection is opened, and the writer is
        // opened first because the reader's flags do not create the file.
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

// The cases run in order on the same rows. Ids 1 and 2 exist at first, 3 is added, 2 is deleted by
// key, then the table is emptied, so the replace puts id 1 into an empty table.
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
        // The two checks are opposites: an answer from before may be kept exactly when the
        // generation did not move.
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
    // The rows come back under the old name through the other connection. Had the drop been
    // skipped, the rename would have met an existing table and failed.
    EXPECT_EQ(reader->execAndGet("SELECT group_concat(value) FROM watched_rows").getString(), "a,b");
    EXPECT_EQ(reader->execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'watched_rows_rebuild'").getInt(),
              0);
}

// A reader that read between the write and its commit saw the rows as they
// were: the commit moves the generation again.
TEST_F(KxTableWritesTest, TheCommitOfAWatchedWriteMovesTheGenerationAgain)
{
    writer->exec("BEGIN; UPDATE watched_rows SET value = 'new' WHERE id = 1");
    // Taken after the UPDATE, so the move made by the write itself is already counted and only the
    // COMMIT can make this value stale.
    const std::uint64_t readAt = KxTableWrites::generation();
    EXPECT_EQ(reader->execAndGet("SELECT value FROM watched_rows WHERE id = 1").getString(), "a");
    EXPECT_TRUE(KxTableWrites::mayKeep(readAt));
    writer->exec("COMMIT");
    EXPECT_FALSE(KxTableWrites::mayKeep(readAt));
}

// Once another thread's commit has returned, its rows are visible to every
// read: an answer read after it is kept at once, with no time to wait out.
TEST_F(KxTableWritesTest, AnAnswerReadAfterAnotherThreadsCommitReturnedIsKept)
{
    // Joining before the generation is read puts the whole commit, including its end, ahead of the
    // answer.
    std::thread([this] {
        writer->exec("UPDATE watched_rows SET value = 'other thread' WHERE id = 1");
    }).join();
    const std::uint64_t readAt = KxTableWrites::generation();
    EXPECT_EQ(reader->execAndGet("SELECT value FROM watched_rows WHERE id = 1").getString(), "other thread");
    EXPECT_TRUE(KxTableWrites::mayKeep(readAt));
}

// SQLite announces a commit before its pages reach the log. A reader that
// reads between the two sees the rows as they were; its answer holds while
// the commit is under way, however long that is, and not past the commit.
TEST_F(KxTableWritesTest, AnAnswerReadWhileAnotherThreadsCommitIsUnderWayIsNotKeptPastIt)
{
    // The hold acts on log writes, so the database must use a log. This mode also lets the reader
    // read while a commit is being written, and it is stored in the file, so the connection opened
    // next uses it too.
    writer->exec("PRAGMA journal_mode = WAL");
    HeldWalWrite& held = HeldWalWrite::instance();
    SQLite::Database slow(home.filePath(QStringLiteral("writes.db")).toStdString(), SQLite::OPEN_READWRITE, 0,
                          HeldWalWrite::name);
    ASSERT_TRUE(KxTableWrites::isWatching(slow.getHandle()));
    // Armed after the connection is open, so that the log write it catches is the one made by the
    // UPDATE.
    held.arm();
    std::thread committer([&slow] { slow.exec("UPDATE watched_rows SET value = 'new' WHERE id = 1"); });
    // Kept in a variable and asserted after the join: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable would terminate the program.
    const bool commitHeld = held.waitUntilHeld();
    const std::uint64_t readAt = KxTableWrites::generation();
    const std::string readWhileHeld = reader->execAndGet("SELECT value FROM watched_rows WHERE id = 1").getString();
    // Long past any time an earlier watch waited out a commit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!KxTableWrites::mayKeep(readAt) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool keptWhileHeld = KxTableWrites::mayKeep(readAt);
    held.release();
    committer.join();
    ASSERT_TRUE(commitHeld);
    EXPECT_EQ(readWhileHeld, "a");
    EXPECT_TRUE(keptWhileHeld);
    EXPECT_EQ(reader->execAndGet("SELECT value FROM watched_rows WHERE id = 1").getString(), "new");
    // The same generation that passed during the hold must now fail, because the commit has ended
    // since and the "a" read then is out of date.
    EXPECT_FALSE(KxTableWrites::mayKeep(readAt));
}

// The write and the check share a thread, and the answer must be keepable on the first try,
// without a retry loop.
TEST_F(KxTableWritesTest, ThisThreadsOwnCommitDoesNotHoldAnswersBack)
{
    writer->exec("UPDATE watched_rows SET value = 'this thread' WHERE id = 1");
    const std::uint64_t readAt = KxTableWrites::generation();
    EXPECT_TRUE(KxTableWrites::mayKeep(readAt));
}

} // namespace
