#include "duvoz/duvoz/db/KxDatabase.h"

#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/db/KxTableWrites.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/IniFile.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "qslog/QsLog.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// How long SQLite keeps retrying on a locked file before it reports busy.
constexpr int busyTimeoutMs = 3000;

// The page cache holds pages decrypted; a page read again after it left the
// cache is decrypted and authenticated again (about 7 µs per 4 KiB page), so a
// keyed scan past SQLite's default of 2 MB ran several times slower than an
// unkeyed one. The cache belongs to one connection, and there is one per
// thread and file (GUI, database thread, read-only, job clones, SIP thread,
// kxlib's per-thread ones, log.db): 16 MiB holds the tables the client scans
// while a dozen connections stay within a couple of hundred MiB, and a cache
// grows only as far as its connection actually reads.
constexpr int pageCacheKiB = 16 * 1024;
// Reading sqlite_master makes SQLite load and decrypt the first page, which is where a wrong key
// shows up.
constexpr char probeQuery[] = "SELECT type FROM sqlite_master WHERE type = 'table' LIMIT 1";

// The error_code overload does not throw; a path that cannot be examined counts as missing.
bool fileExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

int majorVersionInLib(SQLite::Database& db)
{
    KxStatement query(db, "PRAGMA cipher_version");
    if (!query.executeStep())
        return 3;
    return KxDatabase::majorVersionFromCipherVersion(query.getColumn(0).getString());
}

// Text made up of blanks alone gives an empty string, which callers use to skip it.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

// What every thread's connection to one opened file shares. Threads keep it
// through shared pointers, so closing the object never frees a connection
// that a thread is still using.
struct KxDatabase::Shared
{
    // Guards the fields below, which other threads read while the opener may be closing the file.
    std::mutex mutex;
    Connection connection; // the opener's; null once closed
    // The opening thread uses the connection above directly and gets no clone.
    std::thread::id owner;
    std::map<std::thread::id, Connection> clones;
    std::string fileName;
    // Kept after opening because a thread that asks later has to key its own connection.
    std::string key;
    KeyFormat keyFormat = NoKey;
    std::string extraPragmas;
    bool readOnly = false;
};

struct KxDatabase::Private
{
    // The block itself is never replaced: close() empties it and open() refills it, so a pointer
    // to it stays valid across a reopen.
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // open() fills these settings before it tries the file, so after a failure they describe the
    // attempt, while Shared stays without a connection.
    std::string fileName;
    std::string encryptionKey;
    std::string extraPragmas;
    KeyFormat keyFormat = NoKey;
    bool readOnly = false;
    int schemaVersion = 0;
    bool newDatabase = true;

    SQLite::Database* connection() const { return shared->connection.get(); }
    void executeMultipleStatementsInTransaction(const std::string& sql, int version, int* changes);
};

namespace {

std::mutex s_mutex; // guards the statics below
KxDatabase* s_defaultInstance = nullptr;
// Set once database() has handed out the stand-by, and reset when a default instance is opened or
// deleted.
bool s_currentIsCrashPrevention = false;

// The stand-by lives until exit. Made on first use, after the library is set
// up, so that it is closed before SQLCipher's exit-time clean-up runs.
KxDatabase::Connection& crashPrevention()
{
    KxDatabase::initializeLibrary();
    static KxDatabase::Connection standBy;
    return standBy;
}

// Drops a finished thread's clones, so a worker's file handle and key leave with it.
class ThreadCloneCleanup
{
public:
    ~ThreadCloneCleanup()
    {
        // A thread id can be reused after its thread ends; a clone left in the map would then go
        // to an unrelated new thread.
        const auto self = std::this_thread::get_id();
        for (const auto& weak : m_registries) {
            if (const auto shared = weak.lock()) {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->clones.erase(self);
            }
        }
    }
    void watch(const std::shared_ptr<KxDatabase::Shared>& shared) { m_registries.push_back(shared); }

private:
    // Weak pointers, so that a long-lived thread does not keep the key and settings of a discarded
    // database in memory.
    std::vector<std::weak_ptr<KxDatabase::Shared>> m_registries;
};

// Returns the opener's connection to the opener, an existing clone to a thread that has one, and a
// newly opened clone to any other; null means closed or failed to open. The settings are copied
// under the lock so that the slow open can run without it.
KxDatabase::Connection threadConnection(const std::shared_ptr<KxDatabase::Shared>& shared)
{
    // Thread-local, so its destructor runs as the thread ends and drops the clones this thread
    // registered.
    static thread_local ThreadCloneCleanup cleanup;
    const auto self = std::this_thread::get_id();
    std::string fileName, key, extraPragmas;
    KxDatabase::KeyFormat keyFormat;
    bool readOnly;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->connection)
            return nullptr;
        if (self == shared->owner)
            return shared->connection;
        const auto found = shared->clones.find(self);
        if (found != shared->clones.end())
            return found->second;
        fileName = shared->fileName;
        key = shared->key;
        keyFormat = shared->keyFormat;
        extraPragmas = shared->extraPragmas;
        readOnly = shared->readOnly;
    }
    // Opened outside the lock: keying a passphrase takes a while.
    KxDatabase source;
    if (!source.open(fileName.c_str(), key.c_str(), keyFormat, extraPragmas.c_str(), readOnly))
        return nullptr;
    // Moves the connection out of the temporary object, whose destructor would otherwise let go of
    // it.
    KxDatabase::Connection clone = source.takeDatabase();
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->connection)
        return nullptr; // closed meanwhile
    // No other thread inserts under this id, so nothing can have been added here while the lock
    // was released.
    shared->clones[self] = clone;
    cleanup.watch(shared);
    return clone;
}

} // namespace

