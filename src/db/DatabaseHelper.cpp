#include "db/DatabaseHelper.h"

#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "qslog/QsLog.h"
#include "util/FileUtil.h"
#include "util/NestedLoop.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>

#include <atomic>

#include <sqlite3.h>

namespace {

constexpr int sqliteNotADatabase = 26;
// Reading sqlite_master makes SQLite load and decrypt the first page, which is the real test. A
// database without tables passes too, since only the error counts and not whether a row came back.
const char probeQuery[] = "SELECT type FROM sqlite_master WHERE type = 'table' LIMIT 1";

// Returns before any text is built when the logger's threshold lies above the level. The logged
// source position is this function's own, so `what` and `context` have to tell the callers apart.
void logSqlError(QsLogging::Level level, const char* what, const QSqlError& error, const QString& context)
{
    if (QsLogging::Logger::instance().loggingLevel() > level)
        return;
    QsLogging::Logger::Helper helper(level);
    QsLogging::streamSourcePosition(helper.stream(), __FILE__, __LINE__)
        << what << static_cast<int>(error.type()) << ", code:" << error.nativeErrorCode() << ", text:"
        << error.text() << "driverText:" << error.driverText() << context;
}

// Compares absolute paths as text: a relative and an absolute spelling of one file match, a
// symbolic link and its target do not.
bool samePath(const std::string& a, const QString& b)
{
    return QFileInfo(QString::fromStdString(a)).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The name is saved first because an emptied handle no longer knows it, and the handle is emptied
// before removeDatabase(), which complains about a connection still in use.
void closeAndRemove(QSqlDatabase* database)
{
    const QString name = database->connectionName();
    database->close();
    *database = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

} // namespace

bool DatabaseHelper::execPragmaKey(QSqlDatabase& database, const QString& keyPragma, ValidateOption validate,
                                   LogOption log, const QString& context, QSqlError* failure)
{
    QSqlQuery pragma(database);
    pragma.exec(keyPragma);
    if (validate != Validate)
        return false;
    QSqlQuery check(database);
    if (check.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) &&
        check.lastError().type() == QSqlError::NoError) {
        if (log == Log)
            QLOG_SUPPO() << "DB key is working " << context;
        return true;
    }
    if (log == Log)
        logSqlError(QsLogging::ErrorLevel, "DB key isn't working, sql error type:", check.lastError(), context);
    if (failure)
        *failure = check.lastError();
    return false;
}

// Tests the connection with the key and cipher settings it has now. That is why it can judge a
// cipher_compatibility level set after the key, where execPragmaKey() would set the key anew.
bool DatabaseHelper::isDatabaseWorking(QSqlDatabase& database, LogOption log, const QString& context)
{
    QSqlQuery probe(database);
    if (probe.exec(QLatin1String(probeQuery)) && probe.lastError().type() == QSqlError::NoError)
        return true;
    if (log == Log)
        logSqlError(QsLogging::ErrorLevel, "Database isn't working, sql error type:", probe.lastError(), context);
    return false;
}

// A version such as "4.5.6 community" splits at the dots into 4, 5 and the rest: the result is 4,
// and atLeast43 becomes true because 5 > 2, while "4.2.0" makes it false. On the fallback to 3
// atLeast43 is not written, so the caller initializes it.
int DatabaseHelper::sqlCipherMajorVersionInLib(QSqlDatabase& database, QString* versionText, bool* atLeast43)
{
    versionText->clear();
    QLOG_SUPPO() << "Getting SQLCipher version from lib.";
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA cipher_version")) || !query.next())
        return 3;
    *versionText = query.value(0).toString();
    QLOG_SUPPO() << "Compiled SQLCipher version:" << *versionText;
    const QStringList parts = versionText->split(QLatin1Char('.'), Qt::SkipEmptyParts);
    bool ok = false;
    // Requiring two parts also guards parts.at(1) below; a lone "4" leaves ok false and ends in
    // the fallback.
    const int major = parts.size() >= 2 ? parts.at(0).toInt(&ok) : 0;
    if (!ok) {
        QLOG_ERROR() << "Unexpected SQLCipher version string format: '" + *versionText + "'";
        return 3;
    }
    if (atLeast43)
        *atLeast43 = major > 4 || (major == 4 && parts.at(1).toInt() > 2);
    return major;
}

// A new file will be written in the library's own format, so that version is recorded at once. For
// an existing file without a record, the callers assume version 3.
std::optional<int> DatabaseHelper::sqlCipherMajorVersionInDB(bool isNewFile, int libraryMajor, const QString& path)
{
    if (isNewFile) {
        KxDatabase::recordMajorVersion(path.toStdString(), libraryMajor);
        return libraryMajor;
    }
    return KxDatabase::recordedMajorVersion(path.toStdString());
}

// With library version 4, a file of version 3 or of unknown version is migrated and one of version
// 4 is left alone with success. A version that cannot be recorded is only logged: the file is
// already converted, and the next opening finds that its key works with the library's defaults
// before it consults the record.
bool DatabaseHelper::sqlCipherMigrate(QSqlDatabase& database, std::optional<int> fileMajor, int libraryMajor,
                                      const QString& libraryVersionText, const QString& path,
                                      const QString& keyPragma, const ProgressCallback& progress)
{
    if (libraryMajor <= fileMajor.value_or(3))
        return true;
    QLOG_SUPPO() << "Database needs to migrate to SQLCipher " + libraryVersionText;
    if (!execMigrateQuery(database, keyPragma, progress, true))
        return false;
    QLOG_SUPPO() << "Database migrated to SQLCipher " + libraryVersionText;
    // What tells later openings which format the file has.
    if (!KxDatabase::recordMajorVersion(path.toStdString(), libraryMajor))
        QLOG_ERROR() << "Cannot write" << QString::fromStdString(KxDatabase::versionFilePath(path.toStdString()));
    return true;
}

namespace {

// Runs on the migration worker: its own clone of the (closed) connection.
bool migrateOnClone(const QString& connectionName, const QString& keyPragma)
{
    const QString cloneName =
        QStringLiteral("%1-thread-%2").arg(connectionName).arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    bool success = false;
    {
        // The inner block destroys the query and the handle before removeDatabase() below. Cloning
        // by connection name, not by handle, is the form Qt offers for use from another thread.
        QSqlDatabase clone = QSqlDatabase::cloneDatabase(connectionName, cloneName);
        if (!clone.open()) {
            QLOG_ERROR() << "Could not open cloned database";
        } else {
            DatabaseHelper::execPragmaKey(clone, keyPragma, DatabaseHelper::DoNotValidate, DatabaseHelper::Silent,
                                          QString());
            QSqlQuery migrate(clone);
            const QString statement = QStringLiteral("PRAGMA cipher_migrate");
            // Zero in the returned row means success; -1 stands for a failed statement or a
            // missing row, so both count as failure.
            const int result = migrate.exec(statement) && migrate.next() ? migrate.value(0).toInt() : -1;
            success = result == 0;
            if (success)
                QLOG_SUPPO() << statement + ": " << result;
            else
                QLOG_ERROR() << statement + ": " << result << migrate.lastError().text();
            // Resets the statement so that none is still active when the connection closes.
            migrate.finish();
            clone.close();
        }
    }
    QSqlDatabase::removeDatabase(cloneName);
    return success;
}

} // namespace

// On the worker path the caller's connection is closed, migrated through a clone and reopened only
// on success, so after a failure it stays closed. The direct path blocks the caller and keeps the
// connection open. MigrationFinished is reported after a failure as well; only the return value
// tells the outcome.
bool DatabaseHelper::execMigrateQuery(QSqlDatabase& database, const QString& keyPragma,
                                      const ProgressCallback& progress, bool onWorkerThread)
{
    if (progress)
        progress(MigrationStarted);

    bool result = false;
    if (onWorkerThread) {
        const QString name = database.connectionName();
        database.close(); // the worker takes the file
        QLOG_SUPPO() << "Database migration started for database of size "
                            + FileUtil::humanReadableSize(QFileInfo(database.databaseName()).size(), 2);

        // The worker's lambda holds these locals by reference, so this function must not return
        // before the semaphore is released. The end of the loop alone is not enough: quit can
        // arrive while the worker is still inside invokeMethod().
        std::atomic<bool> success{false};
        QSemaphore finished;
        QEventLoop loop;
        QThreadPool::globalInstance()->start([&] {
            success = migrateOnClone(name, keyPragma);
            // Queued, so it also ends a loop that has not started yet.
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
            finished.release();
        });
        {
            // Not to be cut short: an end of the session waits for it.
            const NestedLoop nested;
            loop.exec();
        }
        finished.acquire(); // the worker no longer touches the loop

        if (success) {
            if (!database.open()) {
                QLOG_ERROR() << "Could not open database";
            } else {
                // A reopened connection has no key, so it is set again. No cipher_compatibility is
                // given, so a successful read also proves that the file now has the library's
                // default format.
                result = execPragmaKey(database, keyPragma, Validate, Log, QStringLiteral("after migration"));
            }
        }
    } else {
        execPragmaKey(database, keyPragma, DoNotValidate, Silent, QString());
        QSqlQuery migrate(database);
        const int number = migrate.exec(QStringLiteral("PRAGMA cipher_migrate")) && migrate.next()
                               ? migrate.value(0).toInt()
                               : -1;
        QLOG_SUPPO() << "PRAGMA cipher_migrate: " << number;
        result = number == 0;
    }

    QLOG_SUPPO() << "Database migration finished";
    if (progress)
        progress(MigrationFinished);
    return result;
}

// The handle belongs to the Qt connection: it must not be closed by the caller and is invalid once
// that connection closes.
sqlite3* DatabaseHelper::sqliteHandle(const QSqlDatabase& database)
{
    if (!database.isOpen())
        return nullptr;
    const QVariant handle = database.driver()->handle();
    // The stored type name is checked before the cast, because another driver's variant may hold a
    // different kind of pointer.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// The fields are filled only once the file version has been read, so a failure yields the default
// mark, not a partial one. No SQL statement runs, so taking a mark starts no transaction.
DatabaseHelper::WriteMark DatabaseHelper::writeMark(const QSqlDatabase& database)
{
    WriteMark mark;
    sqlite3* connection = sqliteHandle(database);
    if (!connection)
        return mark;
    unsigned int version = 0;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return mark;
    mark.connection = connection;
    mark.changes = sqlite3_total_changes64(connection);
    mark.fileVersion = version;
    return mark;
}

bool DatabaseHelper::openDatabase(QSqlDatabase* database, const QString& path, const QString& key,
                                  QString connectionName, bool readOnly, bool openKxDefaultInstance, QString* error,
                                  const ProgressCallback& progress)
{
    OpenDatabaseOptions options;
    options.readOnly = readOnly;
    options.openKxDefaultInstance = openKxDefaultInstance;
    return openDatabase(database, path, key, connectionName, options, error, progress);
}

// The handle passed in is overwritten, and addDatabase() replaces a connection already registered
// under the same name. An empty key skips the keying stage, so the file is then read as plain
// text.
bool DatabaseHelper::openDatabase(QSqlDatabase* database, const QString& path, const QString& key,
                                  QString connectionName, const OpenDatabaseOptions& options, QString* error,
                                  const ProgressCallback& progress)
{
    DatabaseDriver::registerDriver();
    QString message;
    bool kxInstanceOpenedHere = false;
    // Expects `message` to be set. kxlib's default instance is deleted only when this call had
    // begun to open it, so a failure in an earlier stage leaves an existing one alone.
    const auto fail = [&]() {
        if (!message.isEmpty())
            QLOG_ERROR() << message;
        if (error)
            *error = message;
        if (kxInstanceOpenedHere)
            KxDatabase::deleteDefaultInstance();
        closeAndRemove(database);
        return false;
    };

    // Must be read before open(), which can create a missing file and so make a new one look old.
    const bool existed = QFileInfo::exists(path);
    QLOG_SUPPO() << "Attempting to open database: " + path << "(exists: " << (existed ? "true" : "false") << ")";

    if (connectionName.isEmpty())
        connectionName = QLatin1String(QSqlDatabase::defaultConnection);
    *database = QSqlDatabase::addDatabase(QLatin1String(DatabaseDriver::name()), connectionName);
    database->setDatabaseName(path);
    // Connect options take effect only at open(). With this one SQLite reports a missing file
    // instead of creating it.
    if (options.readOnly)
        database->setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));

