/*
 * Runs the migration code on real database files and checks what it leaves behind: the user
 * version, the db_migrations records, the tables and indexes, the rows and the log lines. The
 * first tests write small scripts of their own to provoke a failure or an odd file name. The later
 * ones bring a file to an older version with copied released scripts, add rows, then switch to the
 * full released folder and update again. The fixture holds the Database under test, the connection
 * it works on and the script folder, which have to be kept in step.
 */
#include "db/Database.h"
#include "db/SqlScript.h"

#include "DbTest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>

using namespace kivo::test;

namespace {

// The migration runner on a plain-text file, with scripts of the test's own
// in a folder of its own (or the released ones where a test says so).
class SchemaMigrationTest : public DbTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, as the folder and the database path used below come from it.
        DbTest::SetUp();
        m_scripts = home.filePath(QStringLiteral("scripts"));
        ASSERT_TRUE(QDir().mkpath(m_scripts));
        database.setMigrationScriptFolder(m_scripts);
        database.setMyKivoId(QStringLiteral("12"));
        QString error;
        ASSERT_TRUE(DatabaseHelper::openDatabase(&connection, path(), QString(), QStringLiteral("migration"),
                                                 false, false, &error))
            << error.toStdString();
    }

    void TearDown() override
    {
        // Qt counts a connection as in use for as long as a QSqlDatabase handle to it exists, so
        // this one is let go before the base class cleans up.
        connection = QSqlDatabase();
        DbTest::TearDown();
    }

    void writeScript(const QString& name, const QString& text)
    {
        // Truncating lets a test write the same script again with other content. The file is not
        // opened in text mode, so line breaks reach the disk as given, which matters for the
        // digests. A failed assertion in a helper like this leaves just the helper; the test
        // itself goes on.
        QFile file(m_scripts + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    bool update(QString* error = nullptr) { return database.updateDatabase(connection, error); }

    QStringList column(const QString& sql)
    {
        // Takes the first column of each row as text, with NULL read as an empty string. A query
        // that fails marks the test as failed and yields an empty list, so a check for an empty
        // result cannot pass unnoticed on a mistyped statement.
        QSqlQuery query(connection);
        EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
        QStringList values;
        while (query.next())
            values << query.value(0).toString();
        return values;
    }

    // The released scripts up to a version, as the test's own.
    void copyReleasedScripts(int upTo)
    {
        // The names are kept because a script's version is taken from its name. QFile::copy does
        // not overwrite, so the folder must not hold a script of the same name yet.
        for (const QString& name : SqlScript::list(SqlScript::mainDatabaseFolder())) {
            if (SqlScript::versionOf(name) <= upTo) {
                ASSERT_TRUE(
                    QFile::copy(SqlScript::mainDatabaseFolder() + name, m_scripts + QLatin1Char('/') + name));
            }
        }
    }

    int userVersion() { return single(connection, QStringLiteral("PRAGMA user_version")).toInt(); }
    // SQLite's plan of the statement, its steps' details in one line.
    QString planOf(const QString& sql)
    {
        // The statement is planned but not run. The fourth column of a plan row is its
        // description, such as "SEARCH message USING INDEX ...", so tests can look for an index by
        // its name.
        QSqlQuery plan(connection);
        EXPECT_TRUE(plan.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
            << plan.lastError().text().toStdString();
        QString details;
        while (plan.next())
            details += plan.value(3).toString() + QLatin1Char(' ');
        return details;
    }
    QStringList recordedVersions()
    {
        // In the order of writing rather than by number, so comparing the list also checks the
        // order in which scripts were run.
        return column(QStringLiteral("SELECT version FROM db_migrations ORDER BY rowid"));
    }
    bool hasTable(const QString& name)
    {
        // The name goes into the statement as it is, so it must not contain a quote.
        return !column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '%1'")
                           .arg(name))
                    .isEmpty();
    }

    Database database;
    QSqlDatabase connection;
    // Where writeScript and copyReleasedScripts put their files. The Database keeps a folder of
    // its own, so a test that moves to another one has to change both.
    QString m_scripts;
};

TEST_F(SchemaMigrationTest, ScriptFailingInItsSecondStatementLeavesNoTrace)
{
    // The first script is sound, and so is the first statement of the second. Table b would
    // therefore exist if the failing script were not undone as a whole.
    writeScript(QStringLiteral("database-01.sql"), QStringLiteral("CREATE TABLE a (x);\n"));
    writeScript(QStringLiteral("database-02-b.sql"),
                QStringLiteral("CREATE TABLE b (y);\nINSERT INTO nowhere VALUES (1);\n"));
    writeScript(QStringLiteral("database-03.sql"), QStringLiteral("CREATE TABLE c (z);\n"));

    QString error;
    EXPECT_FALSE(update(&error));
    // The reason is the failing statement's own, not a generic one.
    EXPECT_TRUE(error.startsWith(QLatin1String("no such table: nowhere"))) << error.toStdString();
    // Script 1 had its own transaction and was committed before script 2 began, so its table,
    // version and record stand.
    EXPECT_EQ(userVersion(), 1);
    EXPECT_EQ(recordedVersions(), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(hasTable(QStringLiteral("a")));
    EXPECT_FALSE(hasTable(QStringLiteral("b")));
    EXPECT_FALSE(hasTable(QStringLiteral("c"))); // later scripts are not tried
    EXPECT_TRUE(database.isNewDatabase());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Error in statement #2 of sql file:")));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Database update failed, number of rows affected:")));

    // Once mended, the update goes on from the last script that stood.
    writeScript(QStringLiteral("database-02-b.sql"),
                QStringLiteral("CREATE TABLE b (y);\nINSERT INTO b VALUES (1);\n"));
    // Cleared so that the count of fatal lines at the end covers just the second update.
    LogCapture::instance().clear();
    EXPECT_TRUE(update(&error)) << error.toStdString();
    // Script 1 is not run again; its CREATE TABLE would fail on the table a that is already there.
    EXPECT_EQ(userVersion(), 3);
    EXPECT_EQ(recordedVersions(),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // version() is the version the file had when this update began, 1 here, while the file itself
    // is now at 3. The file counted as new in the first update, which started from nothing, and no
    // longer does.
    EXPECT_EQ(database.version(), 1);
    EXPECT_FALSE(database.isNewDatabase());
    EXPECT_EQ(countLines(QsLogging::FatalLevel, QString()), 0);
}

// The version and the record are part of the script's transaction: when
// writing them fails, the script is undone and will run again, never twice.
TEST_F(SchemaMigrationTest, FailingRecordUndoesItsScript)
{
    writeScript(QStringLiteral("database-01.sql"), QStringLiteral("CREATE TABLE a (x);\n"));
    // The script's own statements succeed, but they drop the table its record belongs in, so the
    // failure comes after the last statement of the script.
    writeScript(QStringLiteral("database-02.sql"),
                QStringLiteral("ALTER TABLE a ADD COLUMN extra TEXT;\nDROP TABLE db_migrations;\n"));

    QString error;
    EXPECT_FALSE(update(&error));
    EXPECT_TRUE(error.contains(QLatin1String("no such table: db_migrations"))) << error.toStdString();
    EXPECT_EQ(userVersion(), 1);
    // Reading the record at all shows that the rollback brought the dropped table back. Below, the
    // added column is gone again.
    EXPECT_EQ(recordedVersions(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(column(QStringLiteral("SELECT name FROM pragma_table_info('a')")),
              QStringList{QStringLiteral("x")});
}

TEST_F(SchemaMigrationTest, RecordHoldsNameDigestTimeAndRelease)
{
    // The text has a comment and CRLF line ends, so the digest is checked against the whole text
    // as written and not against a tidied form of it.
    const QString text = QStringLiteral("-- the first table\r\nCREATE TABLE a (x);\r\n");
    writeScript(QStringLiteral("database-01-first.sql"), text);
    // Both bounds are whole seconds like the stored time, so the comparisons allow equality; start
    // and update often fall in the same second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(update());

    QSqlQuery query(connection);
    ASSERT_TRUE(query.exec(
        QStringLiteral("SELECT version, filename, md5, updated_at, app_version FROM db_migrations")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), 1);
    EXPECT_EQ(query.value(1).toString(), QStringLiteral("database-01-first.sql"));
    EXPECT_EQ(query.value(2).toString(), SqlScript::md5Hex(text));
    EXPECT_EQ(query.value(2).toString().size(), 32);
    EXPECT_GE(query.value(3).toLongLong(), before);
    EXPECT_LE(query.value(3).toLongLong(), QDateTime::currentSecsSinceEpoch());
    // The release text is compared literally, so this line has to change together with the text
    // the migration code writes.
    EXPECT_EQ(query.value(4).toString(), QStringLiteral("2.88 build 836"));
    // One script leaves one record.
    EXPECT_FALSE(query.next());
}

TEST_F(SchemaMigrationTest, ChangedScriptIsReportedButNotRunAgain)
{
    writeScript(QStringLiteral("database-01.sql"), QStringLiteral("CREATE TABLE a (x);\n"));
    ASSERT_TRUE(update());
    // The same name with other content: the version was applied already, but the digest no longer
    // matches the recorded one.
    writeScript(QStringLiteral("database-01.sql"), QStringLiteral("CREATE TABLE a (x, y);\n"));
    LogCapture::instance().clear();

    // The mismatch is logged as fatal and still does not fail the update, so the file stays
    // usable. Column y does not appear, as the changed script is not run.
    EXPECT_TRUE(update());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::FatalLevel,
                                                QStringLiteral("Migration MD5 mismatch for version")));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("previous file: ")));
    EXPECT_EQ(recordedVersions(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(column(QStringLiteral("SELECT name FROM pragma_table_info('a')")),
              QStringList{QStringLiteral("x")});
}

TEST_F(SchemaMigrationTest, ServerProductScriptsAreSkippedAndUnnumberedOnesTakeTheirPosition)
{
    writeScript(QStringLiteral("database-01.sql"), QStringLiteral("CREATE TABLE a (x);\n"));
    writeScript(QStringLiteral("database-02-for-kivostor.sql"),
                QStringLiteral("CREATE TABLE server_side (x);\n"));
    // In name order "new" comes after "01" and "02", as letters sort behind digits.
    writeScript(QStringLiteral("database-new.sql"), QStringLiteral("CREATE TABLE third (x);\n"));

    ASSERT_TRUE(update());
    EXPECT_FALSE(hasTable(QStringLiteral("server_side")));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("because matches pattern:")));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::FatalLevel, QStringLiteral("Cannot determine db version from upgrade file name:")));
    // Third in name order, so version 3.
    EXPECT_TRUE(hasTable(QStringLiteral("third")));
    // The skipped script still takes up a position: counted without it, the unnumbered script
    // would be 2. No record is written for the skipped one, so the list goes from 1 to 3.
    EXPECT_EQ(userVersion(), 3);
    EXPECT_EQ(recordedVersions(), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
}

