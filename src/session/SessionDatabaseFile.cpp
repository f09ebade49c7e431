/*
 * Opens a user's database under a lock shared between instances, and deletes it under a lock of
 * the same name. open() settles the key once, then loops over openFile(), which keys the database
 * object and leaves locking, opening and the emptiness check to openKeyed(). A failure goes to the
 * reset handler, whose answer either starts another pass or ends the loop. The lock in m_lock
 * stays held after a successful opening until close(). The static deletions take a local lock
 * instead, and stop log writing before files go.
 */
#include "session/SessionDatabaseFile.h"

#include "session/UserDataWipe.h"

#include "db/Database.h"
#include "db/DatabaseKeyStore.h"
#include "duvoz/duvoz/db/KxDatabaseFiles.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "qslog/QsLog.h"
#include "util/InterprocessMutex.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

// Names a step for the log, the finished ones included, for which openingStatusText() gives no
// text.
const char* openingStatusName(DatabaseHelper::OpeningStatus status)
{
    switch (status) {
    case DatabaseHelper::MigrationStarted:
        return "MigrationStarted";
    case DatabaseHelper::MigrationFinished:
        return "MigrationFinished";
    case DatabaseHelper::UpdatingStarted:
        return "UpdatingStarted";
    case DatabaseHelper::UpdatingFinished:
        return "UpdatingFinished";
    }
    // Reached only by a value outside the four cases; without a default label a compiler can warn
    // about an unhandled new status.
    return "";
}

} // namespace

SessionDatabaseFile::SessionDatabaseFile(QObject* parent)
    : QObject(parent), m_lock(std::make_unique<InterprocessMutex>())
{
}

// Defined here, where InterprocessMutex is a complete type: the header only declares it, and the
// unique_ptr needs its destructor.
SessionDatabaseFile::~SessionDatabaseFile() = default;

QString SessionDatabaseFile::openingStatusText(DatabaseHelper::OpeningStatus status)
{
    switch (status) {
    case DatabaseHelper::MigrationStarted:
        return QStringLiteral("Migrating database, please wait");
    case DatabaseHelper::UpdatingStarted:
        return QStringLiteral("Updating database to new structure, please wait");
    // A finished step yields a null string, which openKeyed() still emits, so a listener can clear
    // the text of the step before.
    case DatabaseHelper::MigrationFinished:
    case DatabaseHelper::UpdatingFinished:
        break;
    }
    return QString();
}

QString SessionDatabaseFile::lockName(const QString& databasePath)
{
    const QFileInfo file(databasePath);
    // canonicalFilePath() resolves links but returns an empty string for a missing file, so a file
    // yet to be created is named by its cleaned absolute path. For example, a missing
    // /data/a/../u.db gives the name ending in /data/u.db.
    const QString canonical = file.exists() ? file.canonicalFilePath() : QDir::cleanPath(file.absoluteFilePath());
    return QStringLiteral("kivoDesktop-database-") + canonical;
}