    if (!database->open()) {
        QLOG_ERROR() << "Cannot open database:" << path << "error:" << database->lastError().text();
        message = QStringLiteral("Cannot open database. Error: ") + database->lastError().text();
        return fail();
    }

    QString libraryVersionText;
    const int libraryMajor = sqlCipherMajorVersionInLib(*database, &libraryVersionText);
    // A read-only opening creates no file, so it must not record a version for one.
    const std::optional<int> fileMajor =
        sqlCipherMajorVersionInDB(!existed && !options.readOnly, libraryMajor, path);

    // Remembers the form that worked, because kxlib is given the same key text below and has to
    // read it the same way.
    KxDatabase::KeyFormat keyFormat = KxDatabase::NoKey;
    if (!key.isEmpty()) {
        QLOG_SUPPO() << "Using db key";
        const std::string keyText = key.toStdString();
        bool keyWorks = false;
        bool tried = false;
        QSqlError firstFailure;
        for (const KxDatabase::KeyFormat form : {KxDatabase::RawHexKey, KxDatabase::PassphraseKey}) {
            std::string pragmaText;
            // A key that cannot be written safely in this form is not tried in it.
            if (!KxDatabase::keyPragma(keyText, form, &pragmaText))
                continue;
            const QString pragma = QString::fromStdString(pragmaText);
            QSqlError failure;
            // The first attempt uses the library's default cipher settings, so a file in the
            // current format is settled here without a compatibility level or a migration.
            if (execPragmaKey(*database, pragma, Validate, Silent, QString(), &failure)) {
                QLOG_SUPPO() << "Found a valid db key";
                keyFormat = form;
                keyWorks = true;
                break;
            }
            if (!tried)
                firstFailure = failure;
            tried = true;
            // A recorded 4 is tried as 4 and then 3; a recorded 3 or no record gives 3 alone. Each
            // form is thus keyed at most three times, six times for both.
            QList<int> versions{fileMajor.value_or(3)};
            if (versions.first() == 4)
                versions.append(3);
            for (const int version : qAsConst(versions)) {
                // The key is set again for each level, because cipher_compatibility has to follow
                // the key and precede the first read.
                execPragmaKey(*database, pragma, DoNotValidate, Silent, QString());
                QSqlQuery(*database).exec(QStringLiteral("PRAGMA cipher_compatibility = %1").arg(version));
                if (!isDatabaseWorking(*database, Silent, QString()))
                    continue;
                QLOG_SUPPO() << "Found a valid db key and detected database to be SQLCipher version" << version;
                keyFormat = form;
                keyWorks = true;
                // The level that opened the file, not the recorded one, decides on migration. With
                // library version 4, a file recorded as 4 that opens only at level 3 is still
                // migrated.
                if (options.readOnly) {
                    QLOG_SUPPO() << "Not migrating database because connection is readonly. Using cipher_compatibility ="
                                 << version;
                } else if (!sqlCipherMigrate(*database, version, libraryMajor, libraryVersionText, path, pragma,
                                             progress)) {
                    message = QStringLiteral("Cannot migrate the database to SQLCipher ") + libraryVersionText;
                    return fail();
                }
                break;
            }
            if (keyWorks)
                break;
        }
        // After several failed keyings SQLCipher answers "out of memory"; what
        // the first attempt met is the honest reason.
        if (!keyWorks) {
            const int code = firstFailure.nativeErrorCode().toInt();
            QLOG_ERROR() << "Sql error, type:" << static_cast<int>(firstFailure.type()) << "number:" << code
                         << "text:" << firstFailure.text() << "driverText:" << firstFailure.driverText();
            message = !tried || code == sqliteNotADatabase
                          ? QStringLiteral("Cannot decrypt the database")
                          : QStringLiteral("Cannot open the database. Error: ") + firstFailure.text();
            return fail();
        }
    }

