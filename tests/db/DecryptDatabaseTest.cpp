/*
 * Exports small SQLite databases, keyed and plain, through DecryptDatabase and examines what ends
 * up on disk. The tests build source.db with makeSource, run an export, and judge the result by
 * its first 16 bytes, by a plain SQLite shell and by contents(), which opens the file the way the
 * application does. The export calls return an error text, so an empty QString means success.
 * Besides the rows, the tests check what a copy could leave behind: a registered Qt connection, a
 * key in the log, side files, or blanked text still present in the bytes.
 */
#include "db/DecryptDatabase.h"

#include "db/DatabaseHelper.h"

#include "CommandLine.h"
#include "DbTest.h"

#include <SQLiteCpp/Database.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTemporaryFile>

using namespace kivo::test;

namespace {

const QString key = QString::fromStdString(hexKey);
// The explicit length takes in the literal's terminating zero: an unencrypted SQLite file begins
// with these 15 characters and a zero byte. Without the 16, the array would hold 15 bytes and
// never equal what header() reads.
const QByteArray plainHeader("SQLite format 3", 16);

// A file that cannot be opened gives an empty array, which also differs from plainHeader. A check
// that a file is not plain therefore needs a reading of its rows beside it.
QByteArray header(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(16) : QByteArray();
}

class DecryptDatabaseTest : public DbTest
{
protected:
    // Table t with three rows, a note table, and the given user_version.
    void makeSource(const QString& file, const std::string& keyPragma, int userVersion)
    {
        makeCipherFile(file.toStdString(), keyPragma);
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
        if (!keyPragma.empty())
            db.exec(keyPragma);
        db.exec("CREATE TABLE note (body TEXT)");
        // BlankedContentDoesNotLingerInTheCopy looks for the marker in the raw bytes of the copy.
        // The twenty letters on each side keep it away from the ends of the stored text, so a few
        // bytes overwritten at an edge would not hide a remnant.
        db.exec("INSERT INTO note VALUES ('" + std::string(20, 'n') + " PATIENT-NOTE-7731 " +
                std::string(20, 'n') + "')");
        // The version is a field of the database header and not a row, so copying the tables alone
        // would lose it.
        db.exec("PRAGMA user_version = " + std::to_string(userVersion));
    }

