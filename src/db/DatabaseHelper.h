#pragma once

#include <QString>

#include <functional>
#include <optional>

class QSqlDatabase;
class QSqlError;
struct sqlite3;

// Opens every SQLCipher file of the desktop: a Qt SQL connection on the
// "QSQLCIPHER-STATIC" driver, keyed in whichever form the key works (raw key
// in hexadecimal, then passphrase), an older cipher format upgraded in place on
// a worker thread while the caller's event loop keeps running, the default
// pragmas, a probe and, on request, kxlib's default connection to the same file.
class DatabaseHelper
{
public:
    enum OpeningStatus { MigrationStarted = 0, MigrationFinished = 1, UpdatingStarted = 2, UpdatingFinished = 3 };
    enum ValidateOption { Validate = 0, DoNotValidate = 1 };
    enum LogOption { Log = 0, Silent = 1 };

    // A failed opening never deletes the file: a wrong key must not cost the user their data.
    struct OpenDatabaseOptions
    {
        bool readOnly = false;
        bool openKxDefaultInstance = false;
    };

    using ProgressCallback = std::function<void(OpeningStatus)>;

    // True when the connection is open, keyed and working; on false it is closed
    // and removed, and `error` says why.
    static bool openDatabase(QSqlDatabase* database, const QString& path, const QString& key, QString connectionName,
                             const OpenDatabaseOptions& options, QString* error,
                             const ProgressCallback& progress = ProgressCallback());
    static bool openDatabase(QSqlDatabase* database, const QString& path, const QString& key, QString connectionName,
                             bool readOnly, bool openKxDefaultInstance, QString* error,
                             const ProgressCallback& progress = ProgressCallback());

    // The SQLite connection under an open Qt connection of our driver, else null.
    static sqlite3* sqliteHandle(const QSqlDatabase& database);

    // Where a connection's database stands: the rows changed through the
    // connection and the file's version as its last transaction saw it (the
    // commits of other connections). Two equal marks taken outside an open
    // transaction, or inside one after it began, mean no row changed between
    // them; an unusable connection's mark equals no other.
    struct WriteMark
    {
        const void* connection = nullptr;
        long long changes = -1;
        unsigned int fileVersion = 0;
        bool operator==(const WriteMark& other) const
        {
            return connection && connection == other.connection && changes == other.changes &&
                   fileVersion == other.fileVersion;
        }
        bool operator!=(const WriteMark& other) const { return !(*this == other); }
    };
    static WriteMark writeMark(const QSqlDatabase& database);

    // `failure`, when given, receives the error of a failed validation.
    static bool execPragmaKey(QSqlDatabase& database, const QString& keyPragma, ValidateOption validate,
                              LogOption log, const QString& context, QSqlError* failure = nullptr);
    static bool isDatabaseWorking(QSqlDatabase& database, LogOption log, const QString& context);

    // The linked library's major version (3 when it cannot be told) and its version text.
    static int sqlCipherMajorVersionInLib(QSqlDatabase& database, QString* versionText,
                                          bool* atLeast43 = nullptr);
    // The file's recorded major version; a new file is recorded with the library's.
    static std::optional<int> sqlCipherMajorVersionInDB(bool isNewFile, int libraryMajor, const QString& path);
    static bool sqlCipherMigrate(QSqlDatabase& database, std::optional<int> fileMajor, int libraryMajor,
                                 const QString& libraryVersionText, const QString& path, const QString& keyPragma,
                                 const ProgressCallback& progress);
    static bool execMigrateQuery(QSqlDatabase& database, const QString& keyPragma, const ProgressCallback& progress,
                                 bool onWorkerThread);
};