KxDatabase::KxDatabase() : d(std::make_unique<Private>())
{
    initializeLibrary();
}

KxDatabase::~KxDatabase()
{
    // Runs before s_mutex is taken, so that closing the file does not hold up users of the default
    // instance.
    close();
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_defaultInstance == this)
        s_defaultInstance = nullptr;
}

// Null strings count as empty. A failure is logged and returns false with the object closed, even
// if it was open before, because the old connection is dropped first. On success the calling
// thread becomes the owner of the new connection.
bool KxDatabase::open(const char* path, const char* key, KeyFormat keyFormat, const char* extraPragmas, bool readOnly)
{
    requireCipherLibrary();
    close();
    d->fileName = path ? path : "";
    d->encryptionKey = key ? key : "";
    d->extraPragmas = extraPragmas ? extraPragmas : "";
    d->keyFormat = keyFormat;
    d->readOnly = readOnly;

    Connection db;
    try {
        std::string keyPragmaText;
        // Checked before the file is touched, so a malformed key neither creates a database nor a
        // version file.
        if (!d->encryptionKey.empty() && !keyPragma(d->encryptionKey, keyFormat, &keyPragmaText))
            throw std::invalid_argument("the key does not have the form its key format needs");
        const std::string versionFile = versionFilePath(d->fileName);
        // Has to be asked before the connection is made, since a read-write open creates a missing
        // file.
        const bool existed = fileExists(d->fileName);
        // A read-only open writes nothing, not even the version file.
        if (!readOnly && !fileExists(versionFile))
            IniFile::Create(versionFile);
        KXLOG_SUPPO("Attempting to open database at: {}", d->fileName);

        db = std::make_shared<SQLite::Database>(
            d->fileName, readOnly ? SQLite::OPEN_READONLY : (SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE),
            busyTimeoutMs);

        // Asks the library and not the file, so it works before the key is set.
        const int libraryMajor = majorVersionInLib(*db);
        int fileMajor = libraryMajor;
        if (existed) {
            // An existing file without a recorded version is taken as format 3. With a version 4
            // library it is therefore migrated on a keyed read-write open, or read in
            // compatibility mode on a read-only one.
            fileMajor = recordedMajorVersion(d->fileName).value_or(3);
        } else if (!recordMajorVersion(d->fileName, libraryMajor)) {
            KXLOG_ERROR("Cannot write {}", versionFile);
        }

        if (!d->encryptionKey.empty()) {
            KXLOG_SUPPO("Configuring db key");
            // The key has to be set before anything reads a page; SQLCipher derives the page keys
            // from it on first access.
            KxStatement::execute(*db, keyPragmaText);

            if (fileMajor < libraryMajor && readOnly) {
                // Read in the older format; upgrading is for read-write opens.
                KxStatement::execute(*db, "PRAGMA cipher_compatibility = " + std::to_string(fileMajor));
            } else if (fileMajor < libraryMajor) {
                KXLOG_SUPPO("Migrating database from SQLCipher {} to {}", fileMajor, libraryMajor);
                KxStatement migrate(*db, "PRAGMA cipher_migrate;");
                // SQLCipher answers 0 for success; a missing row becomes -1 and is handled as a
                // failure.
                const int result = migrate.executeStep() ? migrate.getColumn(0).getInt() : -1;
                if (result != 0)
                    throw std::runtime_error("PRAGMA cipher_migrate failed with " + std::to_string(result));
                // Recorded after the migration succeeded, so a failed one is tried again at the
                // next open. Once the number is stored, later opens skip the step.
                if (!recordMajorVersion(d->fileName, libraryMajor))
                    KXLOG_ERROR("Cannot write {}", versionFile);
            }
        }

        if (!d->extraPragmas.empty()) {
            KXLOG_SUPPO("Executing custom: {}", d->extraPragmas);
            KxStatement::execute(*db, d->extraPragmas);
        } else {
            for (const std::string& pragma : defaultPragmas(readOnly)) {
                KXLOG_SUPPO("Executing default: {}", pragma);
                KxStatement::execute(*db, pragma);
            }
        }

        // A wrong key is noticed here at the latest. Whether a row comes back does not matter,
        // since a new database has no tables yet.
        KxStatement probe(*db, probeQuery);
        probe.executeStep();
    } catch (const std::exception& e) {
        KXLOG_ERROR("Cannot open KxDatabase: {}", e.what());
        return false;
    }

    // Published after every step has succeeded, so other threads never get a half-configured
    // connection.
    std::lock_guard<std::mutex> lock(d->shared->mutex);
    d->shared->connection = db;
    d->shared->owner = std::this_thread::get_id();
    d->shared->fileName = d->fileName;
    d->shared->key = d->encryptionKey;
    d->shared->keyFormat = keyFormat;
    d->shared->extraPragmas = d->extraPragmas;
    d->shared->readOnly = readOnly;
    KXLOG_SUPPO("Opened database for cross platform library");
    return true;
}

