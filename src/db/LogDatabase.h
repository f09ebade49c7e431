#pragma once

#include <QSqlDatabase>
#include <QString>

namespace kx {
class LogDatabase;
}

// The desktop's side of the log database "log.db": the path and key, and the
// read-only Qt connection "LogDatabase" through which the log viewers read.
// kxlib's kx::LogDatabase is the writing side.
//
// A session opens and closes the log database through the two static
// functions at the bottom, on the GUI thread:
//
//   after the main database and kxlib's default connection to it are open
//   and migrated:   LogDatabase::openBesideMainDatabase(key, &error)
//                   (false fails the session's database open)
//   when the main database closes (also after a failed open):
//                   LogDatabase::closeBesideMainDatabase()
class LogDatabase
{
public:
    LogDatabase();
    ~LogDatabase(); // closes; the singleton also clears itself
    LogDatabase(const LogDatabase&) = delete;
    LogDatabase& operator=(const LogDatabase&) = delete;

    QString path() const;
    void setPath(const QString& path);
    QString encryptionKey() const;
    void setEncryptionKey(const QString& key);

    // Opens the Qt connection "LogDatabase" on the path with the key (never
    // deleting the file when that fails). With `openKxInstance`, also opens a
    // kxlib handle of its own on the file.
    bool open(bool readOnly, bool openKxInstance, QString* error);
    void close();
    bool isOpen() const;
    QSqlDatabase database() const;
    // Vacuums through kxlib's default log database; false when it is not open.
    bool vacuum();

    // The first instance constructed while there is none; null otherwise.
    static LogDatabase* instance();
    static const char* connectionName();

    // Opens log.db beside the main database with the same key: kxlib's
    // writing side (moving aside a file the key cannot read, and creating a
    // new one), the schema scripts of ":/sql/logdb", the records queued
    // before, then the read-only connection for the viewers.
    static bool openBesideMainDatabase(const QString& key, QString* error = nullptr);
    // Closes both sides and drops any records still queued for the closed
    // session. Nothing happens when nothing is open.
    static void closeBesideMainDatabase();

private:
    QSqlDatabase m_database;
    QString m_path;
    QString m_key;
};