// Files of the first releases carry their version in database_info with
// PRAGMA user_version still 0.
TEST_F(SchemaMigrationTest, LegacyVersionTableGivesTheStartingVersion)
{
    ASSERT_TRUE(QSqlQuery(connection)
                    .exec(QStringLiteral("CREATE TABLE database_info (id INTEGER, version INTEGER)")));
    ASSERT_TRUE(QSqlQuery(connection).exec(QStringLiteral("INSERT INTO database_info VALUES (1, 2)")));
    writeScript(QStringLiteral("database-01.sql"), QStringLiteral("CREATE TABLE one (x);\n"));
    writeScript(QStringLiteral("database-02.sql"), QStringLiteral("CREATE TABLE two (x);\n"));
    writeScript(QStringLiteral("database-03.sql"), QStringLiteral("CREATE TABLE three (x);\n"));

    ASSERT_TRUE(update());
    EXPECT_EQ(database.version(), 2);
    EXPECT_FALSE(database.isNewDatabase());
    EXPECT_FALSE(hasTable(QStringLiteral("one")));
    EXPECT_FALSE(hasTable(QStringLiteral("two")));
    EXPECT_TRUE(hasTable(QStringLiteral("three")));
    EXPECT_EQ(userVersion(), 3);
}

TEST_F(SchemaMigrationTest, UserIdGoesIntoScriptsAsText)
{
    // The second value has a semicolon inside its quotes. No line break follows it, so the
    // statement must not be split there.
    const QString script = QStringLiteral("CREATE TABLE participants (id TEXT);\n"
                                          "INSERT INTO participants VALUES ('{my_kivo_id}');\n"
                                          "INSERT INTO participants VALUES ('x;{my_kivo_id}');\n");
    writeScript(QStringLiteral("database-01.sql"), script);

    // Without a user id the script would store the placeholder itself.
    database.setMyKivoId(QString());
    QString error;
    EXPECT_FALSE(update(&error));
    EXPECT_TRUE(error.contains(QLatin1String("{my_kivo_id}"))) << error.toStdString();
    EXPECT_FALSE(hasTable(QStringLiteral("participants")));
    EXPECT_EQ(userVersion(), 0);

    // A quote in an id stays text inside the script's own quotes.
    database.setMyKivoId(QStringLiteral("o'brien"));
    ASSERT_TRUE(update(&error)) << error.toStdString();
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM participants ORDER BY rowid")),
              (QStringList{QStringLiteral("o'brien"), QStringLiteral("x;o'brien")}));
    // The digest is that of the script as shipped, before the id went in.
    EXPECT_EQ(column(QStringLiteral("SELECT md5 FROM db_migrations")),
              QStringList{SqlScript::md5Hex(script)});
}