// Both members are swapped out under the lock and released after it, since closing a SQLite
// connection may do file work. Calling it on a closed object has no effect.
void KxDatabase::close()
{
    Connection connection;
    std::map<std::thread::id, Connection> clones;
    {
        std::lock_guard<std::mutex> lock(d->shared->mutex);
        connection.swap(d->shared->connection);
        clones.swap(d->shared->clones);
    }
    if (!connection)
        return;
    // Connections still held by a thread close when it lets go of them.
    clones.clear();
    connection.reset();
    KXLOG_SUPPO("Closed database for cross platform library at {}", d->fileName);
}

bool KxDatabase::isOpen() const
{
    std::lock_guard<std::mutex> lock(d->shared->mutex);
    return d->shared->connection != nullptr;
}

const std::string& KxDatabase::fileName() const { return d->fileName; }
const std::string& KxDatabase::encryptionKey() const { return d->encryptionKey; }
const std::string& KxDatabase::extraPragmas() const { return d->extraPragmas; }
KxDatabase::KeyFormat KxDatabase::keyFormat() const { return d->keyFormat; }
bool KxDatabase::isReadOnly() const { return d->readOnly; }
int KxDatabase::schemaVersion() const { return d->schemaVersion; }
bool KxDatabase::isNewDatabase() const { return d->newDatabase; }

// Returns the opener's connection whatever thread calls, without passing ownership; the pointer is
// good until the database is closed.
SQLite::Database* KxDatabase::database2()
{
    std::lock_guard<std::mutex> lock(d->shared->mutex);
    return d->shared->connection.get();
}

KxDatabase::Connection KxDatabase::connectionForCurrentThread()
{
    return threadConnection(d->shared);
}

// The caller takes over the opener's connection and this object counts as closed from then on.
// Clones are dropped from the map, but those still held by a thread live on until released.
KxDatabase::Connection KxDatabase::takeDatabase()
{
    Connection connection;
    std::lock_guard<std::mutex> lock(d->shared->mutex);
    connection.swap(d->shared->connection);
    d->shared->clones.clear();
    return connection;
}

