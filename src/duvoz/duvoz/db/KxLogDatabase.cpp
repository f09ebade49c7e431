#include "duvoz/duvoz/db/KxLogDatabase.h"

#include "duvoz/duvoz/db/KxDatabaseFiles.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/push/KxPushNotificationLogRecordDao.h"
#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace kx {

namespace {

// The tables of the four logs, in the order the clean-ups visit them.
const char* const ageTables[] = {"web_log", "sip_log", "cn_log", "push_notification_log"};
const char* const allTables[] = {"sip_log", "web_log", "cn_log", "push_notification_log"};

std::mutex s_mutex; // guards s_defaultInstance and the stand-by
LogDatabase* s_defaultInstance = nullptr;
std::atomic<bool> s_standByReported{false};

std::atomic<bool> s_isSipEnabled{false};
std::atomic<bool> s_isWebEnabled{false};
std::atomic<bool> s_isChangeNotificationEnabled{false};
std::atomic<bool> s_isPushNotificationEnabled{false};
std::atomic<int> s_retentionPeriod{72};

std::mutex s_clockMutex;
std::function<std::time_t()> s_clock;

// Lives until exit. Made on first use, after the library is set up, so that
// it is closed before SQLCipher's exit-time clean-up runs.
KxDatabase::Connection& standBy()
{
    KxDatabase::initializeLibrary();
    static KxDatabase::Connection connection;
    return connection;
}

// The log rows are as private as the messages they describe.
void restrictToOwner(const std::string& path)
{
    const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::error_code error;
    for (const std::string& file : {path, path + "-wal", path + "-shm", KxDatabase::versionFilePath(path)}) {
        if (KxDatabaseFiles::exists(file))
            std::filesystem::permissions(file, ownerOnly, std::filesystem::perm_options::replace, error);
    }
}

// True only when the file is there and SQLite calls it "not a database" or
// corrupt with this key, in the current and in the older cipher format. Any
// other failure (locked, no permission, a key of the wrong form) keeps the file.
bool isUnreadableWithKey(const std::string& path, const std::string& key, KxDatabase::KeyFormat keyFormat)
{
    std::string keyPragma;
    if (!key.empty() && !KxDatabase::keyPragma(key, keyFormat, &keyPragma))
        return false;
    for (const int compatibility : {4, 3}) {
        try {
            SQLite::Database probe(path, SQLite::OPEN_READONLY);
            if (!keyPragma.empty()) {
                KxStatement::execute(probe, keyPragma);
                KxStatement::execute(probe, "PRAGMA cipher_compatibility = " + std::to_string(compatibility));
            }
            KxStatement read(probe, "SELECT count(*) FROM sqlite_master");
            read.executeStep();
            return false;
        } catch (const SQLite::Exception& e) {
            const int code = e.getErrorCode() & 0xff;
            if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT)
                return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

} // namespace

LogDatabase::LogDatabase()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_defaultInstance)
        s_defaultInstance = this;
}

LogDatabase::~LogDatabase()
{
    writeQueuedSipRows();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_defaultInstance == this)
            s_defaultInstance = nullptr;
    }
    close();
}

bool LogDatabase::open(const char* path, const char* key, const char* pragmas, bool readOnly,
                       KxDatabase::KeyFormat keyFormat)
{
    m_movedAsidePath.clear();
    const std::string filePath = path ? path : "";
    const std::string keyText = key ? key : "";
    const std::string pragmaText = pragmas ? pragmas : "";
    // SQLite would open a private temporary database for an empty name.
    if (filePath.empty()) {
        KXLOG_ERROR("Cannot open logdb without a path");
        return false;
    }

    if (openKeyed(filePath, keyText, pragmaText, readOnly, keyFormat))
        return true;
    if (readOnly || !KxDatabaseFiles::exists(filePath))
        return false;
    if (!isUnreadableWithKey(filePath, keyText, keyFormat)) {
        KXLOG_ERROR("Failed to open logdb at {}; the file is kept", filePath);
        return false;
    }
    const std::string aside = KxDatabaseFiles::asidePath(filePath, "unreadable", now());
    KXLOG_ERROR("Failed to open logdb, moving it aside to {} and creating a new one", aside);
    // A write-ahead log left beside the new file would be replayed into it,
    // so one that cannot be moved is removed: the log rows are not the user's own.
    std::string error;
    if (!KxDatabaseFiles::moveAside(filePath, aside, KxDatabaseFiles::CompanionFailure::Remove, &error)) {
        KXLOG_ERROR("Failed to move logdb file aside: {}", error);
        return false;
    }
    m_movedAsidePath = aside;
    return openKeyed(filePath, keyText, pragmaText, false, keyFormat);
}