    for (const std::string& pragma : KxDatabase::defaultPragmas(options.readOnly))
        QSqlQuery(*database).exec(QString::fromStdString(pragma));

    // This is the first deliberate read when no key was given, so an encrypted file opened without
    // one is caught here. The block ends the query before fail() can remove the connection.
    QSqlError probeError;
    {
        QSqlQuery probe(*database);
        probe.exec(QLatin1String(probeQuery));
        probeError = probe.lastError();
    }
    if (probeError.type() != QSqlError::NoError || !probeError.nativeErrorCode().isEmpty()) {
        QLOG_ERROR() << "Sql error, type:" << static_cast<int>(probeError.type())
                     << "number:" << probeError.nativeErrorCode().toInt() << "text:" << probeError.text()
                     << "driverText:" << probeError.driverText();
        // 26, "file is not a database", is what a wrong or missing key gives.
        message = probeError.nativeErrorCode().toInt() == sqliteNotADatabase
                      ? QStringLiteral("Cannot decrypt the database")
                      : QStringLiteral("Cannot open the database. Error: ") + probeError.text();
        return fail();
    }
    if (!options.openKxDefaultInstance)
        return true;

    if (KxDatabase::isDefaultInstanceCrashPrevention())
        KxDatabase::deleteDefaultInstance();
    KxDatabase* current = KxDatabase::isDefaultInstanceOpen() ? KxDatabase::defaultInstance() : nullptr;
    if (current && current->isOpen()) {
        // kxlib's connection to the same file is kept as it is; the key and the read-only option
        // of this call are not applied to it.
        if (samePath(current->fileName(), path))
            return true;
        // A read-only viewer must not take kxlib's connection away from the
        // session; the session's own opening replaces a stale one.
        if (options.readOnly) {
            QLOG_WARN() << "kxlib's default database stays on" << QString::fromStdString(current->fileName())
                        << "while" << path << "is opened read-only";
            return true;
        }
    }
    // Set before the attempt, so that fail() also clears an instance whose opening failed halfway.
    kxInstanceOpenedHere = true;
    // The path is passed in the file system's 8-bit encoding and the key as UTF-8; both buffers
    // are temporaries that live only until the call returns.
    if (!KxDatabase::openDefaultInstance(QFile::encodeName(path).constData(), key.toUtf8().constData(), keyFormat,
                                         "", options.readOnly)) {
        message = QStringLiteral("Cannot open database for kxlib");
        return fail();
    }
    // The quick check reads the whole file (a second and more at 60 MB): the
    // opening leaves it to Database::checkIntegrityInBackground.
    return true;
}