// Opens the same file with the same settings but its own access mode. The result is independent of
// this object, and closing one does not close the other.
KxDatabase::Connection KxDatabase::cloneDatabase(bool readOnly)
{
    KxDatabase clone;
    if (!clone.open(d->fileName.c_str(), d->encryptionKey.c_str(), d->keyFormat, d->extraPragmas.c_str(), readOnly))
        return nullptr;
    return clone.takeDatabase();
}

// Closes the database unless the check answers "ok", so after a false result the object has to be
// opened again. The error text is filled when the check itself reported a problem, not when the
// database was closed or the query threw.
bool KxDatabase::integrityCheck(bool quick, std::string* error)
{
    const std::string pragma = quick ? "PRAGMA quick_check" : "PRAGMA integrity_check";
    SQLite::Database* db = database2();
    if (!db) {
        KXLOG_ERROR("Could not sqlite_step() for {} because database is not open", pragma);
        return false;
    }
    try {
        KxStatement check(*db, pragma);
        if (!check.executeStep()) {
            KXLOG_ERROR("Could not sqlite_step() for {}", pragma);
        } else {
            const std::string result = check.getColumn(0).getString();
            if (result == "ok")
                return true;
            if (error)
                *error = result;
            KXLOG_ERROR("{}; error: {}", pragma, result);
        }
    } catch (const std::exception& e) {
        KXLOG_ERROR("DB exception for query: '{}' error: {}", pragma, e.what());
    }
    close();
    return false;
}

// Runs a numbered script and records its version in one transaction: a stop
// between the two would leave the script applied under the old version, and
// a script that cannot run twice (ALTER TABLE … ADD COLUMN) would then fail
// every later update.
void KxDatabase::Private::executeMultipleStatementsInTransaction(const std::string& sql, int version,
                                                                 int* changes)
{
    // The desktop's own migration runner substitutes this variable; this one is
    // given only texts without it.
    if (sql.find("{my_kivo_id}") != std::string::npos)
        throw std::runtime_error("Variable {my_kivo_id} interpolation is not implemented");
    SQLite::Database* db = connection();
    if (!db)
        throw std::runtime_error("database is not open");
    // Rolls back in its destructor unless commit() was reached, so an exception from any statement
    // undoes the whole script.
    SQLite::Transaction transaction(*db);
    *changes = 0;
    // Split at every ';': the scripts given here hold none inside literals, triggers or comments.
    std::size_t start = 0;
    int position = 0;
    // "A; B;" gives "A", then "B", then an empty rest that is skipped. The <= admits that last
    // pass, where start equals the size, and the step past it ends the loop.
    while (start <= sql.size()) {
        const std::size_t end = std::min(sql.find(';', start), sql.size());
        const std::string statement = trimmed(sql.substr(start, end - start));
        start = end + 1;
        if (statement.empty())
            continue;
        // Counts non-empty statements from 1, for the error message.
        ++position;
        try {
            // Counted through the connection's total: a statement's own count
            // repeats the last DML count after DDL.
            const int before = db->getTotalChanges();
            KxStatement query(*db, statement);
            query.exec();
            *changes += db->getTotalChanges() - before;
        } catch (const std::exception&) {
            KXLOG_ERROR("Error in statement #{} of sql file: {}", position, statement);
            throw;
        }
    }
    KxStatement::execute(*db, "PRAGMA user_version = " + std::to_string(version));
    transaction.commit();
}

// Script names[i] leads to version i + 1. With user_version 2 and four names, the first two are
// skipped and the others run as versions 3 and 4. Each script commits on its own, so after a
// failure the earlier ones stay applied and the next call resumes at the one that failed.
bool KxDatabase::update(const std::string* names, unsigned count,
                        const std::function<std::string(const std::string&)>& loader)
{
    SQLite::Database* db = database2();
    int index = -1;
    int changes = 0;
    try {
        if (!db)
            throw std::runtime_error("database is not open");
        KxStatement version(*db, "PRAGMA user_version");
        // Both fields keep what was found before the scripts ran; they are not advanced by them.
        d->schemaVersion = version.executeStep() ? version.getColumn(0).getInt() : 0;
        d->newDatabase = d->schemaVersion == 0;
        for (unsigned i = 0; i < count; ++i) {
            index = static_cast<int>(i);
            changes = 0;
            const int fileVersion = index + 1;
            if (fileVersion <= d->schemaVersion)
                continue;
            KXLOG_SUPPO("Updating database to version {}", fileVersion);
            // An unused number stores no version of its own; a later script's higher number covers
            // it.
            if (names[i].empty())
                continue;
            d->executeMultipleStatementsInTransaction(loader(names[i]), fileVersion, &changes);
            if (changes > 0)
                KXLOG_SUPPO("number of rows affected: {}", changes);
        }
    } catch (const std::exception& e) {
        // An index of -1 means the failure came before the first script was looked at.
        KXLOG_ERROR("Database update failed in {}-ith file ({}), number of rows affected: {}: {}", index,
                    index < 0 ? std::string("<no file>") : names[index], changes, e.what());
        return false;
    }
    return true;
}

