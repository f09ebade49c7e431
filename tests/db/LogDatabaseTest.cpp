/*
 * Tests the session's log database, log.db, which is opened beside the main database and shared by
 * two sides: kxlib's writers, and the viewers' Qt connection named LogDatabase. A test first opens
 * the main database and then calls openBesideMainDatabase, which gets a key but no path. Records
 * made while no log database is open wait in a queue; a successful open writes them to the file,
 * and a failed open or a close drops them. The tests follow that queue, the schema scripts, and
 * files that cannot be opened.
 */
#include "db/LogDatabase.h"

#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/push/KxPushNotificationLogRecordDao.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include "DbTest.h"
#include "SchemaDump.h"

#include <SQLiteCpp/Database.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>

#include <filesystem>

#include <sys/stat.h>

using namespace kivo::test;

namespace {

// Reads the expected schema from a resource, skipping blank lines and those starting with '#'. The
// lines are trimmed and sorted because the tests compare whole lists, so order and indentation in
// the resource do not matter. A resource that cannot be opened fails the test and yields an empty
// list.
QStringList expectedSchema()
{
    QFile file(QStringLiteral(":/logdb_test/expected_logdb_schema.txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines << line.trimmed();
    }
    lines.sort();
    return lines;
}

class LogDatabaseTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // The base class has to be set up first, as the folder is made under its home directory.
        // The databases are created as files, but their folder must exist.
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("1001")));
    }

    void TearDown() override
    {
        // The log database and the queue are static and outlive the fixture. Both are cleared
        // before the base class cleans up, or records of one test could turn up in the log.db of
        // the next.
        LogDatabase::closeBesideMainDatabase();
        kx::LogDatabase::discardQueuedRecords("test ends");
        DbTest::TearDown();
    }

    QString userFile(const char* name) const { return path("1001/") + QLatin1String(name); }
    std::string stdUserFile(const char* name) const { return userFile(name).toStdString(); }

    // The main database of a session, with kxlib's default connection to it.
    void openMainDatabase(const std::string& key = hexKey)
    {
        // A QSqlDatabase is only a handle: the connection stays registered under the name "main"
        // after this local variable is gone, until removeDatabase is called.
        QSqlDatabase main;
        QString error;
        ASSERT_TRUE(DatabaseHelper::openDatabase(&main, userFile("kivo.db"), QString::fromStdString(key),
                                                 QStringLiteral("main"), false, true, &error))
            << error.toStdString();
    }

    // The session's log database as the writers see it.
    SQLite::Database& writer() { return *kx::LogDatabase::database(); }
    // Gives the first column of the first row as text, read through the writers' connection. The
    // marker for no row keeps an empty result apart from an empty value.
    std::string single(const std::string& sql)
    {
        KxStatement query(writer(), sql);
        return query.executeStep() ? query.getColumn(0).getString() : std::string("<no row>");
    }
};