// Chunks that went into a trigger still count, so the number in the error
// line points at the statement in the file.
TEST_F(SchemaMigrationTest, StatementNumbersCountTheChunksJoinedIntoTriggers)
{
    // Starts at -1 so that the 0 expected after the failure is known to have been written by the
    // call.
    int rows = -1;
    QString error;
    // Counted by semicolons at line ends: CREATE TABLE is 1, the trigger head with its first
    // INSERT is 2, the second INSERT is 3, END is 4, and the failing INSERT is 5. With the trigger
    // counted as one statement it would be 3.
    EXPECT_FALSE(database.executeMultipleStatementsInTransaction(
        QStringLiteral("CREATE TABLE a (x);\n"
                       "CREATE TRIGGER t AFTER INSERT ON a\nBEGIN\nINSERT INTO a VALUES (1);\nINSERT INTO a "
                       "VALUES (2);\n"
                       "END;\n"
                       "INSERT INTO nowhere VALUES (1);\n"),
        connection, &rows, &error));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Error in statement #5 of sql file:")));
    EXPECT_FALSE(hasTable(QStringLiteral("a")));
    EXPECT_EQ(rows, 0);

    EXPECT_TRUE(database.executeMultipleStatementsInTransaction(
        QStringLiteral(
            "CREATE TABLE a (x);\nINSERT INTO a VALUES (1);\nINSERT INTO a SELECT x + 1 FROM a;\n"),
        connection, &rows, &error));
    // One row from each INSERT, 1 + 1 = 2: the second one copies the single row that is there and
    // adds 1 to it. CREATE TABLE adds nothing to the number.
    EXPECT_EQ(rows, 2);
}

TEST_F(SchemaMigrationTest, UnreadableScriptFailsTheUpdate)
{
    // An empty script is treated as one that could not be read. Taking it as a script without
    // statements would raise the version and record it as done, and its real content would then
    // not be run later.
    writeScript(QStringLiteral("database-01.sql"), QString());
    QString error;
    EXPECT_FALSE(update(&error));
    EXPECT_TRUE(error.startsWith(QLatin1String("Cannot read SQL commands from resource file")))
        << error.toStdString();
    EXPECT_EQ(userVersion(), 0);
}

// An earlier release created the FHIR tables as script 62. Its files are
// taken back to 61: the FHIR tables are dropped and made again by the
// released scripts, which also bring the released script 62.
TEST_F(SchemaMigrationTest, FileAtVersion62GetsTheReleasedScriptsFrom62On)
{
    copyReleasedScripts(61);
    ASSERT_TRUE(update());
    ASSERT_EQ(userVersion(), 61);
    // The tables get a column old_layout that marks them, so the check after the update can tell a
    // table made again from one left as it was.
    for (const char* table :
         {"fhir_patient", "fhir_practitioner", "fhir_encounter", "fhir_encounter_participant"}) {
        ASSERT_TRUE(QSqlQuery(connection)
                        .exec(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, old_layout TEXT)")
                                  .arg(QLatin1String(table))));
    }
    // Together with the version set below, this gives the file the state the earlier release left:
    // version 62, recorded under another script name, and conversation without the column the
    // released script 62 adds.
    ASSERT_TRUE(QSqlQuery(connection)
                    .exec(QStringLiteral("INSERT INTO db_migrations VALUES (62, 'database-62-fhir.sql', "
                                         "'f00d', 1500000000, '2.70')")));
    ASSERT_TRUE(QSqlQuery(connection).exec(QStringLiteral("PRAGMA user_version = 62")));

    // From here on the full set of released scripts is used, not the copies up to 61.
    database.setMigrationScriptFolder(SqlScript::mainDatabaseFolder());
    QString error;
    ASSERT_TRUE(update(&error)) << error.toStdString();
    // version() still tells the version found in the file, not the 61 it was taken back to.
    EXPECT_EQ(database.version(), 62);
    EXPECT_FALSE(database.isNewDatabase());
    // The version after the last released script. A further script raises this number here and in
    // the tests below.
    EXPECT_EQ(userVersion(), 97);
    for (const char* table :
         {"fhir_patient", "fhir_practitioner", "fhir_encounter", "fhir_encounter_participant"}) {
        EXPECT_FALSE(
            column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(QLatin1String(table)))
                .contains(QStringLiteral("old_layout")))
            << table;
    }
    // The column comes from the released script 62, so its presence shows that this script was
    // run.
    EXPECT_TRUE(column(QStringLiteral("SELECT name FROM pragma_table_info('conversation')"))
                    .contains(QStringLiteral("is_muted")));
    // The old record is kept and the released one is added after it, so version 62 has two records
    // with different digests.
    EXPECT_EQ(
        column(QStringLiteral("SELECT filename FROM db_migrations WHERE version = 62 ORDER BY rowid")),
        (QStringList{QStringLiteral("database-62-fhir.sql"), QStringLiteral("database-62-mute-conv.sql")}));

    // The released script is the one compared from now on.
    LogCapture::instance().clear();
    // Nothing is due any more, but the recorded digests are compared again. A comparison with the
    // old record, whose digest is 'f00d', would log a fatal mismatch.
    ASSERT_TRUE(update(&error)) << error.toStdString();
    EXPECT_EQ(countLines(QsLogging::FatalLevel, QString()), 0);
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Updating database to version")));
}