bool KxDatabase::openDefaultInstance(const char* path, const char* key, KeyFormat keyFormat,
                                     const char* extraPragmas, bool readOnly)
{
    KxDatabase* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Taken out under the lock but deleted after it, because the destructor locks s_mutex too
        // and would deadlock.
        std::swap(previous, s_defaultInstance);
    }
    if (previous) {
        KXLOG_ERROR("ERROR: default instance is already open, closing it now");
        delete previous;
    }
    auto* instance = new KxDatabase;
    const bool opened = instance->open(path, key, keyFormat, extraPragmas, readOnly);
    std::lock_guard<std::mutex> lock(s_mutex);
    // Installed even if opening failed; database() then finds no connection in it and falls back
    // to the stand-by.
    s_defaultInstance = instance;
    s_currentIsCrashPrevention = false;
    return opened;
}

void KxDatabase::deleteDefaultInstance()
{
    KxDatabase* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // As in openDefaultInstance, the delete has to wait until the lock is released.
        std::swap(instance, s_defaultInstance);
        s_currentIsCrashPrevention = false;
    }
    delete instance;
}

KxDatabase* KxDatabase::defaultInstance()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_defaultInstance)
        KXLOG_FATAL("Assertion failed: s_defaultInstance != nullptr");
    return s_defaultInstance;
}

bool KxDatabase::isDefaultInstanceOpen()
{
    // Tells whether an instance is installed, which is also the case after its open() failed.
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_defaultInstance != nullptr;
}

// Gives the calling thread its connection to the default database, or an empty in-memory stand-by
// if there is none, so that callers have an object to query instead of a null pointer.
KxDatabase::Connection KxDatabase::database()
{
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_defaultInstance)
            shared = s_defaultInstance->d->shared;
    }
    if (shared) {
        // Called without s_mutex: it may open a file, and the temporary KxDatabase it uses locks
        // s_mutex in its destructor.
        if (Connection connection = threadConnection(shared))
            return connection;
    }
    Connection standBy;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        Connection& standByConnection = crashPrevention();
        if (!standByConnection)
            standByConnection = std::make_shared<SQLite::Database>(":memory:", SQLite::OPEN_READONLY, 0);
        s_currentIsCrashPrevention = true;
        standBy = standByConnection;
    }
    KXLOG_FATAL("Using crash prevention database");
    return standBy;
}

bool KxDatabase::isDefaultInstanceCrashPrevention()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // A stand-by handed out earlier no longer counts once the default instance has a connection.
    return s_currentIsCrashPrevention && !(s_defaultInstance && s_defaultInstance->isOpen());
}

std::vector<std::string> KxDatabase::defaultPragmas(bool readOnly)
{
    // Negative: a size in KiB rather than in pages.
    const std::string cacheSize = "PRAGMA cache_size = -" + std::to_string(pageCacheKiB);
    if (readOnly)
        return {"PRAGMA read_uncommitted = 1", cacheSize};
    return {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", cacheSize};
}

const char* KxDatabase::iniSectionSqlCipher() { return "SQLCipher"; }
const char* KxDatabase::iniKeyMajorVersion() { return "majorVersion"; }

std::string KxDatabase::versionFilePath(const std::string& databasePath)
{
    return databasePath + ".ini";
}

// Accepts digits with blanks around them: " 4 " gives 4, while "4.5" or a missing entry gives no
// value and leaves the choice to the caller. The limit of six digits keeps std::stoi from
// overflowing.
std::optional<int> KxDatabase::recordedMajorVersion(const std::string& databasePath)
{
    const std::string text =
        trimmed(IniFile::GetValue(iniKeyMajorVersion(), iniSectionSqlCipher(), versionFilePath(databasePath)));
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        text.size() > 6)
        return std::nullopt;
    return std::stoi(text);
}

