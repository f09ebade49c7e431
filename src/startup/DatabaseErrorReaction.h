#pragma once

#include "db/DatabaseCorruptionHandler.h"

#include <QObject>
#include <QString>

// What the application does when a query of the signed-in user meets a
// damaged database file or a schema that does not match the program.
//
// Both stop SIP at once, so that no message is accepted from the server that
// could no longer be stored, and log the user out with a message. Only real
// corruption (SQLite's CORRUPT or NOTADB) goes on to the reset path, and even
// then the files are moved aside, never deleted: the user's unsent and parked
// messages may still be recovered from them, and the next login creates a new
// database. A schema error is a fault of the program or of a migration, which
// a new database would only hide at the price of the user's history, so the
// database is left exactly as it is.
//
// Only errors of the session's main database are acted on: a log viewer or a
// database tool opens any file the user drops on it, and a foreign file's
// missing table or damaged page says nothing about the user's own database.
// Those are logged here and reported to the user by the tool that read them.
//
// One object per session, made with the session's corruption handler: the
// first report of a session is acted on, later ones of the same session only
// logged. GUI thread only.
class DatabaseErrorReaction : public QObject
{
    Q_OBJECT

public:
    enum class Action {
        Ignore,       // no user is logged in: nothing to stop
        StopSession,  // log out, keep the database as it is
        ResetDatabase // log out, move the damaged files aside
    };

    // What the reaction needs of the running session; the application object
    // provides it.
    class Session
    {
    public:
        virtual bool isLoggedIn() const = 0;
        // The signed-in user's main database file.
        virtual QString databasePath() const = 0;
        virtual void stopSip() = 0;
        // Closes every connection to the main database, on every thread, so
        // that nothing writes to the files once they are moved.
        virtual void closeDatabase() = 0;
        // Ends the session and shows the user the reason.
        virtual void logout(const QString& message) = 0;

    protected:
        ~Session() = default;
    };

    static const char corruptionMessage[];
    static const char corruptionNotMovedMessage[];
    static const char schemaErrorMessage[];

    static Action decide(DatabaseCorruptionHandler::ErrorType type, bool loggedIn);
    // The slot that reacts to the error type, by name, for a queued call.
    static const char* slotFor(DatabaseCorruptionHandler::ErrorType type);

    // Moves the database file and its companions aside under
    // "<file>.corrupt-<UTC time>"; the new path of the file, or empty with the
    // reason in `error` when everything stayed where it was.
    static QString moveDatabaseAside(const QString& databasePath, QString* error = nullptr);
    // Whether a connection's database name is the file at `path` (names that
    // differ only in spelling, "a/../a/x.db" or a link, count as the same).
    static bool isSameDatabaseFile(const QString& databaseName, const QString& path);

    // The session is not owned and must outlive this object.
    explicit DatabaseErrorReaction(Session* session, QObject* parent = nullptr);

    bool hasActed() const { return m_acted; }
    // Where the damaged files went; empty unless this object moved them.
    QString movedAsidePath() const { return m_movedAsidePath; }

public slots:
    // `databaseName`: the failing connection's database file.
    void onDatabaseCorruptionDetected(const QString& databaseName);
    void onDatabaseSchemaErrorDetected(const QString& databaseName);

private:
    void react(DatabaseCorruptionHandler::ErrorType type, const QString& databaseName);

    Session* m_session;
    bool m_acted = false;
    QString m_movedAsidePath;
};
