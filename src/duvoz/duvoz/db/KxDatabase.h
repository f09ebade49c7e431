#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

// kxlib's own SQLite (SQLCipher) connection, next to the desktop's Qt SQL
// connections to the same file. One process-wide default instance is opened on
// the user's main database at login; kxlib's tables reach it via database().
//
// Each thread gets its own connection to the default instance's file: SQLite
// keeps last_insert_rowid and changes() per connection, so a shared one would
// let concurrent inserts read each other's row ids. Connections are handed out
// shared, so one stays valid for whoever holds it even when the default
// instance is closed at logout on another thread.
class KxDatabase
{
public:
    enum KeyFormat {
        NoKey = 0,        // treated as RawHexKey when a key is given
        RawHexKey = 1,    // the raw key in hexadecimal: PRAGMA KEY = "x'…'"
        PassphraseKey = 2 // PRAGMA KEY = '…' (any value other than 0 and 1)
    };
    using Connection = std::shared_ptr<SQLite::Database>;

    KxDatabase();
    ~KxDatabase();
    KxDatabase(const KxDatabase&) = delete;
    KxDatabase& operator=(const KxDatabase&) = delete;

    // Opens and keys the file (creating it unless read-only), upgrades an older
    // cipher format in place (never on a read-only open), applies the extra
    // pragmas or the default ones and proves the key with a read.
    bool open(const char* path, const char* key, KeyFormat keyFormat, const char* extraPragmas, bool readOnly);
    void close();
    bool isOpen() const;

    const std::string& fileName() const;
    const std::string& encryptionKey() const;
    const std::string& extraPragmas() const;
    KeyFormat keyFormat() const;
    bool isReadOnly() const;

    // The connection this object opened (used by the thread that opened it); null when closed.
    SQLite::Database* database2();
    // The calling thread's connection to this object's file: the object's own on
    // the thread that opened it, a clone opened on first use on any other; null when closed.
    Connection connectionForCurrentThread();
    // Hands this object's connection to the caller and leaves the object closed.
    Connection takeDatabase();
    // A second connection to the same file with the same key and key form; null on failure.
    Connection cloneDatabase(bool readOnly);

    // "PRAGMA quick_check" or "PRAGMA integrity_check"; anything but "ok" closes the object.
    bool integrityCheck(bool quick, std::string* error = nullptr);

    // Applies the numbered scripts above PRAGMA user_version, each in its own
    // transaction together with the user_version it brings the file to.
    bool update(const std::string* names, unsigned count,
                const std::function<std::string(const std::string&)>& loader);
    int schemaVersion() const;
    bool isNewDatabase() const;

    static bool openDefaultInstance(const char* path, const char* key, KeyFormat keyFormat,
                                    const char* extraPragmas, bool readOnly);
    static void deleteDefaultInstance();
    static KxDatabase* defaultInstance();
    static bool isDefaultInstanceOpen();
    // The calling thread's connection to the default instance's file. Without an
    // open default instance: a read-only, empty in-memory stand-by, so kxlib code
    // running before login or after logout fails its queries instead of crashing.
    static Connection database();
    static bool isDefaultInstanceCrashPrevention();

    // The pragmas every connection to an SQLCipher file gets, kxlib's and the
    // Qt driver's alike: the journal and sync mode (or dirty reads for a
    // read-only one) and the page cache size.
    static std::vector<std::string> defaultPragmas(bool readOnly);
    static const char* iniSectionSqlCipher();
    static const char* iniKeyMajorVersion();

    // The version file beside a database: its path with ".ini" appended.
    static std::string versionFilePath(const std::string& databasePath);
    // The recorded major version; none when missing or not a decimal number.
    static std::optional<int> recordedMajorVersion(const std::string& databasePath);
    static bool recordMajorVersion(const std::string& databasePath, int majorVersion);
    // The major version in a "4.14.0 community" text; 3 for anything else.
    static int majorVersionFromCipherVersion(const std::string& versionText);

    // The key pragma for the key in the given form. False when the key cannot be
    // written safely: empty, holding a NUL, or not 64 or 96 hexadecimal digits
    // for the raw forms. Quotes in a passphrase are escaped.
    static bool keyPragma(const std::string& key, KeyFormat keyFormat, std::string* pragma);
    static bool isHexKey(const std::string& key);

    // Sets up SQLite and SQLCipher once per process; every later call is cheap.
    // SQLCipher registers its exit-time clean-up in that set-up, and exit
    // handlers run in reverse order of registration: whatever may still hold a
    // connection at exit (a static object, Qt's connection registry) has to be
    // created after it, or its connection is closed after the cipher state it
    // needs is gone. Connection objects call it on construction; the Qt driver
    // calls it when it is registered.
    static void initializeLibrary();
    // Whether connections opened from now on collect SQLite's statistics of
    // the rows each loop of a statement visits (sqlite3_stmt_scanstatus_v2).
    // Off unless a test asks: collecting them reads the processor's clock at
    // every step of every statement.
    static void setScanStatistics(bool collect);

    // "PRAGMA cipher_version" of the linked library; empty when plain SQLite answers.
    static std::string cipherVersion();
    // Stops the program, once and for all, when the linked SQLite is not SQLCipher:
    // a wrong link order would silently write every database in plain text.
    static void requireCipherLibrary();

    // Exports the encrypted file at the source into a plain-text database at the
    // target. Empty on success, else the error text.
    static std::string decryptDatabaseToPlaintext(const std::string& sourcePath, const std::string& targetPath,
                                                  const std::string& key);

    struct Shared;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