bool KxDatabase::recordMajorVersion(const std::string& databasePath, int majorVersion)
{
    const std::string versionFile = versionFilePath(databasePath);
    // The file may be missing if its creation failed during open(), so it is tried again here.
    if (!fileExists(versionFile) && !IniFile::Create(versionFile))
        return false;
    return IniFile::SetValue(iniKeyMajorVersion(), std::to_string(majorVersion), iniSectionSqlCipher(),
                             versionFile);
}

// "4.5.6 community" has its first dot at index 1 and gives 4. Text without a dot, with nothing
// before or after it, or with other characters than digits before it gives 3. At most six digits
// reach std::stoi, so it cannot overflow.
int KxDatabase::majorVersionFromCipherVersion(const std::string& versionText)
{
    const auto dot = versionText.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= versionText.size() || dot > 6 ||
        !std::all_of(versionText.begin(), versionText.begin() + static_cast<long>(dot),
                     [](unsigned char c) { return std::isdigit(c); }))
        return 3;
    return std::stoi(versionText.substr(0, dot));
}

// The lengths SQLCipher takes as raw key data: 64 digits are a 32-byte key, and 96 add a 16-byte
// salt.
bool KxDatabase::isHexKey(const std::string& key)
{
    return (key.size() == 64 || key.size() == 96) &&
           std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool KxDatabase::keyPragma(const std::string& key, KeyFormat keyFormat, std::string* pragma)
{
    // A zero byte would end the SQL text early, cutting the key short.
    if (key.empty() || key.find('\0') != std::string::npos)
        return false;
    // NoKey is handled like RawHexKey: a key given without a format has to be hexadecimal.
    if (keyFormat == NoKey || keyFormat == RawHexKey) {
        if (!isHexKey(key))
            return false;
        *pragma = "PRAGMA KEY = \"x'" + key + "'\"";
        return true;
    }
    std::string escaped;
    for (char c : key) {
        escaped += c;
        // Doubling the quote keeps it inside the SQL literal: a'b becomes 'a''b'.
        if (c == '\'')
            escaped += '\'';
    }
    *pragma = "PRAGMA KEY = '" + escaped + "'";
    return true;
}

namespace {

std::atomic<bool> s_scanStatistics{false};

// SQLite calls this for each connection as it opens. The result of the setting is ignored, because
// any return value other than SQLITE_OK would make the open itself fail.
int setUpScanStatistics(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_STMT_SCANSTATUS, s_scanStatistics.load() ? 1 : 0, nullptr);
    return SQLITE_OK;
}

} // namespace

void KxDatabase::initializeLibrary()
{
    // Thread-safe and idempotent; a failure here makes every open fail and be reported there.
    sqlite3_initialize();
    // Before any connection opens, so every one of them reports its writes.
    KxTableWrites::watchEveryConnection();
    // SQLite ignores a second registration of the same function.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(setUpScanStatistics));
}

void KxDatabase::setScanStatistics(bool collect)
{
    // Read as a connection opens, so a change affects later connections and leaves existing ones
    // as they are.
    s_scanStatistics.store(collect);
}

std::string KxDatabase::cipherVersion()
{
    initializeLibrary();
    try {
        SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
        SQLite::Statement query(db, "PRAGMA cipher_version");
        if (query.executeStep())
            return query.getColumn(0).getString();
    } catch (const std::exception&) {
    }
    return {};
}

void KxDatabase::requireCipherLibrary()
{
    static std::once_flag once;
    // Runs once per process; threads that arrive meanwhile wait for the outcome.
    std::call_once(once, [] {
        const std::string version = cipherVersion();
        // The linked library has to match the header this was compiled with as well as be
        // SQLCipher; either mismatch ends the program.
        if (!version.empty() && sqlite3_libversion_number() == SQLITE_VERSION_NUMBER) {
            // SQLCipher's own log goes to stderr; wrong keys are reported through our results.
            sqlite3* db = nullptr;
            if (sqlite3_open(":memory:", &db) == SQLITE_OK)
                sqlite3_exec(db, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);
            // Needed even after a failed open, since SQLite usually returns a handle then too.
            sqlite3_close(db);
            KXLOG_SUPPO("SQLCipher {} on SQLite {}", version, sqlite3_libversion());
            return;
        }
        const std::string message = std::string("The SQLite library linked into this program is not SQLCipher ") +
                                    "(PRAGMA cipher_version gave no answer; SQLite " + sqlite3_libversion() +
                                    ", built against " SQLITE_VERSION "): databases would be written unencrypted. " +
                                    "Stopping.";
        KXLOG_FATAL("{}", message);
        // abort() runs no destructors, so queued log lines get time to be written first.
        QsLogging::Logger::instance().waitForQueuedLines(2000);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::abort();
    });
}