TEST_F(LogDatabaseTest, SessionOpensLogDbBesideTheMainDatabaseWithTheDocumentedSchema)
{
    // Made before any log database is open: the login request and a push.
    kx::WebLogRecordDao::insertRequestToQueue(1, 0, kx::WebLogRecord::Post, "https://kivo.example/services/login", "{}");
    // Queued like the login request above. Both must be found in their tables once the database is
    // open.
    kx::PushNotificationLogRecordDao::insertToDatabaseOrQueue("body", "call-1");

    openMainDatabase();
    QString error;
    ASSERT_TRUE(LogDatabase::openBesideMainDatabase(QString::fromStdString(hexKey), &error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());

    ASSERT_NE(LogDatabase::instance(), nullptr);
    EXPECT_EQ(LogDatabase::instance()->path(), userFile("log.db"));
    EXPECT_EQ(kx::LogDatabase::instance()->fileName(), stdUserFile("log.db"));
    EXPECT_TRUE(kx::LogDatabase::isDefaultInstanceOpen());

    EXPECT_EQ(single("PRAGMA user_version"), "8");
    // 1 is SQLite's FULL mode. It has to be chosen before the first table is created, so this also
    // checks the order of steps when a new file is made.
    EXPECT_EQ(single("PRAGMA auto_vacuum"), "1");
    const QStringList actual = dumpSchema(writer().getHandle());
    const QStringList expected = expectedSchema();
    EXPECT_EQ(actual, expected) << actual.join(QLatin1Char('\n')).toStdString();

    EXPECT_EQ(single("SELECT url FROM web_log"), "https://kivo.example/services/login");
    EXPECT_EQ(single("SELECT call_id FROM push_notification_log"), "call-1");

    // The viewers' connection reads, and only reads.
    const QSqlDatabase viewer = LogDatabase::instance()->database();
    EXPECT_EQ(viewer.connectionName(), QStringLiteral("LogDatabase"));
    EXPECT_TRUE(LogDatabase::instance()->isOpen());
    // Named with its class because the fixture's own single() hides the one of the base class.
    EXPECT_EQ(DbTest::single(viewer, QStringLiteral("SELECT count(*) FROM web_log")).toInt(), 1);
    QSqlQuery write(viewer);
    // A DELETE that fails proves that this connection cannot write, although the same file is open
    // for writing through kxlib.
    EXPECT_FALSE(write.exec(QStringLiteral("DELETE FROM web_log")));

    // Encrypted with the main database's key, readable by no one else.
    struct stat info {};
    ASSERT_EQ(::stat(stdUserFile("log.db").c_str(), &info), 0);
    // The mask removes the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // An unencrypted SQLite file starts with these 15 characters, so finding them would mean that
    // the key was not applied.
    EXPECT_NE(fileBytes(stdUserFile("log.db")).substr(0, 15), "SQLite format 3");
    EXPECT_TRUE(LogDatabase::instance()->vacuum());
}

TEST_F(LogDatabaseTest, FileAtVersion5GetsScripts6To8Only)
{
    // A first session builds the complete file, which is then taken back to version 5 by hand.
    openMainDatabase();
    ASSERT_TRUE(LogDatabase::openBesideMainDatabase(QString::fromStdString(hexKey)));
    LogDatabase::closeBesideMainDatabase();

    // Now a version 5 file: drop what 6 to 8 added and set the version back.
    {
        // A connection of its own, opened after the session closed the file and closed at the end
        // of this block, before the next session opens it.
        SQLite::Database file(stdUserFile("log.db"), SQLite::OPEN_READWRITE);
        // The key must be set before any other statement, because the first access to the file
        // already needs it.
        file.exec(rawKeyPragma(hexKey));
        for (const char* index : {"sip_log_timestamp_idx", "web_log_timestamp_idx", "cn_log_timestamp_idx",
                                  "web_log_url_idx", "web_log_response_code_idx", "web_log_json_error_idx",
                                  "web_log_duration_idx", "push_notification_log_session_idx",
                                  "push_notification_log_call_id_idx"})
            file.exec(std::string("DROP INDEX ") + index);
        // Comes after the loop: dropping the table removes its indexes too, and the explicit DROP
        // INDEX for its two would then fail.
        file.exec("DROP TABLE push_notification_log");
        file.exec("INSERT INTO web_log (url, module) VALUES ('kept', 2)");
        file.exec("PRAGMA user_version = 5");
    }
    // The first session logged the versions 1 to 8 as well; without this the counts below would
    // include them.
    LogCapture::instance().clear();
    ASSERT_TRUE(LogDatabase::openBesideMainDatabase(QString::fromStdString(hexKey)));
    // Expects no line for 1 to 5 and exactly one each for 6, 7 and 8.
    for (int version = 1; version <= 8; ++version)
        EXPECT_EQ(countLines(QsLogging::SupportLevel, QStringLiteral("Updating database to version %1").arg(version)),
                  version > 5 ? 1 : 0)
            << version;
    EXPECT_EQ(single("PRAGMA user_version"), "8");
    EXPECT_EQ(single("SELECT url || module FROM web_log"), "kept2");
    EXPECT_EQ(dumpSchema(writer().getHandle()), expectedSchema());
}

TEST_F(LogDatabaseTest, LogDbOfAnotherKeyIsMovedAsideAndTheSessionGetsANewOne)
{
    makeCipherFile(stdUserFile("log.db"), rawKeyPragma(otherHexKey));
    openMainDatabase();
    QString error;
    ASSERT_TRUE(LogDatabase::openBesideMainDatabase(QString::fromStdString(hexKey), &error)) << error.toStdString();
    EXPECT_EQ(single("PRAGMA user_version"), "8");
    EXPECT_EQ(single("SELECT count(*) FROM sip_log"), "0");

    QStringList aside = QDir(path("1001")).entryList({QStringLiteral("log.db.unreadable-*")}, QDir::Files);
    // The pattern above also matches files with a further ending after the time stamp; only the
    // name ending in Z is the database itself.
    aside = aside.filter(QRegularExpression(QStringLiteral("Z$")));
    ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
    SQLite::Database old((path("1001/") + aside.first()).toStdString(), SQLite::OPEN_READONLY);
    old.exec(rawKeyPragma(otherHexKey));
    // The file moved aside still opens with its old key and has its 3 rows, so it was renamed and
    // not emptied.
    EXPECT_EQ(old.execAndGet("SELECT count(*) FROM t").getInt(), 3);
}

TEST_F(LogDatabaseTest, FailedOpenFailsTheSessionAndDropsItsQueue)
{
    std::filesystem::create_directory(stdUserFile("log.db")); // cannot be a database
    kx::WebLogRecordDao::insertRequestToQueue(1, 0, kx::WebLogRecord::Post, "https://kivo.example/login", "{}");
    openMainDatabase();
    QString error;
    EXPECT_FALSE(LogDatabase::openBesideMainDatabase(QString::fromStdString(hexKey), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open the log database"))) << error.toStdString();
    EXPECT_FALSE(kx::LogDatabase::isDefaultInstanceOpen());
    // Unlike a file with another key, the directory is neither moved aside nor replaced.
    EXPECT_TRUE(std::filesystem::is_directory(stdUserFile("log.db")));
    // The failed login's records do not wait for the next user.
    EXPECT_TRUE(kx::WebLogRecordDao::queuedRecords().empty());
}

TEST_F(LogDatabaseTest, RecordsQueuedForOneSessionNeverReachTheNextUsersLogDb)
{
    openMainDatabase();
    ASSERT_TRUE(LogDatabase::openBesideMainDatabase(QString::fromStdString(hexKey)));
    // A writer that found log.db closed a moment ago queued its record.
    kx::WebLogRecordDao::insertRequestToQueue(5, 0, kx::WebLogRecord::Post, "https://kivo.example/of-user-1001", "{}");
    // Closing drops the queued record instead of leaving it for the next open.
    LogDatabase::closeBesideMainDatabase();
    // Both connections to the first user's main database go before the second user's is opened,
    // which uses the name "main" again.
    KxDatabase::deleteDefaultInstance();
    QSqlDatabase::removeDatabase(QStringLiteral("main"));
    EXPECT_EQ(LogDatabase::instance(), nullptr);
    EXPECT_EQ(kx::LogDatabase::instance(), nullptr);
    EXPECT_TRUE(kx::WebLogRecordDao::queuedRecords().empty());

    // The next user's session.
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("1002")));
    QSqlDatabase main;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&main, path("1002/kivo.db"), QString::fromStdString(otherHexKey),
                                             QStringLiteral("main"), false, true, &error));
    ASSERT_TRUE(LogDatabase::openBesideMainDatabase(QString::fromStdString(otherHexKey), &error));
    EXPECT_EQ(kx::LogDatabase::instance()->fileName(), stdPath("1002/log.db"));
    // The new file has its own key and folder, and the request of user 1001 is not in it.
    EXPECT_EQ(single("SELECT count(*) FROM web_log"), "0");
}

TEST_F(LogDatabaseTest, VacuumNeedsAnOpenLogDatabase)
{
    // An object that was never opened, apart from the session's instance: vacuum() must refuse and
    // log one error.
    LogDatabase reader;
    EXPECT_FALSE(reader.vacuum());
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("Cannot VACUUM because database is not open")), 1);
}

} // namespace
