/*
 * Opens the application's SQLite file, brings its schema up to date and hands out further
 * connections to it. open() checks the file header, opens the main connection with the key and
 * then runs the pending numbered scripts on the database thread, which afterwards also takes the
 * checkpoints and the quick check. The key, its format and the main connection's name are shared
 * with cloning threads and guarded by m_cloneMutex. close() works in a fixed order: the commit
 * hook goes first, then the thread, then the connections and the log databases.
 */
#include "db/Database.h"

#include "db/DatabaseCorruptionHandler.h"

#include "db/LogDatabase.h"

#include "db/DatabaseDriver.h"
#include "db/DatabaseThread.h"
#include "db/DebugSqlQuery.h"
#include "db/DecryptDatabase.h"
#include "db/SqlScript.h"
#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <atomic>

#include <sqlite3.h>

namespace {

// The Database constructed last; a destructor clears it only while it still points at that object.
std::atomic<Database*> s_instance{nullptr};

// A database thread that did not stop in time at close: the next one waits
// for it, since both use the connection name "DatabaseThread_db" and a second
// connection of that name would tear down the first one's driver under it.
QPointer<DatabaseThread> s_lingeringThread;

const char readOnlyConnectionName[] = "ReadOnlyDatabase";
const char readOnlyOption[] = "QSQLITE_OPEN_READONLY";
// A script containing this text fails as long as no id has been set.
const char kivoIdPlaceholder[] = "{my_kivo_id}";

// Run at every open, hence IF NOT EXISTS, and before the scripts, since each one adds its row
// here.
const char createMigrationsTable[] =
    "CREATE TABLE IF NOT EXISTS db_migrations (\nversion INTEGER,\nfilename TEXT,\n"
    "md5 TEXT,\nupdated_at DATETIME,\napp_version TEXT\n)";

// An earlier release created the FHIR tables as script 62; the released
// script 62 is another one, and the FHIR tables come with 63. FHIR tables in
// a file at version 62 are therefore always the earlier release's.
const char droppedAtVersion62[] = "DROP TABLE IF EXISTS fhir_patient;\n"
                                  "DROP TABLE IF EXISTS fhir_practitioner;\n"
                                  "DROP TABLE IF EXISTS fhir_encounter;\n"
                                  "DROP TABLE IF EXISTS fhir_encounter_participant;\n";

// Lets callers pass null when they do not want the text.
void setText(QString* out, const QString& text)
{
    if (out)
        *out = text;
}

// Opening and closing belong to the application's thread, like the main connection.
bool onApplicationThread()
{
    // Without an application object there is no thread to compare with, so every thread passes.
    return !QCoreApplication::instance() ||
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Adds a slash only where the folder lacks one: "sql" and "sql/" both give "sql/70.sql" for
// "70.sql".
QString inFolder(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// Stored with each migration record, so that a later checksum mismatch can name the release that
// ran the script.
const char* const Database::appVersion = "2.88 build 836";

void Database::QSqlDatabaseDeleter::operator()(QSqlDatabase* database) const
{
    if (!database)
        return;
    // The name is read while the object still exists. removeDatabase() comes last because Qt
    // expects no QSqlDatabase to refer to a connection that is being removed.
    const QString name = database->connectionName();
    database->close();
    delete database;
    QSqlDatabase::removeDatabase(name);
}

Database::Database() : m_scriptFolder(SqlScript::mainDatabaseFolder())
{
    s_instance.store(this);
}

Database::~Database()
{
    close();
    // On a mismatch compare_exchange_strong() overwrites its first argument, so it gets a local
    // copy; a newer instance then stays registered.
    Database* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
    DebugSqlQuery::printDebugStats();
}

// Null before the first Database is constructed and after the registered one is destroyed.
Database* Database::instance()
{
    return s_instance.load();
}

QString Database::databasePath() const
{
    return m_databasePath;
}

// Takes effect at the next open(); a connection that is already open stays with its old file.
void Database::setDatabasePath(const QString& path)
{
    m_databasePath = path;
}

void Database::setMyKivoId(const QString& kivoId)
{
    m_myKivoId = kivoId;
}

// Each byte becomes two hex digits, so 32 bytes are kept as 64 characters.
void Database::setEncryptionKey(const QByteArray& key)
{
    setEncryptionKeyHexString(QString::fromLatin1(key.toHex()));
}

// Only remembers the key for later opens and clones; changing the key of the file itself is the
// work of reKey(). An empty string stands for a plain-text database.
void Database::setEncryptionKeyHexString(const QString& hexKey)
{
    const std::lock_guard<std::mutex> lock(m_cloneMutex);
    m_encryptionKeyHex = hexKey;
    // A first assumption: open() replaces it with the format that the main connection was opened
    // with.
    m_keyFormat = KxDatabase::RawHexKey;
}

QString Database::encryptionKeyString() const
{
    const std::lock_guard<std::mutex> lock(m_cloneMutex);
    return m_encryptionKeyHex;
}

bool Database::isOpen() const
{
    return m_database.isOpen();
}

// Each stage needs the one before it: header check, main connection, migration, checkpoints, log
// databases. When the update or the log databases fail, it returns false with the main connection
// still open, so isOpen() alone does not tell that open() succeeded.
bool Database::open(QString* errorOut, const DatabaseHelper::ProgressCallback& progress)
{
    Q_ASSERT(onApplicationThread());
    QString ignored;
    // The code below writes through this pointer without testing it, so a null from the caller is
    // replaced by a local string.
    QString* error = errorOut ? errorOut : &ignored;
    QLOG_SUPPO() << "DB driver name:" << DatabaseDriver::name();
    error->clear();
    if (isOpen()) {
        QLOG_WARN() << "Database is open already; closing it before opening again";
        close();
    }

    const QString key = encryptionKeyString();
    {
        // A plain-text file where an encrypted one belongs is used only when
        // the user asked for a plain-text database (no key): taking it silently
        // would let anyone who can write the folder turn encryption off.
        QFile file(m_databasePath);
        // A plain-text SQLite file begins with these 15 characters and a zero byte. A file that is
        // missing or cannot be read does not match and is left to openDatabase().
        if (file.open(QIODevice::ReadOnly) && file.read(15) == QByteArrayLiteral("SQLite format 3")) {
            if (!key.isEmpty()) {
                *error = QStringLiteral("Cannot open the database: the file is not encrypted");
                QLOG_ERROR() << *error << m_databasePath;
                return false;
            }
            QLOG_INFO() << "Not using db key";
        }
    }

    // updateDatabase() sets this once the version is known; a failure before that leaves it false.
    m_isNew = false;
    if (!DatabaseHelper::openDatabase(&m_database, m_databasePath, key, QString(), false, true, error,
                                      progress))
        return false;
    {
        // clone() reads these from other threads, so name and format change together under the
        // lock.
        const std::lock_guard<std::mutex> lock(m_cloneMutex);
        m_connectionName = m_database.connectionName();
        // Clones key the file in the form the opening found to work.
        KxDatabase* kx = KxDatabase::isDefaultInstanceOpen() ? KxDatabase::defaultInstance() : nullptr;
        // Raw hex is the fallback when no default instance is open or when it was opened without a
        // key.
        m_keyFormat = kx && kx->keyFormat() != KxDatabase::NoKey ? kx->keyFormat() : KxDatabase::RawHexKey;
    }

    if (progress)
        progress(DatabaseHelper::UpdatingStarted);
    bool updated = false;
    // Remains as the message if the job never runs, in which case "updated" stays false as well.
    // The job writes both locals by reference, so the call that posts it has to wait until it is
    // done.
    QString updateError = QStringLiteral("the database thread did not run the update");
    // The login window keeps painting its progress text while the update runs.
    databaseThread()->postAndWaitProcessingEvents(
        [&](QSqlDatabase database) { updated = updateDatabase(database, &updateError); });
    if (progress)
        progress(DatabaseHelper::UpdatingFinished);
    if (!updated) {
        *error = QStringLiteral("Cannot update the database: ") + updateError;
        QLOG_ERROR() << *error;
        return false;
    }
    handCheckpointsToDatabaseThread();
    return openLogDatabases(error);
}

// A checkpoint writes and syncs up to the whole log into the file: done inside
// the commit that crosses SQLite's limit, it froze the window for 50-100 ms
// every few hundred messages. A passive checkpoint on another connection runs
// beside the main connection's writes and never waits for them.
void Database::handCheckpointsToDatabaseThread()
{
    sqlite3* connection = DatabaseHelper::sqliteHandle(m_database);
    if (!connection)
        return;
    // A flag left set by an earlier job that never ran would keep the hook from ever posting
    // again.
    m_checkpointQueued->store(false);
    // SQLite's automatic checkpoint is itself such a hook and a connection has only one, so this
    // call switches it off. The hook holds a bare pointer to this object and must be replaced
    // before the object goes.
    sqlite3_wal_hook(connection, &Database::onMainConnectionCommit, this);
}

// Registering the automatic checkpoint replaces the connection's hook, so this also detaches
// onMainConnectionCommit().
void Database::restoreAutomaticCheckpoints()
{
    if (sqlite3* connection = DatabaseHelper::sqliteHandle(m_database))
        sqlite3_wal_autocheckpoint(connection, defaultCheckpointPages);
}

// SQLite calls this right after a commit, on the committing thread, with the length of the log in
// pages. It only queues the work, so the commit does not wait for the checkpoint.
int Database::onMainConnectionCommit(void* self, sqlite3* /*connection*/, const char* schema, int walPages)
{
    auto* database = static_cast<Database*>(self);
    // Keeps at most one checkpoint request waiting. With a limit of 1000 pages, a commit that
    // reaches 1000 sets the flag and posts a job; one that reaches 1004 before the job starts
    // finds the flag set and posts nothing. The length is tested first, so short logs never set
    // the flag.
    if (walPages < database->m_checkpointPages || database->m_checkpointQueued->exchange(true))
        return SQLITE_OK;
    // The name belongs to SQLite and is only lent for this call, while the job runs later, so it
    // is copied.
    const QByteArray schemaName(schema);
    // Shared ownership keeps the flag alive for a job that outlasts this object, which happens
    // when the thread does not stop in time.
    const std::shared_ptr<std::atomic<bool>> queued = database->m_checkpointQueued;
    database->databaseThread()->post([schemaName, queued](QSqlDatabase threadConnection) {
        // Cleared first: commits during the checkpoint may need the next one.
        queued->store(false);
        sqlite3* connection = DatabaseHelper::sqliteHandle(threadConnection);
        if (!connection)
            return;
        int walFrames = 0;
        int checkpointed = 0;
        const int result = sqlite3_wal_checkpoint_v2(connection, schemaName.constData(), SQLITE_CHECKPOINT_PASSIVE,
                                                     &walFrames, &checkpointed);
        // Busy is no failure here: the remaining frames stay in the log for a later checkpoint.
        if (result != SQLITE_OK && result != SQLITE_BUSY)
            QLOG_WARN() << "Checkpoint of the write-ahead log failed:" << sqlite3_errstr(result);
    });
    // An error code would make the statement report a failure although its commit has already
    // taken place.
    return SQLITE_OK;
}

bool Database::openLogDatabases(QString* error)
{
    // Beside kxlib's main connection, which is open and migrated by now, with the same key.
    return LogDatabase::openBesideMainDatabase(encryptionKeyString(), error);
}

void Database::closeLogDatabases()
{
    LogDatabase::closeBesideMainDatabase();
}

// Queues a quick check on the database thread. Only problems that the check itself lists go to
// DatabaseCorruptionHandler; a check that was stopped or could not run is merely logged.
void Database::checkIntegrityInBackground()
{
    if (!isOpen())
        return;
    // Copied here, so that the job does not read the member from another thread.
    const QString path = m_databasePath;
    // close() leaves the flag set; without this reset, a check after reopening would be
    // interrupted at once.
    m_closing->store(false);
    databaseThread()->post([path, closing = m_closing](QSqlDatabase db) {
        QLOG_SUPPO() << "Starting database quick check";
        // A logout does not wait for the whole file to be read: closing
        // interrupts the check.
        sqlite3* connection = DatabaseHelper::sqliteHandle(db);
        // Captures nothing, so that it converts to the plain function pointer SQLite takes. A
        // result other than zero interrupts the running statement.
        const auto interrupted = [](void* flag) {
            return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
        };
        // SQLite calls the handler about every 10000 steps of its virtual machine. It gets a bare
        // pointer to the flag, which the job's own shared pointer keeps alive until the handler is
        // removed below.
        if (connection)
            sqlite3_progress_handler(connection, 10000, interrupted, closing.get());
        DebugSqlQuery query(db);
        // A page that cannot be read at all fails the statement, which the
        // query reports itself.
        const bool ran = query.exec(QStringLiteral("PRAGMA quick_check"));
        // A sound file gives the single row "ok"; otherwise the rows describe problems.
        QStringList problems;
        while (ran && query.next()) {
            const QString line = query.value(0).toString();
            if (line != QLatin1String("ok"))
                problems << line;
        }
        // Read before finish(), which resets the query's last error.
        const QString failure = query.lastError().text();
        query.finish();
        // Later jobs use the same connection: a handler left behind would point to a flag this job
        // no longer keeps alive.
        if (connection)
            sqlite3_progress_handler(connection, 0, nullptr, nullptr);
        // Comes before the test of "ran", since an interrupted statement fails too and would be
        // logged as a failed check.
        if (closing->load()) {
            QLOG_SUPPO() << "Database quick check stopped: the database closes";
            return;
        }
        if (!ran) {
            QLOG_ERROR() << "Database quick check failed:" << failure;
            return;
        }
        if (problems.isEmpty()) {
            QLOG_SUPPO() << "Database quick integrity passed";
            return;
        }
        QLOG_ERROR() << "Database quick check failed:" << problems.size()
                     << "problems, the first:" << problems.first();
        DatabaseCorruptionHandler::report(DatabaseCorruptionHandler::CorruptionError, path.toStdString());
    });
}

// Also called by the destructor and by open() on an open database, so it has to cope with parts
// that were never opened. The key stays set, so open() can follow without setting it again.
void Database::close()
{
    Q_ASSERT(onApplicationThread());
    QLOG_SUPPO() << "Closing database";
    // A running quick check sees this at its next handler call and ends, which lets the thread
    // stop within its timeout.
    m_closing->store(true);
    // Nothing may ask the stopping thread for a checkpoint; closing checkpoints anyway.
    restoreAutomaticCheckpoints();
    // After this, a call of databaseThread() would start a new thread; the commit hook, which
    // makes such calls, is detached by now.
    stopDatabaseThread();

    if (m_readOnlyDatabase.isValid()) {
        m_readOnlyDatabase.close();
        // Assigning an empty object gives up the reference held here, which has to happen before
        // removeDatabase().
        m_readOnlyDatabase = QSqlDatabase();
        QSqlDatabase::removeDatabase(QLatin1String(readOnlyConnectionName));
    }
    if (m_database.isValid()) {
        // Kept aside, because the handle no longer knows the name once it has been emptied.
        const QString name = m_database.connectionName();
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    {
        const std::lock_guard<std::mutex> lock(m_cloneMutex);
        // From here on, clone() finds no main connection to copy.
        m_connectionName.clear();
    }
    KxDatabase::deleteDefaultInstance();
    m_isNew = false;
    closeLogDatabases();
}

// Asks the thread to quit and waits a limited time. A thread that needs longer is left to finish
// alone, and databaseThread() waits for it before starting the next one.
void Database::stopDatabaseThread()
{
    if (!m_databaseThread)
        return;
    DatabaseThread* thread = m_databaseThread;
    // Cleared before the wait, so this object no longer refers to a thread that may soon be
    // deleted.
    m_databaseThread = nullptr;

    QLOG_SUPPO() << "Stopping database thread";
    thread->postQuitRequest();
    // qMax() keeps a negative timeout from becoming a huge unsigned number: -1 would turn into the
    // value with which QThread waits without limit.
    if (thread->wait(static_cast<unsigned long>(qMax(0, m_threadStopTimeoutMs)))) {
        QLOG_SUPPO() << "Database thread stopped";
        delete thread;
        return;
    }
    // Destroying a running QThread ends the process: it goes once its jobs are done.
    QLOG_ERROR() << "Database thread did not stop within" << m_threadStopTimeoutMs
                 << "ms; it is deleted once its queued jobs have run";
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        delete thread; // finished before the connection was made; its queued deletion goes with it
    else
        s_lingeringThread = thread;
}

// Starts the thread at the first request and returns the same one until stopDatabaseThread(). The
// caller must not delete it.
DatabaseThread* Database::databaseThread()
{
    if (!m_databaseThread) {
        // The QPointer becomes null by itself when the old thread is deleted. The wait has no
        // timeout, so the caller blocks until the old jobs are done.
        if (s_lingeringThread && s_lingeringThread->isRunning()) {
            QLOG_WARN() << "Waiting for the previous database thread to finish its jobs";
            s_lingeringThread->wait();
        }
        m_databaseThread = new DatabaseThread(this);
        m_databaseThread->start();
        // Follows start(), because setPriority() has no effect on a thread that is not running.
        m_databaseThread->setPriority(QThread::LowPriority);
    }
    return m_databaseThread;
}

// Holds for clones opened afterwards; a negative value leaves the driver's own timeout in place.
void Database::setCloneBusyTimeoutMs(int milliseconds)
{
    const std::lock_guard<std::mutex> lock(m_cloneMutex);
    m_cloneBusyTimeoutMs = milliseconds;
}

// Opens a second connection to the main file, to be used on the calling thread, as Qt requires.
// Failure shows only in the returned object, so callers have to test isOpen().
QSqlDatabase Database::clone(const QString& connectionName, const QString& connectOptions) const
{
    QString mainConnection;
    QString key;
    KxDatabase::KeyFormat keyFormat;
    int busyTimeoutMs;
    {
        // Everything is copied in one go, so key and format match even while reKey() changes them.
        // The slow work of opening then runs without the lock.
        const std::lock_guard<std::mutex> lock(m_cloneMutex);
        mainConnection = m_connectionName;
        key = m_encryptionKeyHex;
        keyFormat = m_keyFormat;
        busyTimeoutMs = m_cloneBusyTimeoutMs;
    }
    // The by-name form reads the main connection's settings safely from any thread.
    QSqlDatabase database = QSqlDatabase::cloneDatabase(mainConnection, connectionName);
    QString options = connectOptions;
    // A timeout given by the caller wins. Otherwise it is appended after a semicolon:
    // "QSQLITE_OPEN_READONLY" with 500 ms becomes
    // "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=500".
    if (busyTimeoutMs >= 0 && !options.contains(QLatin1String("QSQLITE_BUSY_TIMEOUT"))) {
        if (!options.isEmpty())
            options += QLatin1Char(';');
        options += QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    }
    database.setConnectOptions(options);
    if (!database.open()) {
        QLOG_ERROR() << "Cannot open a cloned database with options:" << options
                     << " and clone name:" << connectionName << "error:" << database.lastError().text();
        return database;
    }
    if (!key.isEmpty()) {
        std::string pragma;
        if (!KxDatabase::keyPragma(key.toStdString(), keyFormat, &pragma)) {
            // Unkeyed, every read would fail as "not a database", which reads as corruption.
            QLOG_ERROR()
                << "Cannot key a cloned database: the key has not the form of its key format, clone name:"
                << connectionName;
            // Closed, so that the caller's isOpen() test fails instead of its first query.
            database.close();
            return database;
        }
        QSqlQuery(database).exec(QString::fromStdString(pragma));
    }
    const bool readOnly = connectOptions.contains(QLatin1String(readOnlyOption));
    for (const std::string& pragma : KxDatabase::defaultPragmas(readOnly))
        QSqlQuery(database).exec(QString::fromStdString(pragma));
    return database;
}

Database::OwnedConnection Database::clone2(const QString& name, const QString& connectOptions) const
{
    // The thread id lets several threads use the same name at once: "search" on thread 4711
    // becomes "search-thread-4711". Within one thread the name must still be unique, since Qt
    // replaces an existing connection of the same name.
    const QString connectionName =
        QStringLiteral("%1-thread-%2").arg(name).arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    // The deleter closes and unregisters the connection, so the holder must let go of its queries
    // first and release it on this thread.
    return OwnedConnection(new QSqlDatabase(clone(connectionName, connectOptions)));
}

// Opened at the first call and kept until close(). If opening fails, the closed connection is
// returned and the next call tries again.
QSqlDatabase Database::readOnlyDatabase()
{
    Q_ASSERT(onApplicationThread());
    if (!m_readOnlyDatabase.isOpen()) {
        if (m_readOnlyDatabase.isValid()) {
            // A clone that failed to open before: tried again under the same name.
            m_readOnlyDatabase = QSqlDatabase();
            QSqlDatabase::removeDatabase(QLatin1String(readOnlyConnectionName));
        }
        // The read-only pragmas ("PRAGMA read_uncommitted = 1") come with the clone.
        m_readOnlyDatabase = clone(QLatin1String(readOnlyConnectionName), QLatin1String(readOnlyOption));
    }
    return m_readOnlyDatabase;
}

// Like commit() and rollback(), this concerns the main connection only; work on clones or on the
// database thread is not part of the transaction.
bool Database::transaction()
{
    return m_database.transaction();
}

bool Database::commit()
{
    return m_database.commit();
}

bool Database::rollback()
{
    return m_database.rollback();
}

// A query that fails also counts as empty. After a successful update the answer is false even for
// a new file, since db_migrations exists by then.
bool Database::isEmpty()
{
    DebugSqlQuery query(m_database);
    return !(query.exec(QStringLiteral("SELECT type FROM sqlite_master WHERE type = 'table' LIMIT 1")) &&
             query.next());
}

// A failed query or a missing row, as from an SQLite built without foreign keys, counts as off.
bool Database::areForeignKeysEnabled()
{
    DebugSqlQuery query(m_database);
    return query.exec(QStringLiteral("PRAGMA foreign_keys")) && query.next() && query.value(0).toInt() == 1;
}

void Database::setForeignKeysEnabled(bool enabled)
{
    DebugSqlQuery query(m_database);
    query.exec(QStringLiteral("PRAGMA foreign_keys = ") +
               (enabled ? QLatin1String("ON") : QLatin1String("OFF")));
}

// Encrypts the open file with a new raw key and reads from it as a test before the stored key
// changes. On every failure the stored key stays the old one.
bool Database::reKey(const QByteArray& newKey)
{
    const QString hex = QString::fromLatin1(newKey.toHex());
    // The digits go into the statement below, so their form is checked first. 32 bytes give 64
    // digits, 48 bytes give 96.
    if (!KxDatabase::isHexKey(hex.toStdString())) {
        QLOG_ERROR() << "Cannot re-key the database: a raw key has 32 or 48 bytes, not" << newKey.size();
        return false;
    }
    if (encryptionKeyString().isEmpty()) {
        // PRAGMA REKEY cannot encrypt a plain-text file; that takes an export.
        QLOG_ERROR() << "Cannot re-key a plain-text database";
        return false;
    }
    QSqlQuery rekey(m_database);
    if (!rekey.exec(QStringLiteral("PRAGMA REKEY = \"x'%1'\"").arg(hex))) {
        QLOG_ERROR() << "PRAGMA REKEY failed:" << rekey.lastError().text();
        return false;
    }
    QSqlQuery check(m_database);
    if (!check.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) || !check.next()) {
        QLOG_ERROR() << "The database cannot be read after PRAGMA REKEY:" << check.lastError().text();
        return false;
    }
    // Taken only for the final change, so a clone made meanwhile gets either both old values or
    // both new ones.
    const std::lock_guard<std::mutex> lock(m_cloneMutex);
    m_encryptionKeyHex = hex;
    m_keyFormat = KxDatabase::RawHexKey;
    return true;
}

// Drops two leftover tables once they hold no rows. Each is handled on its own, so trouble with
// the first does not keep the second from being tried. A table that is missing or still has rows
// is no failure, and a later call looks again.
bool Database::postLoginUpdate15()
{
    bool ok = true;
    for (const QString& table : {QStringLiteral("message_db14"), QStringLiteral("conversation_leg_db14")}) {
        // Looked up first: counting a table that has gone would be reported as a
        // schema error, and that path ends in the user's database being reset.
        DebugSqlQuery exists(m_database);
        exists.prepare(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = :name"));
        exists.bindValue(QStringLiteral(":name"), table);
        if (!exists.exec()) {
            ok = false;
            continue;
        }
        if (!exists.next())
            continue;
        exists.finish();

        DebugSqlQuery count(m_database);
        if (!count.exec(QStringLiteral("SELECT COUNT(1) FROM ") + table)) {
            ok = false;
            continue;
        }
        // Without a result row the table does not count as empty, so nothing is dropped on a
        // doubtful answer.
        const bool empty = count.next() && count.value(0).toLongLong() == 0;
        // A SELECT still open on this connection would make DROP TABLE fail because the table is
        // locked.
        count.finish();
        if (empty) {
            DebugSqlQuery drop(m_database);
            // The statement stands left of &&, so it runs even when "ok" is already false.
            ok = drop.exec(QStringLiteral("DROP TABLE ") + table) && ok;
        }
    }
    return ok;
}

// Without an AM/PM part in the pattern, Qt's hh counts to 23, so 15:04 is written as "15:04:00"
// and matches the HH used for reading. Milliseconds and time zone are dropped; an invalid value
// gives an empty string.
QString Database::dateTimeToSqlite(const QDateTime& dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString Database::dateToSqlite(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// The text holds no zone, so the result is in local time. Text of another form, for example with
// milliseconds, gives an invalid QDateTime.
QDateTime Database::sqliteToDateTime(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The whole text has to match, so a value with a time after the date gives an invalid QDate.
QDate Database::sqliteToDate(const QString& text)
{
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

// Mind the order of arguments: here the key stands between the two paths, while toPlaintext()
// takes it after them.
QString Database::decryptDatabaseToPlaintext(const QString& encryptedPath, const QString& hexKey,
                                             const QString& plaintextPath)
{
    return DecryptDatabase::toPlaintext(encryptedPath, plaintextPath, hexKey, QStringList());
}

// ---- schema migrations ----

bool Database::updateDatabase(QSqlDatabase database, QString* error)
{
    // Finds the version of the file and runs every script with a higher number, each in a
    // transaction of its own. From version 70 with scripts up to 72, a failure in 72 keeps the
    // work of 71, and the next open() goes on with 72.
    const QString folder = m_scriptFolder;
    const QStringList names = SqlScript::list(folder);

    int version = 0;
    {
        DebugSqlQuery query(database);
        if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next()) {
            version = query.value(0).toInt();
            // Keeps the version found in the file; the scripts run below do not change it.
            m_version = version;
        }
    }
    // These queries serve the log alone, so they are skipped when the log level would drop their
    // output.
    if (QsLogging::Logger::instance().loggingLevel() <= QsLogging::SupportLevel) {
        DebugSqlQuery sqliteVersion(database);
        if (sqliteVersion.exec(QStringLiteral("SELECT sqlite_version() AS sqlite_version")) &&
            sqliteVersion.next())
            QLOG_SUPPO() << "SQLite version:" << sqliteVersion.value(0).toString();
        DebugSqlQuery compileOptions(database);
        QStringList options;
        if (compileOptions.exec(QStringLiteral("PRAGMA compile_options"))) {
            while (compileOptions.next())
                options << compileOptions.value(0).toString();
        }
        QLOG_SUPPO() << "SQLite compile options:" << options.join(QLatin1Char(' '));
    }
    if (version == 0) {
        // Files of the first releases kept their version in a table of their own.
        DebugSqlQuery legacy(database);
        // Looked up first, because selecting from a missing table would be an error, and newer
        // files do not have this one.
        if (legacy.exec(QStringLiteral(
                "SELECT name FROM sqlite_master WHERE type='table' AND name='database_info'")) &&
            legacy.next()) {
            DebugSqlQuery info(database);
            if (info.exec(QStringLiteral("SELECT version FROM database_info")) && info.next()) {
                version = info.value(0).toInt();
                m_version = version;
            }
        }
    }
    {
        DebugSqlQuery create(database);
        if (!create.exec(QLatin1String(createMigrationsTable))) {
            setText(error, create.lastError().text());
            QLOG_ERROR() << "Cannot create the table db_migrations:" << create.lastError().text();
            return false;
        }
    }
    if (version == 62) {
        int rows = 0;
        executeMultipleStatementsInTransaction(QLatin1String(droppedAtVersion62), database, &rows);
        // Version 62 also means a file of this release whose script 63 failed
        // (a full disk, say). Its script 62 ran, and running it again fails on
        // the column it adds, at every open. Only that column tells the two
        // apart: a file may hold it without the db_migrations row of the
        // script, and a row without the column would leave the column missing.
        bool muteColumn = false;
        if (!hasColumn(database, QStringLiteral("conversation"), QStringLiteral("is_muted"), &muteColumn,
                       error))
            return false;
        // With the column present, the loop starts at 63. Without it, the version goes back to 61,
        // so that 62 runs first and adds the column.
        if (muteColumn)
            QLOG_INFO() << "Database at version 62 holds the released script 62; continuing from 63";
        else
            version = 61;
    }
    // Set after the lookup in database_info, so a file of the first releases is not taken for a
    // new one.
    m_isNew = version == 0;

    int position = 0;
    for (const QString& name : names) {
        // Counts ignored scripts too, as it stands in for a number that cannot be read from the
        // name: the third file in the list gets 3.
        ++position;
        int number = SqlScript::versionOf(name);
        if (number < 0) {
            QLOG_FATAL() << "Cannot determine db version from upgrade file name:" << name;
            number = position;
        }
        const QString pattern = SqlScript::ignorePatternOf(name);
        // An ignored script is neither run nor recorded, so the file's version does not move for
        // it.
        if (!pattern.isEmpty()) {
            QLOG_SUPPO() << "Ignoring db update:" << name << "because matches pattern:" << pattern;
            continue;
        }
        // "version" stays at its starting value throughout the loop, so two scripts sharing a new
        // number both run. Scripts applied earlier only have their text compared with the recorded
        // checksum.
        if (number <= version) {
            checkPreviousMigrationMd5(folder, name, number, database);
            continue;
        }
        QLOG_SUPPO() << "Updating database to version " << number << "file:" << name;
        int rows = 0;
        MigrationRecord record;
        record.version = number;
        record.fileName = name;
        if (!updateDatabaseFromFile(inFolder(folder, name), database, &rows, nullptr, &record, error)) {
            QLOG_ERROR() << "Database update failed, number of rows affected:" << rows;
            return false;
        }
        if (rows > 0)
            QLOG_SUPPO() << "number of rows affected:" << rows;
    }
    return true;
}

// Without a record the script still runs, but neither user_version nor db_migrations changes.
bool Database::updateDatabaseFromFile(const QString& path, QSqlDatabase database, int* rowsAffected,
                                      QString* text, MigrationRecord* record, QString* error)
{
    QString script;
    if (!readDatabaseUpdateFile(path, &script)) {
        if (rowsAffected)
            *rowsAffected = 0;
        setText(error, QStringLiteral("Cannot read SQL commands from resource file ") + path);
        return false;
    }
    setText(text, script);
    if (record)
        record->md5 = SqlScript::md5Hex(script); // of the text as shipped, before the user id goes in
    return executeMultipleStatementsInTransaction(script, database, rowsAffected, error, record);
}

// An empty text counts as a failed read, so an update cannot pass over a script without running
// it.
bool Database::readDatabaseUpdateFile(const QString& path, QString* text)
{
    *text = SqlScript::read(path);
    if (text->isEmpty()) {
        QLOG_ERROR() << "Cannot read SQL commands from resource file" << path;
        return false;
    }
    return true;
}

// Runs the whole script and its optional record as one transaction, so a failure leaves the file
// as it was. The text is taken by value, as the placeholder is replaced in the copy.
bool Database::executeMultipleStatementsInTransaction(QString text, QSqlDatabase database, int* rowsAffected,
                                                      QString* error, const MigrationRecord* record)
{
    int ignoredRows = 0;
    int& rows = rowsAffected ? *rowsAffected : ignoredRows;
    // Counts up to the failing statement and is not reset by a rollback, so after a failure it
    // tells the rows touched, not the rows kept.
    rows = 0;

    const QString placeholder = QLatin1String(kivoIdPlaceholder);
    if (text.contains(placeholder)) {
        if (m_myKivoId.isEmpty()) {
            // Running on would write the placeholder itself into the user's data.
            QLOG_ERROR() << "Cannot replace variable" << placeholder
                         << "in SQL update script because m_myKivoId is empty";
            setText(error,
                    QStringLiteral("Cannot replace variable {my_kivo_id} in SQL update script because the "
                                   "user's kivo id is empty"));
            return false;
        }
        // The scripts put the placeholder inside their own quotes.
        QString quotedId = m_myKivoId;
        // SQL writes a quote inside a quoted string twice: a'b becomes a''b. A single one would
        // end the string early.
        quotedId.replace(QLatin1Char('\''), QLatin1String("''"));
        text.replace(placeholder, quotedId);
    }

    if (!database.transaction()) {
        setText(error, database.lastError().text());
        QLOG_ERROR() << "Cannot begin a transaction for an SQL update script:" << database.lastError().text();
        return false;
    }
    const QStringList statements = SqlScript::split(text);
    for (int i = 0; i < statements.size(); ++i) {
        const QString statement = statements.at(i).trimmed();
        if (statement.isEmpty())
            continue;
        // Declared outside the inner block, which ends the query before the rollback while its
        // error text lives on.
        QString failure;
        {
            DebugSqlQuery query(database);
            if (query.exec(statement)) {
                // Qt gives -1 when the number is unknown, which must not lower the sum.
                const int affected = query.numRowsAffected();
                if (affected > 0)
                    rows += affected;
                continue;
            }
            failure = query.lastError().text();
        }
        // Blank pieces skipped above are counted too, so the number is the place in the list from
        // split(), starting at 1.
        QLOG_ERROR() << QStringLiteral("Error in statement #%1 of sql file:").arg(i + 1).toUtf8().constData()
                     << statement;
        database.rollback();
        setText(error, failure);
        return false;
    }
    QString failure;
    // Written before the commit: user_version is part of the transaction like any table, so a
    // script and its version number take effect together or not at all.
    if (record && !recordMigration(database, *record, &failure)) {
        database.rollback();
        setText(error, failure);
        return false;
    }
    if (!database.commit()) {
        // The text is saved before rollback() can replace it. The rollback is needed because a
        // failed commit, when the file is busy for instance, can leave the transaction open, and
        // the next one could not begin.
        failure = database.lastError().text();
        QLOG_ERROR() << "Cannot commit an SQL update script:" << failure;
        database.rollback();
        setText(error, failure);
        return false;
    }
    return true;
}

// Must run inside the caller's transaction, which the caller rolls back when this returns false.
// Unlike in the functions above, "error" must not be null.
bool Database::recordMigration(QSqlDatabase& database, const MigrationRecord& record, QString* error)
{
    DebugSqlQuery version(database);
    if (!version.exec(QStringLiteral("PRAGMA user_version = %1").arg(record.version))) {
        *error = version.lastError().text();
        return false;
    }
    DebugSqlQuery insert(database);
    if (!insert.prepare(
            QStringLiteral("INSERT INTO db_migrations(version, filename, md5, updated_at, app_version) "
                           "VALUES (:version, :filename, :md5, :updated_at, :app_version)"))) {
        *error = insert.lastError().text();
        return false;
    }
    insert.bindValue(QStringLiteral(":version"), record.version);
    insert.bindValue(QStringLiteral(":filename"), record.fileName);
    insert.bindValue(QStringLiteral(":md5"), record.md5);
    // Stored as whole seconds since 1970, although the column is declared DATETIME;
    // checkPreviousMigrationMd5() reads it back the same way.
    insert.bindValue(QStringLiteral(":updated_at"), QDateTime::currentSecsSinceEpoch());
    insert.bindValue(QStringLiteral(":app_version"), QLatin1String(appVersion));
    if (!insert.exec()) {
        *error = insert.lastError().text();
        return false;
    }
    return true;
}

// The return value tells whether the query ran, and *found holds the answer. On failure *found is
// left untouched.
bool Database::hasColumn(QSqlDatabase database, const QString& table, const QString& column, bool* found,
                         QString* error)
{
    // No error for a missing table: pragma_table_info has no rows for it.
    DebugSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT 1 FROM pragma_table_info(:table) WHERE name = :column"));
    query.bindValue(QStringLiteral(":table"), table);
    query.bindValue(QStringLiteral(":column"), column);
    if (!query.exec()) {
        setText(error, query.lastError().text());
        QLOG_ERROR() << "Cannot read the columns of" << table << ":" << query.lastError().text();
        return false;
    }
    *found = query.next();
    return true;
}

// Logs when a script's text differs from the one that ran on this file. It changes nothing and
// does not stop the update.
void Database::checkPreviousMigrationMd5(const QString& folder, const QString& name, int version,
                                         QSqlDatabase database)
{
    // The latest record of the version: a script run again (version 62) has two.
    DebugSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT filename, md5, updated_at, app_version FROM db_migrations "
                                 "WHERE version = :version ORDER BY rowid DESC LIMIT 1"));
    query.bindValue(QStringLiteral(":version"), version);
    // Files migrated before db_migrations existed have no rows for their old scripts.
    if (!query.exec() || !query.next())
        return;
    QString text;
    if (!readDatabaseUpdateFile(inFolder(folder, name), &text))
        return;
    // Both checksums are of the text with the placeholder still in it, so the user's id plays no
    // part in the comparison.
    if (SqlScript::md5Hex(text) == query.value(1).toString())
        return;
    QLOG_FATAL() << "Migration MD5 mismatch for version" << version << "current file:" << name
                 << "previous file: " << query.value(0).toString()
                 << "then app version:" << query.value(3).toString() << "updated at:"
                 << QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong()).toString(Qt::ISODate);
}
