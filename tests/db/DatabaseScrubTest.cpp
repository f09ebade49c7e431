/*
 * Checks that a cleared plaintext copy of a database gives away only what its lists allow. The
 * scrub tests fill a small plaintext file through `db`, copy it through
 * `DecryptDatabase::toPlaintext` with a `DatabaseScrub`, reopen the copy under the same connection
 * name, and query it. They then close it and search its raw bytes, since SQL shows only live rows.
 * A further test holds the shipped lists against the real main and log schemas. The last one needs
 * no database: it searches the program's sources for calls that make plaintext copies and compares
 * the files with a fixed list.
 */
#include "db/DatabaseScrub.h"

#include "db/DatabaseHelper.h"
#include "db/DecryptDatabase.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"

#include "DbTest.h"
#include "LogSchemaScripts.h"
#include "MigratedDatabase.h"
#include "ProgramSources.h"

#include <QMap>
#include <QSqlError>
#include <QSqlRecord>

using namespace kivo::test;

namespace {

class DatabaseScrubTest : public DbTest
{
protected:
    void TearDown() override
    {
        // The member outlives this call, so its handle on the connection is dropped before the
        // base class tears down.
        db = QSqlDatabase();
        DbTest::TearDown();
    }

    // The cleared copy of the database open as `db`, made into `copyFile`
    // and then open as `db` instead.
    void copyCleared(const DatabaseScrub& scrub, const QString& sourceFile, const QString& copyFile)
    {
        // The source is closed before it is copied. Qt also wants the last handle gone before
        // `removeDatabase`, or it warns that the connection is still in use; only then is the name
        // "scrub" free for `openPlain` to take again.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("scrub"));
        // The result is an error text, so a failure prints its reason. A failed ASSERT leaves only
        // this helper, which is why the tests wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(DecryptDatabase::toPlaintext(sourceFile, copyFile, QString(), QStringList(), &scrub), QString());
        openPlain(copyFile);
    }

    // A plaintext database of the test's own, open as `db`.
    void openPlain(const QString& file)
    {
        QString error;
        ASSERT_TRUE(
            DatabaseHelper::openDatabase(&db, file, QString(), QStringLiteral("scrub"), false, false, &error))
            << error.toStdString();
    }

    void exec(const QString& sql)
    {
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }

    // Every table's name, and "table.column" of each of its columns.
    QSet<QString> schemaColumns(QSqlDatabase& database)
    {
        // Bare table names and dotted column names share one set, so the same lookup serves both
        // the kept columns and the emptied tables.
        QSet<QString> columns;
        QSqlQuery tables(database);
        tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        while (tables.next()) {
            columns.insert(tables.value(0).toString());
            QSqlQuery info(database);
            info.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(tables.value(0).toString()));
            // Column 1 of `table_info` is the column's name; column 0 is its position.
            while (info.next())
                columns.insert(tables.value(0).toString() + QLatin1Char('.') + info.value(1).toString());
        }
        return columns;
    }

    QSqlDatabase db;
};

