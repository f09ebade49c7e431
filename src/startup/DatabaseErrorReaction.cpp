/*
 * Turns a reported database error into the end of the running session. Both slots only fix the
 * error type and hand over to react(), which tests the m_acted latch, then the login state, then
 * the file, and only then carries out what decide() chose. Corruption runs through SIP stop,
 * database close, file move and logout in that order; a schema error goes from SIP stop straight
 * to logout. Each report that ends before the latch is set leaves the object ready for a later
 * one.
 */
#include "startup/DatabaseErrorReaction.h"

#include "duvoz/duvoz/db/KxDatabaseFiles.h"

#include "qslog/QsLog.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <ctime>

const char DatabaseErrorReaction::corruptionMessage[] =
    "You were logged out because database corruption was detected.\n"
    "A new database will be created during next login.";
// Shown when moveDatabaseAside() returned an empty path. The damaged file then still lies at its
// old place, so this text promises no new database.
const char DatabaseErrorReaction::corruptionNotMovedMessage[] =
    "You were logged out because database corruption was detected.\n"
    "The damaged database could not be moved aside. Please report the problem.";
const char DatabaseErrorReaction::schemaErrorMessage[] =
    "You were logged out because the database does not match this version of the application.\n"
    "Your messages have been kept. Please report the problem.";

// Every type other than CorruptionError ends in StopSession, so a type added later would keep the
// database rather than have it moved.
DatabaseErrorReaction::Action DatabaseErrorReaction::decide(DatabaseCorruptionHandler::ErrorType type,
                                                            bool loggedIn)
{
    if (!loggedIn)
        return Action::Ignore;
    return type == DatabaseCorruptionHandler::CorruptionError ? Action::ResetDatabase : Action::StopSession;
}

// The names are looked up at run time by QMetaObject::invokeMethod. Renaming a slot without
// changing its string here still compiles, but the queued call then fails.
const char* DatabaseErrorReaction::slotFor(DatabaseCorruptionHandler::ErrorType type)
{
    return type == DatabaseCorruptionHandler::CorruptionError ? "onDatabaseCorruptionDetected"
                                                              : "onDatabaseSchemaErrorDetected";
}

QString DatabaseErrorReaction::moveDatabaseAside(const QString& databasePath, QString* error)
{
    // The path crosses to std::string in the file system's own encoding and comes back through
    // decodeName(), so both conversions have to stay a pair.
    const std::string path = QFile::encodeName(databasePath).toStdString();
    const std::string aside = KxDatabaseFiles::asidePath(path, "corrupt", std::time(nullptr));
    std::string reason;
    // With Restore, a companion that cannot be moved makes the whole move fail. The empty return
    // value is the caller's sign of failure; the reason is written only then.
    if (!KxDatabaseFiles::moveAside(path, aside, KxDatabaseFiles::CompanionFailure::Restore, &reason)) {
        if (error)
            *error = QString::fromStdString(reason);
        return QString();
    }
    return QFile::decodeName(QByteArray::fromStdString(aside));
}

DatabaseErrorReaction::DatabaseErrorReaction(Session* session, QObject* parent)
    : QObject(parent), m_session(session)
{}

bool DatabaseErrorReaction::isSameDatabaseFile(const QString& databaseName, const QString& path)
{
    // Two empty names would otherwise compare as equal and pass for the session's database.
    if (databaseName.isEmpty() || path.isEmpty())
        return false;
    const QFileInfo name(databaseName);
    const QFileInfo file(path);
    if (name.absoluteFilePath() == file.absoluteFilePath())
        return true;
    // The canonical path resolves links but is empty for a file that does not exist. Without the
    // isEmpty() test two different missing files would count as the same one.
    const QString canonical = name.canonicalFilePath();
    return !canonical.isEmpty() && canonical == file.canonicalFilePath();
}

void DatabaseErrorReaction::onDatabaseCorruptionDetected(const QString& databaseName)
{
    react(DatabaseCorruptionHandler::CorruptionError, databaseName);
}

void DatabaseErrorReaction::onDatabaseSchemaErrorDetected(const QString& databaseName)
{
    react(DatabaseCorruptionHandler::SchemaError, databaseName);
}

void DatabaseErrorReaction::react(DatabaseCorruptionHandler::ErrorType type, const QString& databaseName)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const bool corruption = type == DatabaseCorruptionHandler::CorruptionError;
    // Tested before the session is asked anything, because after a logout the session would read
    // as not logged in and the report would be logged as too early.
    if (m_acted) {
        QLOG_SUPPO() << "Database error of type" << static_cast<int>(type)
                     << "after the session was already ended";
        return;
    }
    const bool loggedIn = m_session->isLoggedIn();
    // The path is asked for only when a user is logged in. A foreign file returns without setting
    // m_acted, so a later error in the main database is still acted on.
    if (loggedIn && !isSameDatabaseFile(databaseName, m_session->databasePath())) {
        QLOG_WARN() << "Database error of type" << static_cast<int>(type)
                    << "in a file that is not the session's database, left to its reader:"
                    << qUtf8Printable(databaseName);
        return;
    }
    switch (decide(type, loggedIn)) {
    case Action::Ignore:
        QLOG_WARN() << (corruption ? "Ignoring database corruption because user is not logged in yet"
                                   : "Ignoring database schema error because user is not logged in yet");
        return;
    case Action::StopSession:
        // Set before the first call on the session, so that a report arriving while stopSip() or
        // logout() runs ends at the latch instead of logging out twice.
        m_acted = true;
        QLOG_ERROR()
            << "Stopping SIP and logging out due to a database schema error; the database is kept as it is";
        m_session->stopSip();
        m_session->logout(QString::fromLatin1(schemaErrorMessage));
        return;
    case Action::ResetDatabase: {
        m_acted = true;
        QLOG_SUPPO() << "Stopping SIP and logging out due to database corruption detected";
        m_session->stopSip();
        // Has to come before the move: a connection still open could go on writing to the files
        // under their new name, and Windows may refuse to rename an open file.
        m_session->closeDatabase();
        QString error;
        const QString path = m_session->databasePath();
        m_movedAsidePath = moveDatabaseAside(path, &error);
        // The logout follows in either case; a failed move changes only the message and leaves
        // movedAsidePath() empty.
        if (m_movedAsidePath.isEmpty()) {
            QLOG_ERROR() << "The damaged database stays where it is:" << qUtf8Printable(error);
            m_session->logout(QString::fromLatin1(corruptionNotMovedMessage));
        } else {
            QLOG_SUPPO() << "Moved the damaged database aside to" << qUtf8Printable(m_movedAsidePath);
            m_session->logout(QString::fromLatin1(corruptionMessage));
        }
        return;
    }
    }
}