bool LogDatabase::openKeyed(const std::string& path, const std::string& key, const std::string& pragmas,
                            bool readOnly, KxDatabase::KeyFormat keyFormat)
{
    // Full auto-vacuum only takes on a file that has no pages yet, so it goes
    // ahead of the default pragmas: switching to WAL already writes the first page.
    std::string pragmaText = pragmas;
    if (!readOnly && pragmas.empty()) {
        pragmaText = "PRAGMA auto_vacuum = 1";
        for (const std::string& pragma : KxDatabase::defaultPragmas(false))
            pragmaText += "; " + pragma;
    }
    if (!m_database.open(path.c_str(), key.c_str(), keyFormat, pragmaText.c_str(), readOnly))
        return false;
    s_standByReported = false;
    if (!readOnly)
        restrictToOwner(path);
    return true;
}

bool LogDatabase::openNextToDefaultDatabase()
{
    const KxDatabase* main = KxDatabase::defaultInstance();
    if (!main || !main->isOpen()) {
        KXLOG_ERROR("Cannot open logdb: the main database is not open");
        return false;
    }
    return open(nextToDefaultDatabasePath().c_str(), main->encryptionKey().c_str(), main->extraPragmas().c_str(),
                false, main->keyFormat());
}

std::string LogDatabase::nextToDefaultDatabasePath() const
{
    const KxDatabase* main = KxDatabase::defaultInstance();
    return main ? defaultPath(main->fileName()) : std::string();
}

std::string LogDatabase::defaultPath(const std::string& mainDatabasePath)
{
    const auto separator = mainDatabasePath.rfind('/');
    if (separator == std::string::npos)
        return "log.db"; // beside a main database given by a bare file name
    return mainDatabasePath.substr(0, separator) + "/log.db";
}

bool LogDatabase::update(const std::string* names, unsigned count,
                         const std::function<std::string(const std::string&)>& loader)
{
    if (!m_database.update(names, count, loader))
        return false;
    onDatabaseReady();
    return true;
}

void LogDatabase::onDatabaseReady()
{
    KXLOG_SUPPO("Flushing db.log queues");
    if (const KxDatabase::Connection connection = databaseConnection()) {
        PushNotificationLogRecordDao::flushQueueToDatabase(*connection);
        WebLogRecordDao::flushQueueToDatabase(*connection);
    }
    KXLOG_SUPPO("Flushed db.log queues");
}

bool LogDatabase::isOpen() const
{
    return m_database.isOpen();
}

void LogDatabase::close()
{
    writeQueuedSipRows();
    m_database.close();
}

void LogDatabase::writeQueuedSipRows()
{
    // The SIP rows of the default instance are written by a thread of their
    // own, on its own connection to the file: before the file closes, the
    // rows queued go in and the connection goes.
    if (instance() == this && m_database.isOpen())
        SipLogWriter::stop();
}

std::string LogDatabase::fileName() const
{
    return m_database.fileName();
}

KxDatabase::Connection LogDatabase::databaseConnection()
{
    return m_database.connectionForCurrentThread();
}

const std::string& LogDatabase::movedAsidePath() const
{
    return m_movedAsidePath;
}

bool LogDatabase::vacuum()
{
    return execute("VACUUM", nullptr);
}

int LogDatabase::execLogException(const char* sql)
{
    int changes = 0;
    execute(sql ? sql : "", &changes);
    return changes;
}

bool LogDatabase::execute(const std::string& sql, int* changes)
{
    const KxDatabase::Connection connection = databaseConnection();
    try {
        if (!connection)
            throw std::runtime_error("log.db is not open");
        const int changed = KxStatement::execute(*connection, sql);
        if (changes)
            *changes = changed;
        return true;
    } catch (const std::exception& e) {
        KXLOG_ERROR("DB exception for query: '{}' error: {}", sql, e.what());
        return false;
    }
}

bool LogDatabase::deleteRowsOlderThenRetentionPeriod()
{
    const int hours = s_retentionPeriod;
    if (hours <= 0) {
        KXLOG_ERROR("m_retentionPeriod is invalid: {}", hours);
        return false;
    }
    return deleteRowsOlderThen(now() - static_cast<std::time_t>(hours) * 3600);
}

bool LogDatabase::deleteRowsOlderThen(std::time_t limit)
{
    KXLOG_SUPPO("Starting transaction to delete rows older then {} hours", (now() - limit) / 3600);
    if (!execute("BEGIN TRANSACTION", nullptr))
        return false;
    const KxDatabase::Connection connection = databaseConnection();
    bool succeeded = true;
    for (const char* table : ageTables) {
        const std::string sql = std::string("DELETE FROM ") + table + " WHERE timestamp < :timestamp";
        try {
            if (!connection)
                throw std::runtime_error("log.db is not open");
            KxStatement query(*connection, sql);
            query.bind(":timestamp", static_cast<int64_t>(limit));
            const int deleted = query.exec();
            KXLOG_SUPPO("Deleted {} rows from {} table", deleted, table);
        } catch (const std::exception& e) {
            KXLOG_ERROR("DB exception for query: '{}' error: {}", sql, e.what());
            succeeded = false;
        }
    }
    if (!execute("COMMIT TRANSACTION", nullptr)) {
        if (connection)
            connection->tryExec("ROLLBACK TRANSACTION");
        return false;
    }
    KXLOG_SUPPO("Transaction commited");
    return succeeded;
}