// Everything here runs before the loop once: a file opened after a reset gets the same key as the
// one that failed. `error` must not be null, as it is written without a check.
bool SessionDatabaseFile::open(Database& database, const QString& kivoId, const QString& path,
                               const QString& commandLineKey, const QString& password,
                               const StillWanted& stillWanted, QString* error)
{
    const QString keyFolder = SettingsHelper::dataDirPath(kivoId, {QStringLiteral("keys")});
    // The database may not exist yet, and its folder has to be there before the file can be
    // created; an existing folder is left as it is.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray key;
    // With any command line key the key store is neither read nor written, and `key` stays empty;
    // openFile() then takes the key from the option itself.
    if (!commandLineKey.isEmpty()) {
        if (commandLineKey == QLatin1String("plain"))
            QLOG_SUPPO() << "Database encryption disabled by command line option";
    } else {
        // A new key over an existing file would only make it unreadable and set
        // the old key files aside: the login stops and the files stay as they are.
        if (QFileInfo::exists(path) && !QFileInfo::exists(DatabaseKeyStore::keyPath(keyFolder)) &&
            !QFileInfo::exists(DatabaseKeyStore::passwordKeyPath(keyFolder))) {
            *error = QStringLiteral("The database key of this user is missing\nPath: ") + path;
            return false;
        }
        key = DatabaseKeyStore::readOrGenerateAndSaveKey(keyFolder, 32, password);
        if (key.isEmpty()) {
            *error = QStringLiteral("The database key cannot be read or created\nPath: ") + path;
            return false;
        }
    }
    QString failure;
    // Each pass overwrites `failure`, so the question and the final error speak of the latest
    // attempt.
    while (!openFile(database, kivoId, path, key, commandLineKey, &failure)) {
        if (!m_resetHandler) {
            *error = failure;
            return false;
        }
        const Reset answer = m_resetHandler(path, failure + QStringLiteral("\n\nDo you want to reset the database?"));
        // The question may wait for the user while the session is ended.
        if (!stillWanted()) {
            *error = failure;
            return false;
        }
        // Asked only after stillWanted(), so even a completed reset opens no new file for a login
        // that has ended.
        switch (answer) {
        case Reset::Reset:
            QLOG_SUPPO() << "The database was reset, opening a new one";
            // Continues the while loop, not the switch: openFile() runs again on the same path.
            continue;
        case Reset::NotReset:
            *error = QStringLiteral("Cannot move the database file aside\nPath: ") + path;
            return false;
        case Reset::Declined:
            *error = failure + QStringLiteral("\n\nRestart computer and try again.\n"
                                              "If this error persists please reinstall the application.");
            return false;
        }
    }
    return true;
}

bool SessionDatabaseFile::openFile(Database& database, const QString& kivoId, const QString& path,
                                   const QByteArray& key, const QString& commandLineKey, QString* error)
{
    emit openingProgress(QStringLiteral("Upgrading database..."));
    // The key is set before openKeyed(), which expects a keyed object. An empty option means the
    // stored key, "plain" an empty one, and anything else is passed on as hex digits.
    if (commandLineKey.isEmpty())
        database.setEncryptionKey(key);
    else if (commandLineKey == QLatin1String("plain"))
        database.setEncryptionKey(QByteArray());
    else
        database.setEncryptionKeyHexString(commandLineKey);
    if (openKeyed(database, kivoId, path, error))
        return true;
    *error += QStringLiteral("\nPath: ") + path;
    return false;
}

bool SessionDatabaseFile::openKeyed(Database& database, const QString& kivoId, const QString& path, QString* error)
{
    // Another instance deleting or opening the file meanwhile would pull it
    // from under this session's threads.
    if (!m_lock->open(lockName(path))) {
        *error = m_lock->status() == InterprocessMutex::Status::HeldElsewhere
                     ? QStringLiteral("The database is open in another instance of the application")
                     : QStringLiteral("The database lock cannot be made: ") + m_lock->errorString();
        return false;
    }
    database.setMyKivoId(kivoId);
    database.setDatabasePath(path);
    const auto progress = [this](DatabaseHelper::OpeningStatus status) {
        QLOG_SUPPO() << "Database opening status callback called:" << openingStatusName(status);
        emit openingProgress(openingStatusText(status));
    };
    QString reason;
    if (!database.open(&reason, progress)) {
        *error = QStringLiteral("Cannot open the database: ") + reason;
        // Gives up the lock as well as the database, since deleteFiles() asks for a lock of the
        // same name and a retry takes it anew.
        close(&database);
        return false;
    }
    // An opening that succeeds can still leave nothing usable; the file's write permission decides
    // which reason the user reads.
    if (database.isEmpty()) {
        *error = QFileInfo(path).isWritable() ? QStringLiteral("The database is empty")
                                              : QStringLiteral("Cannot open the database file for writing");
        close(&database);
        return false;
    }
    return true;
}