// Returns an empty string on success and a message otherwise. The source is keyed, probed for
// tables, attached to the target and copied over by SQLCipher's export function. Passphrases are
// not accepted, just raw hexadecimal keys.
std::string KxDatabase::decryptDatabaseToPlaintext(const std::string& sourcePath, const std::string& targetPath,
                                                   const std::string& key)
{
    KXLOG_SUPPO("Attempting to export encrypted database to plain text one. From: {}, to: {}", sourcePath,
                targetPath);
    requireCipherLibrary();
    const std::string cannotDecrypt = "Cannot decrypt the database";
    std::string pragma;
    if (!keyPragma(key, RawHexKey, &pragma)) {
        KXLOG_ERROR("Cannot decrypt: {}", "the key is not a hexadecimal raw key");
        return cannotDecrypt;
    }
    // Opening would create a missing source: an empty database, without tables to export.
    if (!fileExists(sourcePath)) {
        KXLOG_ERROR("Cannot decrypt: {} does not exist", sourcePath);
        return cannotDecrypt;
    }
    bool targetCreated = false;
    try {
        SQLite::Database db(sourcePath, SQLite::OPEN_READWRITE, busyTimeoutMs);
        KxStatement::execute(db, pragma);
        {
            // A wrong key fails here with "file is not a database"; a file that
            // reads but holds no table has nothing to export.
            KxStatement probe(db, probeQuery);
            if (!probe.executeStep()) {
                KXLOG_ERROR("Cannot decrypt: {} has no tables", sourcePath);
                return cannotDecrypt;
            }
        }
        // Read up front and set again after the copy, because sqlcipher_export does not carry
        // user_version over. Without it, update() would treat the copy as version 0 and run every
        // script again.
        int userVersion = 0;
        {
            KxStatement version(db, "PRAGMA user_version");
            userVersion = version.executeStep() ? version.getColumn(0).getInt() : 0;
        }

        // The copy holds the user's data in plain: a new one is private to the
        // user from its first byte (SQLite gives its journal the same mode).
        if (!fileExists(targetPath)) {
            std::string error;
            if (!kx::Filesystem::createPrivateFile(targetPath, &error))
                throw std::runtime_error("Cannot create " + targetPath + ": " + error);
            // Marks the target as made here; a file that was there before is not deleted on
            // failure.
            targetCreated = true;
        }
        KxStatement attach(db, "ATTACH DATABASE ? AS plaintext KEY ''");
        // Bound as a parameter, so quotes in the path need no escaping.
        attach.bind(1, targetPath);
        attach.exec();
        try {
            {
                // The inner block finalises the export statement before DETACH, which SQLite
                // refuses while a statement still uses the attached database.
                KxStatement exportQuery(db, "SELECT sqlcipher_export('plaintext')");
                exportQuery.executeStep();
            }
            if (userVersion > 0)
                KxStatement::execute(db, "PRAGMA plaintext.user_version = " + std::to_string(userVersion));
            KxStatement::execute(db, "DETACH DATABASE plaintext");
        } catch (const std::exception&) {
            try {
                // Its own failure is swallowed so that the exception rethrown below is the one
                // that explains the export error.
                KxStatement::execute(db, "DETACH DATABASE plaintext");
            } catch (const std::exception&) {
            }
            throw;
        }
    } catch (const std::exception& e) {
        KXLOG_ERROR("Cannot decrypt: {}", e.what());
        // A half-written plain-text copy of an encrypted database is not left behind.
        if (targetCreated) {
            // The connection lived in the try block and is closed by now, so the target is no
            // longer in use when it is removed.
            std::error_code ignored;
            std::filesystem::remove(targetPath, ignored);
        }
        return e.what();
    }
    return {};
}