TEST_F(DatabaseScrubTest, OnlyListedColumnsKeepTheirValuesAndTheRestIsClearedAsItsConstraintsAllow)
{
    openPlain(path("plain.db"));
    // Each column stands for one rule: `body` may become NULL, `title`, `picture` and `pages` need
    // an empty value of their own type, and `url` must also stay unique, so two rows could not
    // both become ''.
    exec(QStringLiteral(
        "CREATE TABLE note (id INTEGER PRIMARY KEY, uuid TEXT, body TEXT, title TEXT NOT NULL, "
        "picture BLOB NOT NULL, pages INTEGER NOT NULL, url TEXT NOT NULL UNIQUE, state INTEGER, "
        "score REAL)"));
    // The key may be neither NULL nor repeated, and a WITHOUT ROWID table has no row number to put
    // in its place, so the rows have to go.
    exec(QStringLiteral("CREATE TABLE word (term TEXT NOT NULL PRIMARY KEY, weight INTEGER) WITHOUT ROWID"));
    exec(QStringLiteral("CREATE TABLE patient (id INTEGER PRIMARY KEY, born INTEGER)"));
    // An external content table reads its text from `note` but keeps an index of its own, so
    // clearing `note.body` alone would leave the old words searchable.
    exec(QStringLiteral(
        "CREATE VIRTUAL TABLE note_fts USING fts5 (body, content='note', content_rowid='id')"));
    exec(QStringLiteral("CREATE TRIGGER note_ai AFTER INSERT ON note BEGIN "
                        "INSERT INTO note_fts (rowid, body) VALUES (new.id, new.body); END"));
    // "secret" is put into the body, the title, the url and, below, a key of `word`; the byte
    // search at the end looks for that one word.
    exec(QStringLiteral("INSERT INTO note VALUES (7, 'u-7', 'secret body', 'secret title', x'0102', 12, "
                        "'https://secret/1', 3, 2.5)"));
    exec(QStringLiteral(
        "INSERT INTO note VALUES (8, 'u-8', 'other body', 'other', x'03', 1, 'https://secret/2', 4, "
        "1.5)"));
    exec(QStringLiteral("INSERT INTO word VALUES ('secret', 4)"));
    exec(QStringLiteral("INSERT INTO patient VALUES (1, 19700101)"));
    // A column no list names, as a later schema script would add it.
    exec(QStringLiteral("ALTER TABLE note ADD COLUMN added_later TEXT DEFAULT 'unlisted'"));

    // The first list names columns that keep their values, the second tables that lose their rows.
    // `note.id` is in neither and still survives, because an INTEGER PRIMARY KEY is the rowid
    // itself.
    const DatabaseScrub scrub({QStringLiteral("note.uuid"), QStringLiteral("note.state")},
                              {QStringLiteral("patient")});
    ASSERT_NO_FATAL_FAILURE(copyCleared(scrub, path("plain.db"), path("cleared.db")));

    const struct
    {
        const char* query;
        const char* expected;
    } cases[] = {
        {"SELECT group_concat(id) FROM note", "7,8"},                 // the row's own number
        {"SELECT group_concat(uuid) FROM note", "u-7,u-8"},           // listed
        {"SELECT group_concat(state) FROM note", "3,4"},              // listed
        {"SELECT COUNT(*) FROM note WHERE body IS NULL", "2"},        // nullable: NULL
        {"SELECT COUNT(*) FROM note WHERE score IS NULL", "2"},       // numbers too
        {"SELECT COUNT(*) FROM note WHERE added_later IS NULL", "2"}, // nobody listed it
        {"SELECT group_concat(quote(title)) FROM note", "'',''"},     // NOT NULL: empty
        {"SELECT group_concat(quote(picture)) FROM note", "X'',X''"}, // of its kind
        {"SELECT group_concat(pages) FROM note", "0,0"},
        {"SELECT group_concat(url) FROM note", "7,8"},                        // unique: where the row is
        {"SELECT COUNT(*) FROM word", "0"},                                   // no rowid to stand in
        {"SELECT COUNT(*) FROM patient", "0"},                                // emptied
        {"SELECT COUNT(*) FROM note_fts WHERE note_fts MATCH 'secret'", "0"}, // index made anew
        {"SELECT COUNT(*) FROM sqlite_master WHERE name = 'note_ai'", "1"},   // the schema stays
        {"SELECT COUNT(*) FROM sqlite_master WHERE name = 'note_fts'", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(single(db, QLatin1String(c.query)).toString(), QLatin1String(c.expected)) << c.query;
    // Inserting into the copy fires `note_ai`, so finding row 9 by "later" shows that both the
    // trigger and the rebuilt index still work.
    exec(QStringLiteral("INSERT INTO note (id, uuid, body, title, picture, pages, url) "
                        "VALUES (9, 'u-9', 'later words', '', x'', 0, 'x')"));
    EXPECT_EQ(single(db, QStringLiteral("SELECT rowid FROM note_fts WHERE note_fts MATCH 'later'")).toInt(),
              9);
    EXPECT_EQ(single(db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    db.close();

    QFile file(path("cleared.db"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Deleted or overwritten values can linger in free pages where no query sees them, so the
    // whole file is read as bytes.
    EXPECT_FALSE(file.readAll().contains("secret")) << "no page of the copy ever held a value";
}

// A support engineer reads which operation a request went to; the words a
// query or fragment carries stay home.
TEST_F(DatabaseScrubTest, AUrlColumnKeepsItsOperationWithoutQueryOrFragment)
{
    openPlain(path("urls.db"));
    exec(QStringLiteral("CREATE TABLE request (id INTEGER PRIMARY KEY, url TEXT)"));
    const struct
    {
        const char* stored;
        const char* kept;
    } cases[] = {
        {"https://host/api/login", "https://host/api/login"},
        {"https://host/fhir/Patient?family=Doe&given=Ann", "https://host/fhir/Patient"},
        {"https://host/page#Doe?x=1", "https://host/page"},
        {"https://host/page?q=1#Doe", "https://host/page"},
        {"?Doe", ""},
    };
    int id = 0;
    // The texts go into the SQL unescaped, so a new case must not contain a single quote.
    for (const auto& c : cases)
        exec(QStringLiteral("INSERT INTO request VALUES (%1, '%2')").arg(++id).arg(QLatin1String(c.stored)));
    // Row 6, after the five cases: a NULL has nothing to cut and must stay NULL rather than turn
    // into an empty text.
    exec(QStringLiteral("INSERT INTO request VALUES (%1, NULL)").arg(++id));

    const DatabaseScrub scrub({QStringLiteral("request.id")}, {}, {QStringLiteral("request.url")});
    ASSERT_NO_FATAL_FAILURE(copyCleared(scrub, path("urls.db"), path("urls-cleared.db")));
    // Counting starts again so that each case meets the row it was stored in; after the loop the
    // next number is 6, the NULL row.
    id = 0;
    for (const auto& c : cases)
        EXPECT_EQ(single(db, QStringLiteral("SELECT url FROM request WHERE id = %1").arg(++id)).toString(),
                  QLatin1String(c.kept))
            << c.stored;
    EXPECT_TRUE(single(db, QStringLiteral("SELECT url FROM request WHERE id = %1").arg(++id)).isNull());
    db.close();
    QFile file(path("urls-cleared.db"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("Doe")) << "no page of the copy ever held a query";
}

// Only one direction is checked: a listed name must exist in the schema. A schema column missing
// from the lists is no failure here, since the scrub clears what is not listed.
TEST_F(DatabaseScrubTest, EveryKeptColumnIsAColumnOfTheMigratedSchema)
{
    MigratedDatabase::copyTo(path("kivo.db"), QString::fromStdString(hexKey), QStringLiteral("u1"));
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path("kivo.db"), QString::fromStdString(hexKey),
                                             QStringLiteral("scrub"), true, false, &error))
        << error.toStdString();
    const QSet<QString> mainColumns = schemaColumns(db);
    for (const QString& kept : DatabaseScrub::mainDatabase().keptColumns())
        EXPECT_TRUE(mainColumns.contains(kept)) << kept.toStdString();
    for (const QString& table : DatabaseScrub::mainDatabase().emptiedTables())
        EXPECT_TRUE(mainColumns.contains(table)) << table.toStdString();
    db.close();

    {
        // The block ends the life of `log` before a Qt connection opens the same file below.
        kx::LogDatabase log;
        ASSERT_TRUE(log.open(stdPath("log.db").c_str(), hexKey.c_str(), nullptr, false));
        const std::vector<std::string> names = logSchemaScriptNames();
        ASSERT_TRUE(log.update(names.data(), unsigned(names.size()), logSchemaScript));
    }
    QSqlDatabase logDb;
    // `db` is closed but still holds the connection "scrub", so the log database needs a name of
    // its own.
    ASSERT_TRUE(DatabaseHelper::openDatabase(&logDb, path("log.db"), QString::fromStdString(hexKey),
                                             QStringLiteral("scrub-log"), true, false, &error))
        << error.toStdString();
    const QSet<QString> logColumns = schemaColumns(logDb);
    for (const QString& kept : DatabaseScrub::logDatabase().keptColumns())
        EXPECT_TRUE(logColumns.contains(kept)) << kept.toStdString();
    logDb.close();
}

} // namespace

namespace {

// Every place that makes a whole database in plain, with why it may: the
// support archive makes its copies in memory, and they pass the scrub unless
// the user unticked "Without sensitive content"; the others are the user's
// or the developer's own export to a place they name, or read what support
// already received.
TEST(PlaintextCopies, EveryWholePlaintextCopyHasItsReason)
{
    // Only the keys are compared; the values tell the reader why a file may be there. A new entry
    // needs a reason that holds, not just a path that makes the test pass.
    const QMap<QString, QString> reasons = {
        {QStringLiteral("db/DecryptDatabase.cpp"), QStringLiteral("the copy itself")},
        {QStringLiteral("db/Database.cpp"), QStringLiteral("the copy for \"--decrypt-db\"")},
        {QStringLiteral("duvoz/duvoz/db/KxDatabase.cpp"), QStringLiteral("kxlib's copy")},
        {QStringLiteral("application/ProgramMain.cpp"),
         QStringLiteral("\"--decrypt-db\" into the file named")},
        {QStringLiteral("debug/dbview/DatabaseViewerWidget.cpp"),
         QStringLiteral("the database viewer's export into the file the developer chose")},
        {QStringLiteral("debug/reportview/LogDatabaseViewer.cpp"),
         QStringLiteral("a received report's copies, cleared before they were sent")},
        {QStringLiteral("debug/LogArchive.cpp"),
         QStringLiteral("the support archive: copies in memory, cleared unless the user keeps the content")},
        {QStringLiteral("duvoz/duvoz/log/KxLogArchive.cpp"),
         QStringLiteral("kxlib's archive, which no way out of the program uses")},
    };
    QMap<QString, QStringList> found;
    for (const QString& line : kivo::test::programLinesMatching(QRegularExpression(
             QStringLiteral("toPlaintext\\(|toMemory\\(|decryptDatabaseToPlaintext\\(|sqlcipher_export")))) {
        // What stands before the last colon is the path, which gathers several matches in one file
        // under one key.
        const QString file = line.left(line.lastIndexOf(QLatin1Char(':')));
        // Headers only declare these functions or pass them on, and are left out of the
        // comparison.
        if (!file.endsWith(QLatin1String(".h")))
            found[file] << line;
    }
    // QMap keeps its keys sorted, so the order of entries does not matter. The test fails both for
    // a file without a reason and for a reason whose file no longer matches.
    EXPECT_EQ(found.keys(), reasons.keys());
    // kxlib's archive stays unused, or it would be a way out without a scrub.
    const QStringList users = kivo::test::programLinesMatching(QRegularExpression(QStringLiteral("kx::LogArchive\\b|KxLogArchive\\.h")));
    // The prefix has no extension, so the class's own header and source both pass.
    for (const QString& user : users)
        EXPECT_TRUE(user.startsWith(QLatin1String("duvoz/duvoz/log/KxLogArchive"))) << user.toStdString();
}

} // namespace