void SessionDatabaseFile::close(Database* database)
{
    if (database)
        database->close();
    // Released last, so no other instance gets the lock while this one still has the file open.
    m_lock->close();
}

bool SessionDatabaseFile::deleteFiles(Database* database, const QString& path, QStringList* removed, QString* error)
{
    // Held while the files go, so no instance opens them meanwhile; refused
    // while another instance has them open.
    InterprocessMutex lock;
    if (!lock.open(lockName(path))) {
        const bool elsewhere = lock.status() == InterprocessMutex::Status::HeldElsewhere;
        QLOG_ERROR() << "Cannot delete the database" << path
                     << (elsewhere ? "while another instance of the application has it open" : "without its lock:")
                     << (elsewhere ? QString() : lock.errorString());
        if (error)
            *error = elsewhere ? QStringLiteral("it is open in another instance of the application\nPath: ") + path
                               : QStringLiteral("its lock cannot be made: ") + lock.errorString();
        return false;
    }
    // Nothing may write into the files being deleted.
    kx::LogDatabase::setAllLogsEnabled(false, "because deleting database");
    // Comes after the lock, so a refused deletion leaves the caller's database object open.
    if (database)
        database->close();
    bool ok = true;
    // The log database lies where kxlib opens it, beside the main file.
    for (const std::string& file : {path.toStdString(), kx::LogDatabase::defaultPath(path.toStdString())}) {
        std::vector<std::string> gone;
        std::string failure;
        // A failure doesn't end the loop: the log database is still tried when the main file
        // stays. `gone` is reported in either case, so `removed` also lists what went before a
        // failure.
        if (!KxDatabaseFiles::remove(file, &gone, &failure)) {
            QLOG_ERROR() << "Cannot deleted database file at:" << QString::fromStdString(file) << failure.c_str();
            // Keeps the first failure only, which requires the caller to pass an empty string;
            // later ones are just logged.
            if (error && error->isEmpty())
                *error = QStringLiteral("cannot delete ") + QString::fromStdString(file) + QStringLiteral(": ") +
                         QString::fromStdString(failure);
            ok = false;
        }
        for (const std::string& one : gone) {
            QLOG_SUPPO() << "Deleted database file at:" << QString::fromStdString(one);
            if (removed)
                removed->append(QString::fromStdString(one));
        }
    }
    return ok;
}

// Unlike in deleteFiles(), `removed` and `error` must both be given, and the list is replaced
// rather than appended to.
bool SessionDatabaseFile::wipeUser(const QString& kivoId, const QString& email, const QString& path,
                                   const QString& commandLinePath, QStringList* removed, QString* error)
{
    // Held while the files go, so no instance opens them meanwhile; refused
    // while another instance has them open.
    InterprocessMutex lock;
    if (kivoId.isEmpty() || path.isEmpty()) {
        *error = QStringLiteral("no signed-in user");
        return false;
    }
    if (!lock.open(lockName(path))) {
        *error = lock.status() == InterprocessMutex::Status::HeldElsewhere
                     ? QStringLiteral("the database is open in another instance of the application")
                     : QStringLiteral("its lock cannot be made: ") + lock.errorString();
        return false;
    }
    // Nothing may write into the files being deleted.
    kx::LogDatabase::setAllLogsEnabled(false, "because deleting all data");
    // What the administrator's wipe removes: the user's folder (the database
    // with its companions, log.db, keys, attachments, media files and their
    // decrypted copies) and what the settings keep of the user; one way for
    // both.
    const UserDataWipe::Outcome outcome = UserDataWipe::wipe(kivoId, email, commandLinePath);
    *removed = outcome.removed;
    *error = outcome.error;
    // The error text alone decides the result, so files may be listed in `removed` although this
    // returns false.
    return error->isEmpty();
}