// A file this release left at 62: script 62 stood, script 63 failed (a full
// disk, say) and was rolled back. The next open goes on from 63 instead of
// running 62 again, which would fail on its duplicate column at every open.
// The column decides, whether or not the file holds the script's record.
TEST_F(SchemaMigrationTest, FileThisReleaseLeftAt62GoesOnFrom63)
{
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "with the record of script 62" : "without the record of script 62");
        // A file and a script folder of its own for each case.
        const QString name = recorded ? QStringLiteral("recorded") : QStringLiteral("unrecorded");
        // Lets go of the handle from the fixture or from the previous round before a connection
        // under another name is opened.
        connection = QSqlDatabase();
        QString error;
        ASSERT_TRUE(DatabaseHelper::openDatabase(&connection, home.filePath(name + QStringLiteral(".db")),
                                                 QString(), name, false, false, &error))
            << error.toStdString();
        // Both the helpers' folder and the Database's are moved, so the scripts of the first round
        // are not seen in the second.
        m_scripts = home.filePath(name);
        ASSERT_TRUE(QDir().mkpath(m_scripts));
        database.setMigrationScriptFolder(m_scripts);

        copyReleasedScripts(62);
        // The first statement succeeds and the second fails because there is no table disk_full,
        // so script 63 is rolled back after it has already created a table.
        writeScript(QStringLiteral("database-63-fhir.sql"),
                    QStringLiteral("CREATE TABLE fhir_patient (id INTEGER PRIMARY KEY);\n"
                                   "INSERT INTO fhir_patient SELECT * FROM disk_full;\n"));
        // Script 62 was committed by then, so the file stays at 62 and without fhir_patient.
        EXPECT_FALSE(update(&error));
        ASSERT_EQ(userVersion(), 62);
        ASSERT_FALSE(hasTable(QStringLiteral("fhir_patient")));
        // Takes away the record alone. The column added by script 62 stays, and it is what tells
        // this file from one of the earlier release.
        if (!recorded) {
            ASSERT_TRUE(
                QSqlQuery(connection).exec(QStringLiteral("DELETE FROM db_migrations WHERE version = 62")));
        }

        database.setMigrationScriptFolder(SqlScript::mainDatabaseFolder());
        LogCapture::instance().clear();
        ASSERT_TRUE(update(&error)) << error.toStdString();
        EXPECT_EQ(database.version(), 62);
        EXPECT_EQ(userVersion(), 97);
        // Tells whether a script was started, by a log line that names it together with the update
        // message. A script that is merely mentioned in some other line does not count.
        const auto ran = [](const char* script) {
            for (const CapturedLine& line : LogCapture::instance().lines()) {
                if (line.text.contains(QLatin1String("Updating database to version")) &&
                    line.text.contains(QLatin1String(script)))
                    return true;
            }
            return false;
        };
        EXPECT_FALSE(ran("database-62-mute-conv.sql"));
        EXPECT_TRUE(ran("database-63-fhir.sql"));
        // Without its record, script 62 is neither run again nor recorded afterwards, so the list
        // begins with 63.
        EXPECT_EQ(column(QStringLiteral(
                      "SELECT filename FROM db_migrations WHERE version IN (62, 63) ORDER BY rowid")),
                  recorded ? (QStringList{QStringLiteral("database-62-mute-conv.sql"),
                                          QStringLiteral("database-63-fhir.sql")})
                           : QStringList{QStringLiteral("database-63-fhir.sql")});
        // The table made by the test's own script 63 had just an id, so this column shows the
        // released layout.
        EXPECT_TRUE(column(QStringLiteral("SELECT name FROM pragma_table_info('fhir_patient')"))
                        .contains(QStringLiteral("hl7id")));
        EXPECT_EQ(countLines(QsLogging::ErrorLevel, QString()), 0);
        EXPECT_EQ(countLines(QsLogging::FatalLevel, QString()), 0);
    }
}

// A file at each version before a drop loses the message indexes no
// statement chooses and keeps its messages; the lookups that remain still
// find them.
struct IndexDrop
{
    // The last version at which the indexes still exist; the script after it drops them.
    int fromVersion;
    // Names of indexes on the message table. The test requires every one of them to exist at
    // fromVersion.
    QStringList indexes;
};

// The fixture is already a test class, so just the parameter interface is added to it instead of a
// second test base.
class MessageIndexDrop : public SchemaMigrationTest, public ::testing::WithParamInterface<IndexDrop>
{
};