    // Rows of t as one text, read through our keyed opening.
    QString contents(const QString& file, const QString& fileKey)
    {
        QString text;
        {
            // The inner block ends the query and the connection handle before removeDatabase,
            // because Qt requires that nothing still uses a connection when it is removed.
            QSqlDatabase db;
            QString error;
            if (!DatabaseHelper::openDatabase(&db, file, fileKey, QStringLiteral("check"), true, false,
                                              &error))
                return QStringLiteral("<cannot open: ") + error + QLatin1Char('>');
            QSqlQuery query(db);
            // Fixed order and hex() make equal tables give equal texts, in the form 1:AB;2:CD; for
            // two rows. Neither ids nor hex digits contain a semicolon, so counting semicolons
            // counts rows.
            query.exec(QStringLiteral("SELECT id, hex(payload) FROM t ORDER BY id"));
            while (query.next())
                text += query.value(0).toString() + QLatin1Char(':') + query.value(1).toString() +
                        QLatin1Char(';');
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return text;
    }

    QString source = path("source.db");
    QString copy = path("copy.db");
};

TEST_F(DecryptDatabaseTest, PlaintextCopyOpensInThePlainShellAndKeepsTheVersion)
{
    // A new database has version 0 anyway, so only 42 shows that the number is carried over. Both
    // rounds use the same two paths, hence the removal at the start of each.
    for (const int version : {0, 42}) {
        SCOPED_TRACE(version);
        QFile::remove(source);
        QFile::remove(copy);
        makeSource(source, rawKeyPragma(hexKey), version);

        ASSERT_EQ(DecryptDatabase::toPlaintext(source, copy, key, {}), QString());
        EXPECT_EQ(header(copy), plainHeader);
        EXPECT_NE(header(source), plainHeader);
        const CommandResult shell =
            plainSqlite(copy, QStringLiteral("PRAGMA user_version; SELECT count(*) FROM t;"));
        ASSERT_TRUE(shell.succeeded()) << shell.err.toStdString();
        // The shell prints one value per line, so version 42 and the three rows of t give
        // "42\n3\n".
        EXPECT_EQ(shell.out, QByteArray::number(version) + "\n3\n");
        EXPECT_EQ(contents(copy, QString()), contents(source, key));
        // Qt's permission flags use one hexadecimal digit per class. The mask 0x0777 drops the
        // owner digit and keeps user, group and others, so the expected 0x0600 means read and
        // write for the user and nothing for the other two.
        EXPECT_EQ(QFile::permissions(copy) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        // Qt keeps named connections in a registry for the whole process, so a leftover name would
        // outlive the export.
        EXPECT_FALSE(QSqlDatabase::contains(QLatin1String(DecryptDatabase::ConnectionName)));
    }
    EXPECT_FALSE(LogCapture::instance().contains(key));
}

TEST_F(DecryptDatabaseTest, EncryptedRoundTrip)
{
    makeSource(source, std::string(), 5);
    const QString encrypted = path("encrypted.db");
    ASSERT_EQ(DecryptDatabase::toEncrypted(source, encrypted, key, {}), QString());
    EXPECT_NE(header(encrypted), plainHeader);
    EXPECT_FALSE(plainSqlite(encrypted, QStringLiteral("SELECT count(*) FROM t;")).succeeded());
    // The copy takes the raw key, not the key text as a passphrase.
    SQLite::Database raw(encrypted.toStdString(), SQLite::OPEN_READONLY);
    raw.exec(rawKeyPragma(hexKey));
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM t").getInt(), 3);

    // Exporting the encrypted copy back to plain takes version 5 and the rows through both
    // directions.
    ASSERT_EQ(DecryptDatabase::toPlaintext(encrypted, copy, key, {}), QString());
    EXPECT_EQ(plainSqlite(copy, QStringLiteral("PRAGMA user_version;")).out, "5\n");
    EXPECT_EQ(contents(copy, QString()), contents(source, QString()));
    // Two failed queries would also give equal texts, both empty; this shows that rows were really
    // read.
    EXPECT_FALSE(contents(copy, QString()).isEmpty());
}

TEST_F(DecryptDatabaseTest, PassphraseDestination)
{
    makeSource(source, std::string(), 1);
    const QString encrypted = path("passphrase.db");
    // The source is plain, so its key is empty. The argument true has the destination key taken as
    // a passphrase instead of hexadecimal digits, and the quote inside it must reach the cipher
    // unchanged for the opening below to succeed.
    ASSERT_EQ(DecryptDatabase::export_(source, encrypted, QString(), QStringLiteral("it's secret"), true, {}),
              QString());
    SQLite::Database db(encrypted.toStdString(), SQLite::OPEN_READONLY);
    db.exec(passphrasePragma("it's secret"));
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM t").getInt(), 3);
}

TEST_F(DecryptDatabaseTest, FailuresAreReportedAndWriteNoCopy)
{
    makeSource(source, rawKeyPragma(hexKey), 3);
    // Read before the first failing export, as the state that every case must leave untouched.
    const QString sourceRows = contents(source, key);
    const QString missing = path("missing.db");
    const struct
    {
        const char* name;
        QString from;
        QString to;
        QString sourceKey;
        QString destinationKey;
        QString error;
    } cases[] = {
        {"wrong source key", source, copy, QString::fromStdString(otherHexKey), QString(),
         QStringLiteral("Cannot open the plaintext database: ") + source},
        {"no source key", source, copy, QString(), QString(),
         QStringLiteral("Cannot open the plaintext database: ") + source},
        {"missing source", missing, copy, key, QString(),
         QStringLiteral("Cannot open the plaintext database: ") + missing},
        {"missing destination folder", source, path("nowhere/copy.db"), key, QString(),
         QStringLiteral("Cannot create the exported database: ") + path("nowhere/copy.db")},
        {"destination key not hexadecimal", source, copy, key, QStringLiteral("x' || 1 --"),
         QStringLiteral("Invalid key for the exported database")},
        {"source as its own destination", source, source, key, QString(),
         QStringLiteral("Cannot export a database onto itself: ") + source},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecryptDatabase::export_(c.from, c.to, c.sourceKey, c.destinationKey, false, {}), c.error)
            << c.name;
        EXPECT_FALSE(QFileInfo::exists(copy)) << c.name;
        // SQLite can create a database file when it opens a path that does not exist, so a missing
        // source must still be missing afterwards.
        EXPECT_FALSE(QFileInfo::exists(missing)) << c.name;
        EXPECT_EQ(contents(source, key), sourceRows) << c.name;
        EXPECT_FALSE(QSqlDatabase::contains(QLatin1String(DecryptDatabase::ConnectionName))) << c.name;
    }
}

TEST_F(DecryptDatabaseTest, QuotesInThePathAreData)
{
    makeSource(source, rawKeyPragma(hexKey), 2);
    // The name holds both kinds of quote and a semicolon followed by SQL words. Pasted unescaped
    // into a statement, its first quote would end the literal and the rest would be read as SQL.
    const QString odd = path("it's a \"copy\"; DETACH exported.db");
    ASSERT_EQ(DecryptDatabase::toPlaintext(source, odd, key, {}), QString());
    EXPECT_EQ(plainSqlite(odd, QStringLiteral("SELECT count(*) FROM t;")).out, "3\n");
}

TEST_F(DecryptDatabaseTest, ExistingDestinationIsReplacedInPlace)
{
    makeSource(source, rawKeyPragma(hexKey), 9);
    makeCipherFile(copy.toStdString(), std::string());
    {
        // The block closes this connection before the export writes to the same file.
        SQLite::Database old(copy.toStdString(), SQLite::OPEN_READWRITE);
        old.exec("CREATE TABLE stale (x)");
    }
    // SQLite ties a rollback journal to its database by name alone, so one left from the old file
    // would be taken as belonging to the new copy.
    writeText((copy + QStringLiteral("-journal")).toStdString(), "stale journal");

    // The support archive hands over an open temporary file and reads the copy through it.
    QFile held(copy);
    // Opened before the export on purpose: if the file were deleted and created anew, this handle
    // would not lead to the new content.
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    ASSERT_EQ(DecryptDatabase::toPlaintext(source, copy, key, {}), QString());
    EXPECT_EQ(held.read(16), plainHeader);
    EXPECT_EQ(held.size(), QFileInfo(copy).size());

    EXPECT_EQ(plainSqlite(
                  copy, QStringLiteral("SELECT group_concat(name) FROM sqlite_master WHERE type = 'table';"))
                  .out,
              "t,note\n");
    EXPECT_EQ(plainSqlite(copy, QStringLiteral("PRAGMA user_version;")).out, "9\n");
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("-journal")));
}

