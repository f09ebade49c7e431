#pragma once

#include "duvoz/duvoz/db/KxDatabase.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace kx {

// The log database "log.db" beside the user's main database, encrypted with
// the same key: the SIP, web, change-notification and push-notification
// record logs that support staff read. This is the writing side; the desktop
// reads through its own read-only Qt connection.
//
// The first instance constructed while there is none becomes the default
// instance that every record writer uses. Writers on any thread reach it
// through database(), which gives each thread its own connection to the file:
// a SIP record written on the SIP thread can then never land inside a
// transaction the GUI thread has open, and each thread reads its own new row
// ids.
class LogDatabase
{
public:
    LogDatabase();
    ~LogDatabase(); // closes the connection
    LogDatabase(const LogDatabase&) = delete;
    LogDatabase& operator=(const LogDatabase&) = delete;

    // Opens the file with the key (raw key in hexadecimal unless said
    // otherwise). A read-write open with the default pragmas (empty or null
    // `pragmas`) also asks for full auto-vacuum, which takes effect on a new
    // file. A read-write open of an existing file that cannot be read with the
    // key moves the file and its companions aside (see movedAsidePath) and
    // creates a new one; a read-only open just fails.
    bool open(const char* path, const char* key, const char* pragmas, bool readOnly,
              KxDatabase::KeyFormat keyFormat = KxDatabase::RawHexKey);
    // log.db beside kxlib's main database, with its key, key form and pragmas, read-write.
    bool openNextToDefaultDatabase();
    std::string nextToDefaultDatabasePath() const;
    // The log database path for a main database path: "log.db" in its folder.
    static std::string defaultPath(const std::string& mainDatabasePath);

    // Applies the schema scripts above the file's version (see
    // KxDatabase::update) and, when that succeeded, flushes the queues.
    bool update(const std::string* names, unsigned count,
                const std::function<std::string(const std::string&)>& loader);
    // Writes the records queued while no log database was open.
    void onDatabaseReady();

    bool isOpen() const;
    // Writes the SIP rows still queued first (see SipLogWriter).
    void close();
    std::string fileName() const;
    // The calling thread's connection to this instance's file; null when closed.
    KxDatabase::Connection databaseConnection();
    // Where the last open put a file it could not read; empty when it moved none.
    const std::string& movedAsidePath() const;

    bool vacuum();
    // Runs SQL text on this thread's connection: the number of changed rows,
    // 0 after a logged failure.
    int execLogException(const char* sql);

    // Clean-up by age over all four logs.
    bool deleteRowsOlderThenRetentionPeriod();
    bool deleteRowsOlderThen(std::time_t limit);
    // Empties the four tables; vacuums when anything was deleted. False when a statement failed.
    bool deleteAllRows();

    // The default instance, or null.
    static LogDatabase* instance();
    static bool isDefaultInstanceOpen();
    // The calling thread's connection to the default instance. Without an
    // open one: a read-only, empty in-memory stand-by (after one FATAL line),
    // so a writer that did not check isDefaultInstanceOpen() fails its
    // statement instead of crashing.
    static KxDatabase::Connection database();
    // The calling thread's connection to the default instance, or null: no
    // log database is open, or this thread's connection could not be made
    // (log.db was locked by another process while it opened, for one).
    static KxDatabase::Connection openDatabase();

    // Whether each writer records; all off at start, shared by every thread.
    static bool isSipEnabled();
    static void setSipEnabled(bool enabled);
    static bool isWebEnabled();
    static void setWebEnabled(bool enabled);
    static bool isChangeNotificationEnabled();
    static void setChangeNotificationEnabled(bool enabled);
    static bool isPushNotificationEnabled();
    static void setPushNotificationEnabled(bool enabled);
    static void setAllLogsEnabled(bool enabled, const char* reason);

    // Hours; 72 at start.
    static void setRetentionPeriod(int hours);
    static int retentionPeriod();

    // Drops the records queued while no log database was open. Queued records
    // belong to the user whose session made them: the session's end drops
    // them, so they never reach the next user's log database.
    static void discardQueuedRecords(const char* reason);

    // Seconds since 1970 stamped on every record and used by the clean-up.
    static std::time_t now();
    // Replaces the clock (tests); an empty function restores the system clock.
    static void setClock(std::function<std::time_t()> clock);

private:
    bool execute(const std::string& sql, int* changes);
    void writeQueuedSipRows();
    bool openKeyed(const std::string& path, const std::string& key, const std::string& pragmas, bool readOnly,
                   KxDatabase::KeyFormat keyFormat);

    KxDatabase m_database;
    std::string m_movedAsidePath;
};

} // namespace kx