TEST_P(MessageIndexDrop, DropsTheIndexesAndKeepsTheMessages)
{
    const IndexDrop& drop = GetParam();
    copyReleasedScripts(drop.fromVersion);
    ASSERT_TRUE(update());
    ASSERT_EQ(userVersion(), drop.fromVersion);
    // Joining with a quote, comma and quote turns the names a and b into 'a', 'b' between the
    // outer quotes of the IN list.
    const QString messageIndexes =
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'message' "
                       "AND name IN ('%1') ORDER BY name")
            .arg(drop.indexes.join(QStringLiteral("', '")));
    // Without this check a misspelt name would pass, as it would not be found after the update
    // either.
    ASSERT_EQ(column(messageIndexes).size(), drop.indexes.size());
    // Message 7 has no message it responds to, while 8 answers it. The columns whose indexes are
    // dropped get differing values, so a loss or a mix-up would show in the comparison below.
    ASSERT_TRUE(QSqlQuery(connection)
                    .exec(QStringLiteral(
                        "INSERT INTO message (id, conversation_id, from_user_id, to_user_id, message, uuid, "
                        "call_id, response_to_message_uuid, delivery_status, timestamp, priority, ack_required) "
                        "VALUES "
                        "(7, 1, 'alice', 'bob', 'bed 4 is free', 'u-7', 'c-7', NULL, 202, 1700000000, 3, 1), "
                        "(8, 1, 'bob', 'alice', 'thanks', 'u-8', 'c-8', 'u-7', 0, 1700000060, 0, 0)")));

    database.setMigrationScriptFolder(SqlScript::mainDatabaseFolder());
    QString error;
    ASSERT_TRUE(update(&error)) << error.toStdString();
    EXPECT_EQ(userVersion(), 97);
    EXPECT_TRUE(column(messageIndexes).isEmpty());
    // In SQLite a text joined with NULL becomes NULL altogether, so the optional column is
    // replaced by '-' to keep the row for message 7 readable.
    EXPECT_EQ(column(QStringLiteral("SELECT id || ' ' || message || ' ' || call_id || ' ' || "
                                    "IFNULL(response_to_message_uuid, '-') || ' ' || delivery_status || ' ' || "
                                    "timestamp || ' ' || priority || ' ' || ack_required FROM message ORDER BY id")),
              (QStringList{QStringLiteral("7 bed 4 is free c-7 - 202 1700000000 3 1"),
                           QStringLiteral("8 thanks c-8 u-7 0 1700000060 0 0")}));
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM message WHERE uuid = 'u-8'")),
              QStringList{QStringLiteral("8")});
    // The sender and priority indexes are gone by now, in both cases; the lookup must give the
    // same answer without them.
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM message WHERE from_user_id = 'bob' AND priority = 0")),
              QStringList{QStringLiteral("8")});
    // The full-text table refers to messages by rowid, so finding 7 shows that the search text
    // still belongs to its message.
    EXPECT_EQ(column(QStringLiteral("SELECT rowid FROM chat_message_fts WHERE chat_message_fts MATCH 'bed'")),
              QStringList{QStringLiteral("7")});
    // SQLite checks here, among other things, that each index agrees with its table, and answers
    // with the single row "ok".
    EXPECT_EQ(column(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
}

// The generated names are From92 and From93. Test names must be unique, so a second case with the
// same starting version would need another naming.
INSTANTIATE_TEST_SUITE_P(
    UnusedIndexes, MessageIndexDrop,
    ::testing::Values(
        IndexDrop{92, {QStringLiteral("message_call_id_idx"), QStringLiteral("message_response_to_message_uuid_idx")}},
        IndexDrop{93,
                  {QStringLiteral("message_ack_required_idx"), QStringLiteral("message_acks_idx"),
                   QStringLiteral("message_from_user_id_idx"), QStringLiteral("message_priority_idx"),
                   QStringLiteral("message_timestamp_idx"), QStringLiteral("message_to_user_id_idx")}}),
    [](const ::testing::TestParamInfo<IndexDrop>& info) { return "From" + std::to_string(info.param.fromVersion); });

// A file at 94 trades the indexes of six flags nearly every message shares
// for indexes of the messages still owed (deletions, recalls, opened statuses
// and acknowledgements to tell, undelivered, urgent and unacknowledged) and gains one of attachment files; it keeps its
// messages, and the questions of every send and count go through them.
TEST_F(SchemaMigrationTest, FileAt94GainsTheIndexesOfWhatIsOwedAndKeepsItsMessages)
{
    copyReleasedScripts(94);
    ASSERT_TRUE(update());
    ASSERT_EQ(userVersion(), 94);
    const QString flagIndexes = QStringLiteral(
        "SELECT name FROM sqlite_master WHERE name IN ('message_deleted_idx', 'message_read_at_idx', "
        "'message_ack_sent_at_idx', 'message_ack_sent_to_server_at_idx', 'message_opened_sent_idx', "
        "'message_recall_status_idx')");
    // Makes sure the six indexes are there to begin with, so that the empty result after the
    // update means they were dropped.
    ASSERT_EQ(column(flagIndexes).size(), 6);
    // Each message is owed something different: 7 failed with 408 after 2 attempts and was read
    // without its opened status being told, 8 is urgent and unacknowledged, and 9 is deleted.
    ASSERT_TRUE(QSqlQuery(connection)
                    .exec(QStringLiteral(
                        "INSERT INTO message (id, conversation_id, from_user_id, to_user_id, message, uuid, "
                        "delivery_status, failed_attempts, deleted, timestamp, priority, ack_sent_at, read_at, opened_sent) "
                        "VALUES "
                        "(7, 1, 'alice', 'bob', 'bed 4 is free', 'u-7', 408, 2, 0, 1700000000, 0, 0, 1700000001, 0), "
                        "(8, 1, 'bob', 'alice', 'come now', 'u-8', 0, 0, 0, 1700000060, 3, 0, 0, 1), "
                        "(9, 1, 'alice', 'bob', 'gone', 'u-9', 200, 0, 1, 1700000120, 0, 0, 0, 1)")));
    ASSERT_TRUE(QSqlQuery(connection)
                    .exec(QStringLiteral("INSERT INTO message_attachment (uuid, local_path) VALUES ('u-7', '/a/b')")));

    database.setMigrationScriptFolder(SqlScript::mainDatabaseFolder());
    QString error;
    ASSERT_TRUE(update(&error)) << error.toStdString();
    EXPECT_EQ(userVersion(), 97);
    // The list of the old indexes is asked for once more and must now be empty.
    EXPECT_TRUE(column(flagIndexes).isEmpty());
    EXPECT_EQ(column(QStringLiteral("SELECT id || ' ' || message || ' ' || delivery_status || ' ' || "
                                    "failed_attempts || ' ' || priority || ' ' || deleted FROM message ORDER BY id")),
              (QStringList{QStringLiteral("7 bed 4 is free 408 2 0 0"), QStringLiteral("8 come now 0 0 3 0"),
                           QStringLiteral("9 gone 200 0 0 1")}));
    // Each question has one right answer among the three messages. The division is an integer one:
    // 408 / 100 = 4 counts as undelivered, 200 / 100 = 2 as delivered. So 7 answers the first two,
    // 9 the one for deletions, 7 the one for opened statuses, and 8 the one for urgent messages,
    // where only 'bob' sorts after 'alice'.
    const struct
    {
        const char* question;
        const char* index;
        const char* answer;
    } questions[] = {
        {"SELECT id FROM message WHERE (message.delivery_status / 100 != 2) AND message.deleted = 0 AND "
         "message.from_user_id = 'alice' AND message.to_user_id = 'bob' AND message.failed_attempts != 0 "
         "AND message.id < 100 ORDER BY message.id",
         "message_failed_undelivered_idx", "7"},
        {"SELECT id FROM message WHERE (message.delivery_status / 100 != 2) AND message.deleted = 0 AND "
         "message.from_user_id = 'alice' AND message.id > 0 ORDER BY message.id LIMIT 1",
         "message_undelivered_idx", "7"},
        {"SELECT id FROM message WHERE message.deleted = 1 AND message.id > 0 ORDER BY message.id LIMIT 1",
         "message_deletion_owed_idx", "9"},
        {"SELECT id FROM message WHERE message.from_user_id != 'bob' AND message.read_at != 0 AND "
         "message.opened_sent = 0 AND message.deleted = 0 AND message.id > 0 ORDER BY message.id LIMIT 1",
         "message_opened_owed_idx", "7"},
        {"SELECT id FROM message WHERE message.priority = 3 AND message.ack_sent_at = 0 AND "
         "message.deleted = 0 AND message.from_user_id > 'alice' ORDER BY message.timestamp DESC",
         "message_urgent_unacknowledged_idx", "8"},
        {"SELECT uuid FROM message_attachment WHERE local_path = '/a/b'", "message_attachment_local_path_idx",
         "u-7"},
    };
    // The answer alone would not show how it was found, as a walk of the whole table gives the
    // same one. The plan is therefore read as well and has to name the index.
    for (const auto& q : questions) {
        SCOPED_TRACE(q.question);
        EXPECT_EQ(column(QLatin1String(q.question)), QStringList{QLatin1String(q.answer)});
        QSqlQuery plan(connection);
        // The very same text is planned that was run above, since the planner decides by the
        // conditions as they are written.
        ASSERT_TRUE(plan.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + QLatin1String(q.question)));
        QString details;
        while (plan.next())
            details += plan.value(3).toString() + QLatin1Char(' ');
        EXPECT_TRUE(details.contains(QLatin1String(q.index))) << details.toStdString();
    }
    EXPECT_EQ(column(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
}

// A file at 95 reads a conversation's pages, its oldest unread message, the
// retention's old messages and the archive's owed ones by indexes of their
// order, age and debt. The user's own messages copied from another device,
// stored as owing an opened status, owe none any more; another's message read
// here still owes one; every message stays. Every conversation, and every
// one a message names, is owed the retention's first sweep.
TEST_F(SchemaMigrationTest, FileAt95ReadsByPageAndAgeAndTheUsersOwnMessagesOweNoOpenedStatus)
{
    copyReleasedScripts(95);
    ASSERT_TRUE(update());
    ASSERT_EQ(userVersion(), 95);
    // The user is '12', the id given in SetUp. Messages 7, 11 and 12 are the user's own with
    // opened_sent 0; 8 was read here, 9 is unread with read_at 0, and 10 has no read_at at all.
    // Message 11 is also marked for the archive, and 12 is deleted.
    ASSERT_TRUE(
        QSqlQuery(connection)
            .exec(QStringLiteral(
                "INSERT INTO message (id, conversation_id, from_user_id, to_user_id, message, uuid, "
                "timestamp, "
                "last_sent_at, read_at, opened_sent, deleted, is_rev_dirty, has_attachment) VALUES "
                "(7, 1, '12', 'bob', 'mine, from the phone', 'u-7', 1700000000, 1700000000, 1700000000, 0, "
                "0, "
                "0, 0), "
                "(8, 1, 'bob', '12', 'read here', 'u-8', 1700000060, 1700000060, 1700000100, 0, 0, 0, 0), "
                "(9, 1, 'bob', '12', 'unread', 'u-9', 1700000120, 1700000120, 0, 0, 0, 0, 0), "
                "(10, 1, 'bob', '12', 'never marked', 'u-10', 1700000180, 1700000180, NULL, 1, 0, 0, 0), "
                "(11, 2, '12', 'bob', 'mine, for the archive', 'u-11', 1700000240, 1700000240, 1700000240, "
                "0, "
                "0, 1, 0), "
                "(12, 1, '12', 'BOB', 'mine, deleted', 'u-12', 1700000300, 1700000300, 1700000300, 0, 1, 0, "
                "0)")));
    ASSERT_TRUE(
        QSqlQuery(connection)
            .exec(QStringLiteral("INSERT INTO encrypted_sip_message (id, from_uri, to_uri, body, timestamp) "
                                 "VALUES (3, 'sip:bob', 'kept:u-13', 'waiting', '2023-11-14 22:13:20')")));
    // Conversation 3 has a row but no messages, while 1 and 2 are named by messages and have no
    // row. Both kinds must turn up in the list of owed sweeps.
    ASSERT_TRUE(QSqlQuery(connection)
                    .exec(QStringLiteral("INSERT INTO conversation (id, created_at, last_updated, "
                                         "contact_kivo_id) VALUES (3, '2023-11-14', '2023-11-14', 'bob')")));

    database.setMigrationScriptFolder(SqlScript::mainDatabaseFolder());
    QString error;
    ASSERT_TRUE(update(&error)) << error.toStdString();
    EXPECT_EQ(userVersion(), 97);
    // The user's own 7, 11 and 12 went from 0 to 1, the deleted one included. Those from bob keep
    // what they had: 0 for 8 and 9, and 1 for 10.
    EXPECT_EQ(
        column(QStringLiteral("SELECT id || ' ' || opened_sent || ' ' || message FROM message ORDER BY id")),
        (QStringList{QStringLiteral("7 1 mine, from the phone"), QStringLiteral("8 0 read here"),
                     QStringLiteral("9 0 unread"), QStringLiteral("10 1 never marked"),
                     QStringLiteral("11 1 mine, for the archive"), QStringLiteral("12 1 mine, deleted")}));
    // The first sweep looks at every conversation, and at every one the
    // messages name without its row, as every sweep did before.
    EXPECT_EQ(column(QStringLiteral("SELECT conversation_id FROM conversation_sweep_owed ORDER BY 1")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // Two older indexes on the conversation and on the archive mark are gone.
    EXPECT_TRUE(
        column(QStringLiteral("SELECT name FROM sqlite_master WHERE name IN ('message_conversation_id_idx', "
                              "'message_is_rev_dirty_idx')"))
            .isEmpty());
    // Pairs compare by timestamp first and by id on a tie, so the page before (1700000120, 9)
    // begins with 8. For the oldest unread message the bounds are the largest signed 64-bit and
    // 32-bit numbers, so they shut out none of these rows. Message 10 is not an answer there,
    // because NULL is not equal to 0; it has a question of its own.
    const struct
    {
        const char* question;
        const char* index;
        const char* answer;
    } questions[] = {
        {"SELECT id FROM message WHERE message.from_user_id != '12' AND message.read_at != 0 AND "
         "message.opened_sent = 0 AND message.deleted = 0 AND message.id > 0 ORDER BY message.id LIMIT 1",
         "message_opened_owed_idx", "8"},
        {"SELECT id FROM message WHERE message.conversation_id = 1 AND message.deleted = 0 AND "
         "(message.timestamp, message.id) < (1700000120, 9) ORDER BY message.timestamp DESC, message.id DESC "
         "LIMIT 1",
         "message_conversation_page_idx", "8"},
        {"SELECT id FROM message WHERE message.conversation_id = 1 AND message.read_at = 0 AND "
         "message.deleted = 0 "
         "AND (message.timestamp, message.id) < (9223372036854775807, 2147483647) ORDER BY "
         "message.timestamp, "
         "message.id LIMIT 1",
         "message_unread_conversation_idx", "9"},
        {"SELECT id FROM message WHERE last_sent_at < 1700000050 AND has_attachment = 0 AND is_rev_dirty = 0",
         "message_age_idx", "7"},
        {"SELECT m.id FROM message m WHERE m.is_rev_dirty = 1 AND m.from_user_id = '12' ORDER BY m.id LIMIT "
         "1",
         "message_archive_owed_idx", "11"},
        {"SELECT id FROM message WHERE read_at IS NULL", "message_read_unknown_idx", "10"},
        {"SELECT id FROM encrypted_sip_message WHERE timestamp < '2024-01-01'",
         "encrypted_sip_message_timestamp_idx", "3"},
    };
    for (const auto& q : questions) {
        SCOPED_TRACE(q.question);
        EXPECT_EQ(column(QLatin1String(q.question)), QStringList{QLatin1String(q.answer)});
        QSqlQuery plan(connection);
        ASSERT_TRUE(plan.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + QLatin1String(q.question)));
        QString details;
        while (plan.next())
            details += plan.value(3).toString() + QLatin1Char(' ');
        EXPECT_TRUE(details.contains(QLatin1String(q.index))) << details.toStdString();
        // SQLite names a temporary B-tree when it has to sort rows itself. Without one, the rows
        // already come in the order asked for, so a LIMIT can stop early.
        EXPECT_FALSE(details.contains(QLatin1String("TEMP B-TREE"))) << details.toStdString();
    }
    EXPECT_EQ(column(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
}

// A file at 96 finds a sender's conversation by its subject, trimmed and
// folded, through an index of that form instead of reading every
// conversation of the sender; the recent list's first fill reads the page
// and the unread ones by their indexes. Every conversation stays as it was.
TEST_F(SchemaMigrationTest, FileAt96FindsASendersConversationBySubjectThroughAnIndex)
{
    copyReleasedScripts(96);
    ASSERT_TRUE(update());
    ASSERT_EQ(userVersion(), 96);
    // Conversations 1 and 2 have the same sender and the same subject once trimmed and folded; 3
    // has that subject from another sender. The uuid of 4 belongs to an encounter, and the empty
    // subject of 5 must equal an absent one. The differing last_updated values decide which is the
    // newest.
    ASSERT_TRUE(
        QSqlQuery(connection)
            .exec(QStringLiteral(
                "INSERT INTO conversation (id, subject, created_at, last_updated, status, contact_kivo_id, "
                "conversation_uuid) VALUES "
                "(1, ' Night Shift ', 1700000000, 1700000300, 0, 'bob', NULL), "
                "(2, 'night SHIFT', 1700000000, 1700000200, 0, 'bob', 'c-2'), "
                "(3, 'Night shift', 1700000000, 1700000400, 0, 'carol', NULL), "
                "(4, 'Rounds', 1700000000, 1700000500, 0, 'bob', 'e-1'), "
                "(5, '', 1700000000, 1700000100, 0, 'bob', NULL)")));
    // The recent list joins on this table, so a conversation whose contact has no row here would
    // drop out.
    ASSERT_TRUE(QSqlQuery(connection)
                    .exec(QStringLiteral("INSERT INTO sip_contact (contact_kivo_id, type) VALUES ('bob', 0), "
                                         "('carol', 0)")));
    // Written 'E-1' against 'e-1' in conversation 4, so the two match only when case is ignored.
    ASSERT_TRUE(
        QSqlQuery(connection)
            .exec(QStringLiteral("INSERT INTO fhir_encounter (id, uuid, patient) VALUES (1, 'E-1', 1)")));
    // The unread message is in conversation 5, the least recently updated one, so it can enter the
    // recent list only as unread and not through the page of one.
    ASSERT_TRUE(QSqlQuery(connection)
                    .exec(QStringLiteral(
                        "INSERT INTO message (id, conversation_id, from_user_id, to_user_id, message, uuid, "
                        "timestamp, read_at, deleted, recall_status, type) VALUES "
                        "(7, 5, 'bob', '12', 'unread', 'u-7', 1700000100, 0, 0, 0, 0), "
                        "(8, 1, 'bob', '12', 'read', 'u-8', 1700000300, 1700000301, 0, 0, 0)")));
    const QString conversations = QStringLiteral(
        "SELECT id || ' ' || subject || ' ' || last_updated || ' ' || contact_kivo_id || ' ' || "
        "IFNULL(conversation_uuid, '-') FROM conversation ORDER BY id");
    // Taken before the update, with each conversation as one line of text, and compared unchanged
    // afterwards.
    const QStringList before = column(conversations);
    ASSERT_EQ(before.size(), 5);

    database.setMigrationScriptFolder(SqlScript::mainDatabaseFolder());
    QString error;
    ASSERT_TRUE(update(&error)) << error.toStdString();
    EXPECT_EQ(userVersion(), 97);
    EXPECT_EQ(column(conversations), before);
    EXPECT_EQ(column(QStringLiteral("SELECT rowid FROM conversation_fts WHERE conversation_fts MATCH 'night' "
                                    "ORDER BY rowid")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // Conversation 1 (…300) is newer than 2 (…200), and it is the one of the two without a uuid.
    // In the recent list, 4 is the newest but belongs to an encounter, so the page of one holds 3,
    // and the unread message adds 5. The topic search matches 1, 2 and 3, but just 1 has a
    // message, so the others drop out. A plus before a column keeps SQLite from using an index for
    // that condition.
    const struct
    {
        const char* question;
        const char* index;
        // The expected ids in order, joined by blanks, as the recent list gives more than one row.
        const char* answer;
        // Whether the statement's order comes from the index itself.
        bool ordered;
    } questions[] = {
        // The sender's newest conversation under the subject, and the one
        // without a uuid, as an arrival without a conversation looks them up.
        {"SELECT id FROM conversation WHERE contact_kivo_id = 'bob' AND LOWER(TRIM(IFNULL(subject, ''))) = "
         "LOWER(TRIM(IFNULL('NIGHT shift  ', ''))) ORDER BY last_updated DESC LIMIT 1",
         "conversation_contact_subject_idx", "1", true},
        {"SELECT id FROM conversation WHERE contact_kivo_id = 'bob' AND LOWER(TRIM(IFNULL(subject, ''))) = "
         "LOWER(TRIM(IFNULL('night shift', ''))) AND conversation_uuid IS NULL LIMIT 1",
         "conversation_contact_subject_idx", "1", true},
        {"SELECT id FROM conversation WHERE contact_kivo_id = 'bob' AND LOWER(TRIM(IFNULL(subject, ''))) = "
         "LOWER(TRIM(IFNULL(NULL, ''))) ORDER BY last_updated DESC LIMIT 1",
         "conversation_contact_subject_idx", "5", true},
        // By sender alone, as the sender's own index answered it.
        {"SELECT id FROM conversation WHERE contact_kivo_id = 'carol' AND +status = 0 ORDER BY last_updated "
         "DESC "
         "LIMIT 1",
         "conversation_contact_subject_idx", "3", false},
        // The recent list's first fill of ordinary conversations: a page of
        // one and the unread ones, each read by its own index.
        {"SELECT conversation.id FROM conversation JOIN sip_contact ON (conversation.contact_kivo_id = "
         "sip_contact.contact_kivo_id) WHERE conversation.id IN (SELECT id FROM (SELECT conversation.id FROM "
         "conversation WHERE +status = 0 AND NOT EXISTS (SELECT 1 FROM fhir_encounter WHERE "
         "fhir_encounter.uuid = "
         "conversation.conversation_uuid COLLATE NOCASE) ORDER BY last_updated DESC, conversation.id DESC "
         "LIMIT "
         "1) UNION SELECT conversation_id FROM message WHERE deleted = 0 AND read_at = 0) AND +status = 0 "
         "AND NOT "
         "EXISTS (SELECT 1 FROM fhir_encounter WHERE fhir_encounter.uuid = conversation.conversation_uuid "
         "COLLATE "
         "NOCASE) ORDER BY last_updated DESC, conversation.id DESC",
         "message_unread_conversation_idx", "3 5", false},
        // A topic search among ordinary conversations: each matching one is
        // told a care channel or not by its own row.
        {"SELECT page.id FROM (SELECT candidate.rowid AS id, (SELECT newest.id FROM message AS newest WHERE "
         "newest.conversation_id = candidate.rowid AND newest.deleted = 0 AND newest.recall_status = 0 AND "
         "newest.type = 0 ORDER BY newest.id DESC LIMIT 1) AS newest_id FROM conversation_fts AS candidate "
         "WHERE "
         "candidate.conversation_fts MATCH 'night*' AND NOT EXISTS (SELECT 1 FROM conversation WHERE "
         "conversation.id = candidate.rowid AND EXISTS (SELECT 1 FROM fhir_encounter WHERE "
         "fhir_encounter.uuid = "
         "conversation.conversation_uuid COLLATE NOCASE))) AS page WHERE page.newest_id IS NOT NULL ORDER BY "
         "page.newest_id DESC LIMIT 20",
         "fhir_encounter_uuid", "1", false},
    };
    for (const auto& q : questions) {
        SCOPED_TRACE(q.question);
        EXPECT_EQ(column(QLatin1String(q.question)).join(QLatin1Char(' ')), QLatin1String(q.answer));
        const QString details = planOf(QLatin1String(q.question));
        // The index has to appear somewhere in the plan. The pattern after it refuses "SCAN
        // conversation" unless " USING" follows, so walking an index in its order is allowed and
        // reading the bare table is not.
        EXPECT_TRUE(details.contains(QLatin1String(q.index))) << details.toStdString();
        // A walk of the whole table, not of an index in its order.
        EXPECT_FALSE(details.contains(QRegularExpression(QStringLiteral("SCAN conversation(?! USING)"))))
            << details.toStdString();
        // Not asked of the other questions: the recent list, for one, unites two sets of ids and
        // may need a temporary B-tree for that.
        if (q.ordered)
            EXPECT_FALSE(details.contains(QLatin1String("TEMP B-TREE"))) << details.toStdString();
    }
    // The page's walk is the last_updated index's, in its order.
    const QString fill = planOf(QLatin1String(questions[4].question));
    // The recent list's question is taken by its position in the array, 4 counted from 0, so a
    // question added before it has to move that number.
    EXPECT_TRUE(fill.contains(QLatin1String("conversation_last_updated_idx"))) << fill.toStdString();
    // The older index on the sender alone is gone; the question for carol shows that the new index
    // answers such a lookup too.
    EXPECT_TRUE(column(QStringLiteral("SELECT name FROM sqlite_master WHERE name = "
                                      "'conversation_contact_kivo_id_idx'"))
                    .isEmpty());
    EXPECT_EQ(column(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
}

} // namespace
