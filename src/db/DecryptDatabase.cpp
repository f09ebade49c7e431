#include "db/DecryptDatabase.h"

#include "db/CopySteps.h"
#include "db/DatabaseHelper.h"
#include "db/DatabaseScrub.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "qslog/QsLog.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <sys/stat.h>

#include <functional>
#include <limits>

namespace {

const char* const companionSuffixes[] = {"-wal", "-shm", "-journal"};

// The connection name is fixed, so exports on different threads take turns.
QMutex& exportMutex()
{
    static QMutex mutex;
    return mutex;
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat first;
    struct stat second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

void removeCompanions(const QString& path)
{
    for (const char* suffix : companionSuffixes)
        QFile::remove(path + QLatin1String(suffix));
}

// An existing file is emptied in place rather than removed: a caller (the
// support archive) may hold it open and read the copy through that handle.
// A new one is created private to the user: it may hold patient data in plain.
bool prepareDestination(const QString& path, bool* existed, QString* error)
{
    *existed = QFileInfo::exists(path);
    removeCompanions(path);
    if (*existed) {
        QFile file(path);
        if (file.resize(0))
            return true;
        *error = QStringLiteral("Cannot replace the exported database: ") + path + QStringLiteral(": ") +
                 file.errorString();
        return false;
    }
    if (kx::Filesystem::createPrivateFile(QFile::encodeName(path).toStdString()))
        return true;
    *error = QStringLiteral("Cannot create the exported database: ") + path;
    return false;
}

void discardDestination(const QString& path, bool existed)
{
    removeCompanions(path);
    if (existed)
        QFile(path).resize(0);
    else
        QFile::remove(path);
}

bool execChecked(QSqlQuery& query, const QString& what, QString* error)
{
    if (query.exec())
        return true;
    *error = what + query.lastError().text();
    QLOG_ERROR() << *error;
    return false;
}

bool exec(QSqlDatabase& database, const QString& statement, const QString& what, QString* error)
{
    QSqlQuery query(database);
    if (!query.prepare(statement)) {
        *error = what + query.lastError().text();
        QLOG_ERROR() << *error;
        return false;
    }
    return execChecked(query, what, error);
}

// An attached database's bytes, taken before it is detached.
using BeforeDetach = std::function<bool(QSqlDatabase& source, QString* error)>;

// Attach, export, version and detach on the source's open connection.
bool exportInto(QSqlDatabase& source, const QString& destinationPath, const QString& keyValue,
                int userVersion, const DatabaseScrub* scrub, QString* error,
                const BeforeDetach& beforeDetach = BeforeDetach())
{
    QSqlQuery attach(source);
    // Bound, so no path or key can change the statement. The key must be a
    // non-null text: a NULL key would give the copy the source's key.
    attach.prepare(QStringLiteral("ATTACH DATABASE ? AS exported KEY ?"));
    attach.addBindValue(destinationPath);
    attach.addBindValue(keyValue.isNull() ? QStringLiteral("") : keyValue);
    if (!execChecked(attach, QStringLiteral("Cannot attach the exported database: "), error))
        return false;
    attach.finish();

    bool ok = true;
    if (scrub) {
        // Only the kept values are ever written: never a whole copy cleared afterwards.
        *error = scrub->copy(source, QStringLiteral("exported"));
        ok = error->isEmpty();
    } else {
        ok = exec(source, QStringLiteral("SELECT sqlcipher_export('exported')"),
                  QStringLiteral("Cannot export the database: "), error);
    }
    if (ok && userVersion > 0) {
        ok = exec(source, QStringLiteral("PRAGMA exported.user_version = %1").arg(userVersion),
                  QStringLiteral("Cannot set the exported database's version: "), error);
    }
    if (ok && beforeDetach)
        ok = beforeDetach(source, error);
    QString detachError;
    const bool detached = exec(source, QStringLiteral("DETACH DATABASE exported"),
                               QStringLiteral("Cannot detach the exported database: "), &detachError);
    if (ok && !detached) {
        *error = detachError;
        ok = false;
    }
    return ok;
}

int readUserVersion(QSqlDatabase& database)
{
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
        return query.value(0).toInt();
    return 0;
}

// Every statement is tried; the first failure is the result.
QString runStatements(const QString& path, const QString& key, const QStringList& statements)
{
    QSqlDatabase copy;
    QString openError;
    if (!DatabaseHelper::openDatabase(&copy, path, key, QLatin1String(DecryptDatabase::ConnectionName), false,
                                      false, &openError)) {
        const QString error =
            QStringLiteral("Cannot open exported database to execute custom sql. Error: ") + openError;
        QLOG_ERROR() << error;
        return error;
    }
    QString result;
    {
        // Statements that blank out content must not leave it in freed pages.
        QSqlQuery(copy).exec(QStringLiteral("PRAGMA secure_delete = ON"));
        for (const QString& statement : statements) {
            QSqlQuery query(copy);
            if (query.exec(statement))
                continue;
            QLOG_ERROR() << "Cannot execute custom sql on exported database:" << statement
                         << query.lastError().text();
            if (result.isEmpty())
                result = QStringLiteral("Cannot execute custom sql on exported database: ") + statement;
        }
    }
    copy.close();
    return result;
}

// The bytes of a database in memory, in SQLite's own allocation (freed with
// sqlite3_free), as a file of it would hold them.
struct SerializedDatabase
{
    unsigned char* data = nullptr;
    sqlite3_int64 size = 0;
};

// Every statement is tried on the copy in `image`, on a connection of its own
// to a database in memory; the first failure is the result. The image is the
// copy after them.
QString runStatementsInMemory(SerializedDatabase* image, const QStringList& statements)
{
    sqlite3* copy = nullptr;
    if (sqlite3_open(":memory:", &copy) != SQLITE_OK) {
        sqlite3_close(copy);
        return QStringLiteral("Cannot open the exported database in memory to execute custom sql");
    }
    // The connection owns the bytes from here on and frees them when it closes.
    const int deserialized =
        sqlite3_deserialize(copy, "main", image->data, image->size, image->size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    image->data = nullptr;
    image->size = 0;
    if (deserialized != SQLITE_OK) {
        sqlite3_close(copy);
        return QStringLiteral("Cannot open the exported database in memory to execute custom sql");
    }
    QString result;
    // Statements that blank out content must not leave it in freed pages.
    sqlite3_exec(copy, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
    for (const QString& statement : statements) {
        char* message = nullptr;
        if (sqlite3_exec(copy, statement.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK)
            continue;
        QLOG_ERROR() << "Cannot execute custom sql on exported database:" << statement
                     << QString::fromUtf8(message ? message : "");
        sqlite3_free(message);
        if (result.isEmpty())
            result = QStringLiteral("Cannot execute custom sql on exported database: ") + statement;
    }
    image->data = sqlite3_serialize(copy, "main", &image->size, 0);
    sqlite3_close(copy);
    if (!image->data && result.isEmpty())
        result = QStringLiteral("Cannot read the exported database from memory");
    return result;
}

} // namespace

QString DecryptDatabase::toMemory(const QString& sourcePath, const QString& key,
                                  const QStringList& statements, const DatabaseScrub* scrub,
                                  QByteArray* image)
{
    image->clear();
    QMutexLocker lock(&exportMutex());
    const QString name = QLatin1String(ConnectionName);
    if (!QFileInfo(sourcePath).isFile()) {
        QLOG_ERROR() << "The database to export does not exist:" << sourcePath;
        return QStringLiteral("Cannot open the plaintext database: ") + sourcePath;
    }
    SerializedDatabase serialized;
    QString result;
    {
        QSqlDatabase source;
        QString openError;
        if (!DatabaseHelper::openDatabase(&source, sourcePath, key, name, false, false, &openError)) {
            QSqlDatabase::removeDatabase(name);
            return QStringLiteral("Cannot open the plaintext database: ") + sourcePath;
        }
        // Taken while attached: detaching a database in memory ends it.
        const auto take = [&serialized](QSqlDatabase& connection, QString* error) {
            serialized.data =
                sqlite3_serialize(DatabaseHelper::sqliteHandle(connection), "exported", &serialized.size, 0);
            if (serialized.data)
                return true;
            *error = QStringLiteral("Cannot read the exported database from memory");
            return false;
        };
        // An empty key: the copy in memory is plain, as a file of it would be.
        if (exportInto(source, QStringLiteral(":memory:"), QString(), readUserVersion(source), scrub, &result,
                       take))
            CopySteps::passed(QStringLiteral("exported"));
        source.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (result.isEmpty() && !statements.isEmpty())
        result = runStatementsInMemory(&serialized, statements);
    // A QByteArray holds less than 2 GiB: a larger copy cannot go this way.
    if (result.isEmpty() && serialized.size >= sqlite3_int64(std::numeric_limits<int>::max()))
        result = QStringLiteral("The exported database is too large to be packed");
    if (result.isEmpty())
        *image = QByteArray(reinterpret_cast<const char*>(serialized.data), int(serialized.size));
    sqlite3_free(serialized.data);
    if (!result.isEmpty())
        QLOG_ERROR() << result;
    return result;
}

QString DecryptDatabase::toPlaintext(const QString& sourcePath, QString destinationPath, const QString& key,
                                     const QStringList& statements, const DatabaseScrub* scrub)
{
    return export_(sourcePath, destinationPath, key, QString(), false, statements, scrub);
}

QString DecryptDatabase::toEncrypted(const QString& sourcePath, QString destinationPath, const QString& key,
                                     const QStringList& statements)
{
    return export_(sourcePath, destinationPath, QString(), key, false, statements);
}

QString DecryptDatabase::export_(const QString& sourcePath, QString destinationPath, const QString& sourceKey,
                                 const QString& destinationKey, bool destinationKeyIsPassphrase,
                                 const QStringList& statements, const DatabaseScrub* scrub)
{
    QLOG_SUPPO() << "Attempting to export database. From:" << sourcePath << "to:" << destinationPath;
    QMutexLocker lock(&exportMutex());
    const QString name = QLatin1String(ConnectionName);
    const QString cannotOpenSource = QStringLiteral("Cannot open the plaintext database: ") + sourcePath;

    // The opening would create a missing source, and the export then write an empty copy.
    if (!QFileInfo(sourcePath).isFile()) {
        QLOG_ERROR() << "The database to export does not exist:" << sourcePath;
        return cannotOpenSource;
    }
    if (sameFile(sourcePath, destinationPath)) {
        QLOG_ERROR() << "Cannot export a database onto itself:" << sourcePath;
        return QStringLiteral("Cannot export a database onto itself: ") + sourcePath;
    }
    QString keyValue = destinationKey;
    if (!destinationKey.isEmpty() && !destinationKeyIsPassphrase) {
        if (!KxDatabase::isHexKey(destinationKey.toStdString())) {
            QLOG_ERROR() << "The key of the exported database is not a raw key in hexadecimal";
            return QStringLiteral("Invalid key for the exported database");
        }
        keyValue = QStringLiteral("x'%1'").arg(destinationKey);
    }

    QString result;
    {
        QSqlDatabase source;
        QString openError;
        if (!DatabaseHelper::openDatabase(&source, sourcePath, sourceKey, name, false, false, &openError)) {
            QSqlDatabase::removeDatabase(name);
            return cannotOpenSource;
        }
        const int userVersion = readUserVersion(source);
        bool existed = false;
        if (!prepareDestination(destinationPath, &existed, &result)) {
            QLOG_ERROR() << result;
        } else if (!exportInto(source, destinationPath, keyValue, userVersion, scrub, &result)) {
            // No half-written copy (possibly in plain) stays behind.
            source.close();
            discardDestination(destinationPath, existed);
        } else {
            CopySteps::passed(QStringLiteral("exported"));
        }
        source.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (result.isEmpty() && !statements.isEmpty())
        result = runStatements(destinationPath, destinationKey, statements);
    QSqlDatabase::removeDatabase(name);
    return result;
}
