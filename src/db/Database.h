#pragma once

#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DatabaseThread;
struct sqlite3;

// The signed-in user's main database: its path, its key (hex text; empty for
// a plain-text file the user asked for), the user's kivo id, the main
// connection (the Qt default connection once open), the read-only connection
// and the database thread. Opening keys the file, brings the schema to the
// current version on the database thread and opens the log database beside it.
//
// Any code reaches the current object through instance(); worker threads take
// connections of their own with clone() or clone2().
class Database
{
public:
    // Closes and unregisters a heap-held per-thread connection. The handle goes
    // first: Qt removes a connection only once no handle to it is left.
    struct QSqlDatabaseDeleter
    {
        void operator()(QSqlDatabase* database) const;
    };
    using OwnedConnection = std::unique_ptr<QSqlDatabase, QSqlDatabaseDeleter>;

    // Written in a script's own transaction, so a script, the schema version it
    // reaches and its db_migrations row stand or fall together.
    struct MigrationRecord
    {
        int version = 0;
        QString fileName;
        QString md5;
    };

    static const char* const appVersion; // written to db_migrations.app_version
    static constexpr int defaultThreadStopTimeoutMs = 30000;
    // SQLite's own limit for its automatic checkpoint.
    static constexpr int defaultCheckpointPages = 1000;

    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    static Database* instance();

    QString databasePath() const;
    void setDatabasePath(const QString& path);
    void setMyKivoId(const QString& kivoId);
    // The raw key, kept as lower-case hex text.
    void setEncryptionKey(const QByteArray& key);
    void setEncryptionKeyHexString(const QString& hexKey);
    QString encryptionKeyString() const;

    bool isOpen() const;
    bool isNewDatabase() const { return m_isNew; }
    // The schema version found when the last update began, before any script ran.
    int version() const { return m_version; }
    QSqlDatabase database() const { return m_database; }

    // Opens and keys the file, updates its schema on the database thread and
    // opens the log database. False with the reason in `error` on failure.
    bool open(QString* error,
              const DatabaseHelper::ProgressCallback& progress = DatabaseHelper::ProgressCallback());
    // Stops the database thread and closes every connection; safe when never opened.
    void close();
    // SQLite's quick check of the whole file ("PRAGMA quick_check"), on the
    // database thread: it reads every page, a second and more at 60 MB, so
    // the session asks for it once its window shows, never while the user
    // waits. A damaged file is reported as corruption, as a statement that
    // met it would report it (DatabaseCorruptionHandler).
    void checkIntegrityInBackground();
    // Created and started on first call.
    DatabaseThread* databaseThread();
    // How long close() waits for the database thread; tests shorten it.
    void setThreadStopTimeoutMs(int milliseconds) { m_threadStopTimeoutMs = milliseconds; }
    // The main connection never checkpoints the write-ahead log itself: a
    // commit that leaves it at this many pages or more asks the database
    // thread for a passive checkpoint, one at a time. Tests lower it.
    void setCheckpointPages(int pages) { m_checkpointPages = pages; }
    // For tests only, the program never calls it: how long a clone's
    // statement waits inside SQLite for another connection's lock before
    // it reports busy (negative: the driver's default, 5 s). A test that
    // holds the write lock on purpose sees the waiting writer's retries
    // after a fraction of a second instead of after two whole waits.
    void setCloneBusyTimeoutMs(int milliseconds);

    // Connections for the calling thread. An unopened connection comes back
    // when the file cannot be opened or keyed; the caller closes and removes it.
    QSqlDatabase clone(const QString& connectionName, const QString& connectOptions) const;
    // Named "<name>-thread-<thread id>"; closed and removed with the handle.
    OwnedConnection clone2(const QString& name, const QString& connectOptions) const;
    // The GUI thread's read-only connection "ReadOnlyDatabase", opened on first request.
    QSqlDatabase readOnlyDatabase();

    bool transaction();
    bool commit();
    bool rollback();

    // True when the file holds no table, or cannot be read.
    bool isEmpty();
    bool areForeignKeysEnabled();
    void setForeignKeysEnabled(bool enabled);
    // Re-encrypts the file with the new raw key. The key is taken over only when
    // the file proves readable with it; the other open connections keep the old
    // key, so the caller closes and opens the database afterwards.
    bool reKey(const QByteArray& newKey);
    // Drops the copies of older messages and conversation legs once they are
    // empty. False when a query failed.
    bool postLoginUpdate15();

    static QString dateTimeToSqlite(const QDateTime& dateTime);
    static QString dateToSqlite(const QDate& date);
    static QDateTime sqliteToDateTime(const QString& text);
    static QDate sqliteToDate(const QString& text);

    // Writes a plain-text copy of an encrypted database; empty on success, else why not.
    static QString decryptDatabaseToPlaintext(const QString& encryptedPath, const QString& hexKey,
                                              const QString& plaintextPath);

    // Schema migrations: every script of the folder whose number is above the
    // file's version, in name order, each in one transaction with its version
    // and its db_migrations row. Run on the thread that owns the connection.
    bool updateDatabase(QSqlDatabase database, QString* error = nullptr);
    // Reads the script; a record, when given, is written with it (its md5 is
    // filled in from the text read).
    bool updateDatabaseFromFile(const QString& path, QSqlDatabase database, int* rowsAffected, QString* text,
                                MigrationRecord* record = nullptr, QString* error = nullptr);
    bool readDatabaseUpdateFile(const QString& path, QString* text);
    bool executeMultipleStatementsInTransaction(QString text, QSqlDatabase database, int* rowsAffected,
                                                QString* error = nullptr,
                                                const MigrationRecord* record = nullptr);
    void checkPreviousMigrationMd5(const QString& folder, const QString& name, int version,
                                   QSqlDatabase database);
    // The folder of the main database's scripts; tests and tools may point elsewhere.
    void setMigrationScriptFolder(const QString& folder) { m_scriptFolder = folder; }

private:
    bool openLogDatabases(QString* error);
    void closeLogDatabases();
    void stopDatabaseThread();
    void handCheckpointsToDatabaseThread();
    void restoreAutomaticCheckpoints();
    static int onMainConnectionCommit(void* self, sqlite3* connection, const char* schema, int walPages);
    bool recordMigration(QSqlDatabase& database, const MigrationRecord& record, QString* error);
    static bool hasColumn(QSqlDatabase database, const QString& table, const QString& column, bool* found,
                          QString* error);

    QSqlDatabase m_database;
    QSqlDatabase m_readOnlyDatabase;
    QString m_databasePath;
    int m_version = 0;
    bool m_isNew = false;
    DatabaseThread* m_databaseThread = nullptr;
    QString m_myKivoId;
    QString m_scriptFolder;
    int m_threadStopTimeoutMs = defaultThreadStopTimeoutMs;
    int m_checkpointPages = defaultCheckpointPages;
    // Shared with the checkpoint job, which may outlive this object on a
    // database thread that did not stop in time.
    std::shared_ptr<std::atomic<bool>> m_checkpointQueued = std::make_shared<std::atomic<bool>>(false);
    // Set while the database closes; a quick check still reading stops.
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);

    // What clones read, on any thread, while the GUI thread may set them. A
    // plain mutex: ThreadSanitizer sees it, not QMutex's futex inside QtCore.
    mutable std::mutex m_cloneMutex;
    QString m_encryptionKeyHex;
    KxDatabase::KeyFormat m_keyFormat = KxDatabase::RawHexKey;
    QString m_connectionName;
    int m_cloneBusyTimeoutMs = -1;
};