TEST_F(DecryptDatabaseTest, StatementsRunOnTheCopyAndAFailureIsReportedAfterTheRest)
{
    makeSource(source, rawKeyPragma(hexKey), 4);
    const QStringList statements{QStringLiteral("UPDATE note SET body = ''"),
                                 QStringLiteral("DELETE FROM nowhere"),
                                 QStringLiteral("INSERT INTO t (payload) VALUES (x'01')")};
    EXPECT_EQ(DecryptDatabase::toPlaintext(source, copy, key, statements),
              QStringLiteral("Cannot execute custom sql on exported database: DELETE FROM nowhere"));
    EXPECT_EQ(
        countLines(QsLogging::ErrorLevel, QStringLiteral("Cannot execute custom sql on exported database:")),
        1);
    // Three exported rows and the one inserted after the failing statement make 4; the empty line
    // is the blanked body.
    EXPECT_EQ(plainSqlite(copy, QStringLiteral("SELECT count(*) FROM t; SELECT body FROM note;")).out,
              "4\n\n");
    EXPECT_EQ(contents(source, key).count(QLatin1Char(';')), 3);
}

TEST_F(DecryptDatabaseTest, BlankedContentDoesNotLingerInTheCopy)
{
    makeSource(source, rawKeyPragma(hexKey), 4);
    ASSERT_EQ(DecryptDatabase::toPlaintext(source, copy, key, {QStringLiteral("UPDATE note SET body = ''")}),
              QString());
    // The length shows only that the row was changed. SQLite may leave old bytes in freed space,
    // so the search below goes through the raw files, including side files whose names begin with
    // copy.db.
    EXPECT_EQ(plainSqlite(copy, QStringLiteral("SELECT length(body) FROM note;")).out, "0\n");
    QDir folder(home.path());
    for (const QString& file : folder.entryList({QStringLiteral("copy.db*")}, QDir::Files))
        EXPECT_FALSE(QByteArray::fromStdString(fileBytes(folder.filePath(file).toStdString()))
                         .contains("PATIENT-NOTE-7731"))
            << file.toStdString();

    // Without the statement the text is there: the check above can see it.
    ASSERT_EQ(DecryptDatabase::toPlaintext(source, copy, key, {}), QString());
    EXPECT_TRUE(QByteArray::fromStdString(fileBytes(copy.toStdString())).contains("PATIENT-NOTE-7731"));
}

} // namespace
