#pragma once

#include "db/DatabaseHelper.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Database;
class InterprocessMutex;

// The user's database file of a session: keyed from the user's key store
// (or the command line's key), locked against every other instance of the
// program while it is open, opened and migrated, and reset on the user's word
// when it cannot be opened; and deleted, with its companions and the log
// database beside it, only while nobody has it open. GUI thread only.
class SessionDatabaseFile : public QObject
{
    Q_OBJECT

public:
    // What became of a database that could not be opened or was empty.
    enum class Reset { Declined, Reset, NotReset };
    // Asked with the failure, its path and "Do you want to reset the
    // database?"; answers whether the file at the path was taken away.
    // Unset: the opening fails with the failure and its path.
    using ResetHandler = std::function<Reset(const QString& databasePath, const QString& question)>;
    // Whether the opening is still wanted once a question or a migration
    // has waited (the login may have ended meanwhile).
    using StillWanted = std::function<bool()>;

    explicit SessionDatabaseFile(QObject* parent = nullptr);
    ~SessionDatabaseFile() override;

    void setResetHandler(ResetHandler handler) { m_resetHandler = std::move(handler); }

    // Keys the database object and opens the file at `path` for the user.
    // `commandLineKey` is "--db-key": a hex key, "plain" for none, or empty
    // for the key store's key under the user's key folder and password. On a
    // failure the reset handler is asked and, on Reset, a new file opened.
    // False with the reason (and the path) in `error`.
    bool open(Database& database, const QString& kivoId, const QString& path, const QString& commandLineKey,
              const QString& password, const StillWanted& stillWanted, QString* error);
    // Opens the database object, keyed already, on the file; the failure
    // without the path. An empty file is closed again and reported.
    bool openKeyed(Database& database, const QString& kivoId, const QString& path, QString* error);
    // Closes the database object (when given) and gives up the file's lock.
    void close(Database* database);

    // The per-user lock a session holds on its open database file, named by
    // the file's canonical path: another instance never deletes it meanwhile.
    static QString lockName(const QString& databasePath);
    // The login window's text for a step of the opening.
    static QString openingStatusText(DatabaseHelper::OpeningStatus status);

    // Deletes the main file, its companions and the log database beside it,
    // the database object (when given) closed first; refused while another
    // instance has the file open. The files deleted go into `removed`;
    // false when any of them stayed.
    static bool deleteFiles(Database* database, const QString& path, QStringList* removed, QString* error);
    // Everything the client keeps of the user goes, as an administrator's
    // wipe removes it; refused while another instance has the database
    // open. `commandLinePath` is "--db-path".
    static bool wipeUser(const QString& kivoId, const QString& email, const QString& path,
                         const QString& commandLinePath, QStringList* removed, QString* error);

signals:
    // What the opening is doing, for the login window; empty when a step ended.
    void openingProgress(const QString& text);

private:
    // Keys, opens and checks the file; false with the failure and its path.
    bool openFile(Database& database, const QString& kivoId, const QString& path, const QByteArray& key,
                  const QString& commandLineKey, QString* error);

    std::unique_ptr<InterprocessMutex> m_lock;
    ResetHandler m_resetHandler;
};
