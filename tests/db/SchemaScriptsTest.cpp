/*
 * Checks the migration scripts that MigrationApplier supplies, first as files and then by what
 * they build. The first two tests compare script names, numbers and MD5 sums with fixed
 * expectations; the other two apply the scripts to a new database and compare its schema, seed
 * rows and migration records. Expected sums and schema come from text resources read by dataLines,
 * and missingFrom turns a mismatch into a readable difference. Each test builds its own state, so
 * they can run in any order.
 */
#include "MigrationApplier.h"
#include "SchemaDump.h"
#include "SqliteDb.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using kivo::test::MigrationApplier;
using kivo::test::SqliteDb;

namespace {

// Trimming also drops a carriage return, so the line ends of the resource don't matter. Blank
// lines and lines starting with # are skipped. A failed open is recorded without stopping the
// test, since a fatal assertion can't be used in a function that returns a value.
QStringList dataLines(const QString& name)
{
    QFile file(QStringLiteral(":/schema_test/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#'))) {
            lines << trimmed;
        }
    }
    return lines;
}

// Lists the entries of the first list that the second lacks, in their original order. Lists that
// differ only in order or in repeated lines give an empty result both ways, although the callers'
// equality check still fails.
std::string missingFrom(const QStringList& lines, const QStringList& other)
{
    const QSet<QString> present(other.cbegin(), other.cend());
    std::string out;
    for (const QString& line : lines) {
        if (!present.contains(line)) {
            out += "  " + line.toStdString() + "\n";
        }
    }
    return out;
}

TEST(SchemaScripts, AreTheReleasedSetInNumberOrder)
{
    const QStringList names = MigrationApplier::scriptNames();
    ASSERT_EQ(names.size(), 92);

    // 1 to 97 without 78 and without 86 to 89 leaves 97 - 1 - 4 = 92 numbers, the count asserted
    // above. A new script has to change both places.
    QList<int> expected;
    for (int version = 1; version <= 97; ++version) {
        if (version != 78 && (version < 86 || version > 89)) {
            expected << version;
        }
    }
    QList<int> versions;
    // Exactly two digits are required, because with zero padding the order by name and the order
    // by number agree.
    static const QRegularExpression form(QStringLiteral("^database-\\d\\d(-[a-z0-9-]+)?\\.sql$"));
    for (const QString& name : names) {
        EXPECT_TRUE(form.match(name).hasMatch()) << name.toStdString();
        for (const char* pattern : {"for-kivodirect", "for-kivostor", "for-kivoservice"}) {
            EXPECT_FALSE(name.contains(QLatin1String(pattern))) << name.toStdString() << " would be skipped";
        }
        versions << MigrationApplier::versionOf(name);
    }
    // Name order is the order of application and has to be number order.
    EXPECT_EQ(versions, expected);
}

// Every database records the MD5 of each script it ran and reports a changed
// script on every later start, so a released script never changes, not even
// in its line ends.
TEST(SchemaScripts, AreByteForByteTheReleasedOnes)
{
    QStringList actual;
    for (const QString& name : MigrationApplier::scriptNames()) {
        const QByteArray md5 =
            QCryptographicHash::hash(MigrationApplier::scriptBytes(name), QCryptographicHash::Md5).toHex();
        // MD5, two spaces, name: the lines of script_md5.txt need this same form and the order of
        // scriptNames, as whole lists are compared.
        actual << QString::fromLatin1(md5) + QStringLiteral("  ") + name;
    }
    const QStringList released = dataLines(QStringLiteral("script_md5.txt"));
    EXPECT_TRUE(actual == released) << "changed or new:\n" << missingFrom(actual, released) << "released:\n"
                                << missingFrom(released, actual);
}

TEST(SchemaScripts, NewFileGetsExactlyTheDocumentedSchema)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // WAL needs a database on disk, hence the temporary directory. It is declared before the
    // database and so is removed only after the database object is destroyed.
    SqliteDb db(dir.filePath(QStringLiteral("kivo.db")));
    // The pragmas every read-write connection of the program sets.
    db.text(QStringLiteral("PRAGMA journal_mode = WAL"));
    db.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    MigrationApplier applier(db.handle(), QStringLiteral("1001"));
    ASSERT_TRUE(applier.apply()) << applier.lastError().toStdString();

    const QStringList actual = kivo::test::dumpSchema(db.handle());
    QStringList expected = dataLines(QStringLiteral("expected_schema.txt"));
    // Only the expected side is sorted here, so the resource may list its lines in any order,
    // while dumpSchema has to return them sorted.
    expected.sort();
    EXPECT_TRUE(actual == expected) << "missing:\n" << missingFrom(expected, actual) << "unexpected:\n"
                                << missingFrom(actual, expected);
}

TEST(SchemaScripts, NewFileHoldsOnlyTheSeedRowsAndTheMigrationRecord)
{
    SqliteDb db;
    MigrationApplier applier(db.handle(), QStringLiteral("1001"));
    ASSERT_TRUE(applier.apply()) << applier.lastError().toStdString();

    // This follows the number of the last script, whereas the version in database_info is a
    // separate value that stays at 35.
    EXPECT_EQ(db.number(QStringLiteral("PRAGMA user_version")), 97);
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(db.rows(QStringLiteral("SELECT version FROM database_info")), Rows{{"35"}});
    EXPECT_EQ(db.rows(QStringLiteral("SELECT value, UUID FROM database_sequence")), Rows({{"0", SqliteDb::null}}));
    // The preset quick messages are gone, but their ids are never handed out again.
    EXPECT_EQ(db.number(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'quick_message'")), 30);

    // One record per script, in order, with the MD5 of the text as shipped.
    const auto records = db.rows(QStringLiteral("SELECT version, filename, md5, app_version "
                                                "FROM db_migrations ORDER BY rowid"));
    const QStringList names = MigrationApplier::scriptNames();
    // Has to be fatal, because the loop below indexes records by script position.
    ASSERT_EQ(records.size(), std::size_t(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray md5 =
            QCryptographicHash::hash(MigrationApplier::scriptBytes(names.at(i)), QCryptographicHash::Md5)
                .toHex();
        EXPECT_EQ(records[i], (std::vector<std::string>{std::to_string(MigrationApplier::versionOf(names.at(i))),
                                                        names.at(i).toStdString(), md5.toStdString(),
                                                        "2.88 build 836"}));
    }

    // Every other table is empty, the copies of script 15 included. (The
    // full-text tables' own bookkeeping rows are not data.)
    const std::set<std::string> seeded = {"database_info", "database_sequence", "db_migrations"};
    // In LIKE an underscore matches any character, so it is escaped to match only names that
    // really contain _fts_. The first filter also leaves out sqlite_sequence, which holds rows.
    const auto tables = db.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                                 "AND name NOT LIKE 'sqlite%' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                                                 "AND name NOT LIKE '%\\_fts\\_%' ESCAPE '\\'"));
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM chat_message_fts_docsize")), 0);
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM conversation_fts_docsize")), 0);
    // Guards the loop below, which would pass without checking anything if the query found no
    // tables.
    EXPECT_GT(tables.size(), 50u);
    for (const std::string& table : tables) {
        if (!seeded.count(table)) {
            EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(QString::fromStdString(table))),
                      0)
                << table;
        }
    }
}

} // namespace