bool LogDatabase::deleteAllRows()
{
    // SIP rows that passed before the clearing would otherwise land after it.
    if (instance() == this)
        SipLogWriter::flush();
    const KxDatabase::Connection connection = databaseConnection();
    bool succeeded = true;
    bool deletedAny = false;
    for (const char* table : allTables) {
        std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        try {
            if (!connection)
                throw std::runtime_error("log.db is not open");
            KxStatement count(*connection, sql);
            const int rows = count.executeStep() ? count.getColumn(0).getInt() : 0;
            if (rows <= 0)
                continue;
            KXLOG_SUPPO("Deleting {} rows of {} table", rows, table);
            sql = std::string("DELETE FROM ") + table;
            deletedAny = KxStatement::execute(*connection, sql) > 0 || deletedAny;
        } catch (const std::exception& e) {
            KXLOG_ERROR("DB exception for query: '{}' error: {}", sql, e.what());
            succeeded = false;
        }
    }
    if (deletedAny) {
        KXLOG_SUPPO("Vacuuming log.db");
        vacuum();
        KXLOG_SUPPO("Vacuuming done");
    }
    return succeeded;
}

LogDatabase* LogDatabase::instance()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_defaultInstance;
}

bool LogDatabase::isDefaultInstanceOpen()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_defaultInstance && s_defaultInstance->isOpen();
}

KxDatabase::Connection LogDatabase::database()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Under the lock: the default instance cannot be destroyed meanwhile, and
    // the connection handed out stays usable whatever happens to it later.
    if (s_defaultInstance) {
        if (KxDatabase::Connection connection = s_defaultInstance->databaseConnection())
            return connection;
    }
    KxDatabase::Connection& connection = standBy();
    if (!connection)
        connection = std::make_shared<SQLite::Database>(":memory:", SQLite::OPEN_READONLY, 0);
    if (!s_standByReported.exchange(true))
        KXLOG_FATAL("No open LogDatabase::s_defaultInstance, log records fail until log.db is open");
    return connection;
}

KxDatabase::Connection LogDatabase::openDatabase()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_defaultInstance ? s_defaultInstance->databaseConnection() : nullptr;
}

bool LogDatabase::isSipEnabled()
{
    return s_isSipEnabled;
}

void LogDatabase::setSipEnabled(bool enabled)
{
    s_isSipEnabled = enabled;
}

bool LogDatabase::isWebEnabled()
{
    return s_isWebEnabled;
}

void LogDatabase::setWebEnabled(bool enabled)
{
    s_isWebEnabled = enabled;
}

bool LogDatabase::isChangeNotificationEnabled()
{
    return s_isChangeNotificationEnabled;
}

void LogDatabase::setChangeNotificationEnabled(bool enabled)
{
    s_isChangeNotificationEnabled = enabled;
}

bool LogDatabase::isPushNotificationEnabled()
{
    return s_isPushNotificationEnabled;
}

void LogDatabase::setPushNotificationEnabled(bool enabled)
{
    s_isPushNotificationEnabled = enabled;
}

void LogDatabase::setAllLogsEnabled(bool enabled, const char* reason)
{
    KXLOG_SUPPO("{} log.db, reason: {}", enabled ? "Enabling" : "Disabling", reason ? reason : "");
    s_isSipEnabled = enabled;
    s_isWebEnabled = enabled;
    s_isChangeNotificationEnabled = enabled;
    s_isPushNotificationEnabled = enabled;
}

void LogDatabase::setRetentionPeriod(int hours)
{
    s_retentionPeriod = hours;
}

int LogDatabase::retentionPeriod()
{
    return s_retentionPeriod;
}

void LogDatabase::discardQueuedRecords(const char* reason)
{
    const std::size_t web = WebLogRecordDao::discardQueue();
    const std::size_t push = PushNotificationLogRecordDao::discardQueue();
    if (web > 0 || push > 0)
        KXLOG_SUPPO("Dropped {} web and {} push records queued for log.db, reason: {}", web, push,
                    reason ? reason : "");
}

std::time_t LogDatabase::now()
{
    {
        std::lock_guard<std::mutex> lock(s_clockMutex);
        if (s_clock)
            return s_clock();
    }
    return std::time(nullptr);
}

void LogDatabase::setClock(std::function<std::time_t()> clock)
{
    std::lock_guard<std::mutex> lock(s_clockMutex);
    s_clock = std::move(clock);
}

} // namespace kx
