// The console's statement check, and its connection on a real SQLCipher file
// under an open session database: statements that would write fail there
// and leave the file as it was.

#include "MainDatabase.h"

#include "debug/dbview/SqlConsole.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

using kivo::test::MainDatabaseTest;

TEST(SqlConsoleStatementTest, AcceptsOneSelectOrPragmaOnly)
{
    const struct
    {
        const char* text;
        bool accepted;
    } cases[] = {
        {"select 1;", true},
        {"SELECT 1", true},
        {"SeLeCt * from t", true},
        {"PRAGMA user_version", true},
        {"pragma table_info(t);", true},
        {"select 1; select 2", false},
        {"select 1;;", false},
        {"select ';' from t;", false},
        {"SELECT\n1", false},
        {"SELECT\t1", false},
        {"with x as (select 1) select * from x", false},
        {"explain select 1", false},
        {"QWHRBD MPKX", false},
        {"qwhrbd mpkx", false},
        {"selectx 1", false},
        {"delete from t", false},
    };
    // The text is added to the message because all cases share one expectation.
    for (const auto& c : cases)
        EXPECT_EQ(SqlConsole::isAccepted(QString::fromLatin1(c.text)), c.accepted) << c.text;
}

TEST(SqlConsoleStatementTest, LiteralsAreQuotedAsSql)
{
    EXPECT_EQ(SqlConsole::literal(QVariant()), QStringLiteral("NULL"));
    // A null value that still carries the string type is NULL, not an empty pair of quotes.
    EXPECT_EQ(SqlConsole::literal(QVariant(QVariant::String)), QStringLiteral("NULL"));
    EXPECT_EQ(SqlConsole::literal(qlonglong(42)), QStringLiteral("42"));
    EXPECT_EQ(SqlConsole::literal(2.5), QStringLiteral("2.5"));
    // The quote is doubled, so the semicolon and what follows it stay inside the literal.
    EXPECT_EQ(SqlConsole::literal(QStringLiteral("O'Brien; DROP")), QStringLiteral("'O''Brien; DROP'"));
    // The type of the value decides, not its look: the text 12 keeps its quotes while the number
    // 42 above has none.
    EXPECT_EQ(SqlConsole::literal(QStringLiteral("12")), QStringLiteral("'12'"));
    // The length is passed because the bytes start with a zero, where a plain C string would end.
    EXPECT_EQ(SqlConsole::literal(QByteArray("\x00\xff", 2)), QStringLiteral("X'00ff'"));
}

// Adds a fingerprint of the database file to the base fixture. The console is called directly
// here, without widget or worker, so run() has its result ready when it returns.
class SqlConsoleTest : public MainDatabaseTest
{
protected:
    // Hashes the main file and then its write-ahead log into one digest. In WAL mode a commit
    // lands in the log first, so the main file alone could look untouched after a write. A file
    // that cannot be opened adds nothing, which covers a log that does not exist. The -shm file is
    // left out, as plain readers change it too.
    static QByteArray fileHash(const QString& file)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const char* suffix : {"", "-wal"}) {
            QFile part(file + QLatin1String(suffix));
            if (part.open(QIODevice::ReadOnly))
                hash.addData(&part);
        }
        return hash.result();
    }
};

TEST_F(SqlConsoleTest, ReadsRowsOfTheKeyedFile)
{
    Database& database = openMigratedCopy();
    QSqlQuery(database.database()).exec(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, name TEXT, data BLOB)"));
    // Written through the session's connection, which stays open while the console reads the same
    // file through one of its own.
    QSqlQuery(database.database()).exec(QStringLiteral("INSERT INTO notes VALUES (1, 'O''Brien', x'00ff'), (2, NULL, NULL)"));

    const SqlConsole::Result result =
        SqlConsole::run(database.databasePath(), database.encryptionKeyString(), QStringLiteral("select * from notes;"));
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    EXPECT_EQ(result.columns, (QStringList{"id", "name", "data"}));
    ASSERT_EQ(result.rows.size(), 2);
    EXPECT_EQ(result.rows[0][1].toString(), QStringLiteral("O'Brien"));
    EXPECT_EQ(result.rows[0][2].toByteArray(), QByteArray("\x00\xff", 2));
    // SQL NULL arrives as a null value and not as empty text, which lets literal() tell the two
    // apart.
    EXPECT_TRUE(result.rows[1][1].isNull());
    EXPECT_GE(result.seconds, 0.0);

    const SqlConsole::Result version =
        SqlConsole::run(database.databasePath(), database.encryptionKeyString(), QStringLiteral("PRAGMA user_version"));
    ASSERT_EQ(version.rows.size(), 1);
    EXPECT_EQ(version.rows[0][0], single(database.database(), QStringLiteral("PRAGMA user_version")));
}

TEST_F(SqlConsoleTest, ErrorsComeBackAsText)
{
    Database& database = openMigratedCopy();
    const QString key = database.encryptionKeyString();
    // The database opens and the statement itself fails. The SQL error is handed back in the
    // result and not thrown.
    EXPECT_FALSE(SqlConsole::run(database.databasePath(), key, QStringLiteral("select * from no_such_table")).error.isEmpty());
    // "select 1" touches no table and could succeed without reading the file. That it fails shows
    // the key being checked apart from the statement.
    EXPECT_EQ(SqlConsole::run(database.databasePath(), QString::fromStdString(kivo::test::otherHexKey),
                              QStringLiteral("select 1")).error,
              QStringLiteral("Cannot decrypt the database"));
}

// Each of these is accepted by the console's check; on the session's own
// connection they would rerun or skip migrations, re-encrypt the file, take it
// out of WAL or let the schema be overwritten.
TEST_F(SqlConsoleTest, WritingPragmasLeaveTheFileUnchanged)
{
    Database& database = openMigratedCopy();
    const QVariant versionBefore = single(database.database(), QStringLiteral("PRAGMA user_version"));
    ASSERT_GT(versionBefore.toInt(), 0);
    // Taken after the migrations have run, so only the console's statements can account for a
    // difference.
    const QByteArray hashBefore = fileHash(database.databasePath());

    for (const char* pragma : {"pragma user_version = 0", "pragma rekey = 'x'", "pragma journal_mode = delete",
                               "pragma writable_schema = 1", "pragma query_only = 0"}) {
        const QString statement = QString::fromLatin1(pragma);
        ASSERT_TRUE(SqlConsole::isAccepted(statement));
        SqlConsole::run(database.databasePath(), database.encryptionKeyString(), statement);
    }
    EXPECT_EQ(fileHash(database.databasePath()), hashBefore);
    EXPECT_EQ(single(database.database(), QStringLiteral("PRAGMA user_version")), versionBefore);
    EXPECT_EQ(single(database.database(), QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));

    // And a later session connection still opens with the same key.
    QSqlDatabase reopened;
    QString error;
    // The connection needs a name of its own, since Qt replaces an open connection when a second
    // one is added under the same name.
    ASSERT_TRUE(DatabaseHelper::openDatabase(&reopened, database.databasePath(), database.encryptionKeyString(),
                                             QStringLiteral("reopened"), true, false, &error))
        << error.toStdString();
    // The version lies in the first page, which is encrypted, so reading it also shows that the
    // rekey did not take effect.
    EXPECT_EQ(single(reopened, QStringLiteral("PRAGMA user_version")), versionBefore);
}

} // namespace
