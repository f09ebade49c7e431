/*
 * Checks how an encrypted database file is opened: which driver is used, how the key is
 * interpreted, when an older cipher format is migrated, and what a refused key leaves behind. Most
 * tests prepare a file, open it with DatabaseHelper::openDatabase, then look at the Qt connection,
 * at kxlib's default instance and at the file itself. Several reopen the file with a plain
 * SQLiteCpp connection, so that the result doesn't rest on the code being tested. The Qt
 * connection and kxlib's instance are separate connections to the same file, and some tests check
 * that they stay in step.
 */
#include "db/DatabaseHelper.h"

#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/util/IniFile.h"

#include "DbTest.h"

#include <SQLiteCpp/Database.h>

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTimer>

using namespace kivo::test;

namespace {

class DatabaseHelperTest : public DbTest
{
protected:
    // The cipher version is kept in an ini file next to the database, named after it with .ini
    // added. The result is empty when nothing has been recorded.
    std::string recordedVersion(const char* name = "kivo.db") const
    {
        return IniFile::GetValue("majorVersion", "SQLCipher", stdPath(name) + ".ini");
    }
};

TEST_F(DatabaseHelperTest, DriverIsSqlCipherAndNoPluginFromDiskIsLoaded)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(DatabaseDriver::name()), QStringLiteral("memory"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.open());
    EXPECT_TRUE(single(db, QStringLiteral("PRAGMA cipher_version")).toString().startsWith(QLatin1String("4.")));
    // kxlib and the Qt driver must report the same cipher version, since both open the same files.
    EXPECT_EQ(QString::fromStdString(KxDatabase::cipherVersion()),
              single(db, QStringLiteral("PRAGMA cipher_version")).toString());
    db.close();

    // Qt's stock QSQLITE plugin carries the system SQLite; it must never be mapped in.
    QFile maps(QStringLiteral("/proc/self/maps"));
    // Linux lists every library mapped into the process here, so a plugin loaded by any route
    // would show up.
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libqsqlite"));
}

TEST_F(DatabaseHelperTest, NewFileWithRawKey)
{
    QSqlDatabase db;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path(), QString::fromStdString(hexKey), QString(), false, true, &error))
        << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    // The empty connection name passed above stands for Qt's default connection.
    EXPECT_EQ(db.connectionName(), QLatin1String(QSqlDatabase::defaultConnection));
    EXPECT_EQ(recordedVersion(), "4");
    EXPECT_EQ(single(db, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    EXPECT_EQ(KxDatabase::defaultInstance()->keyFormat(), KxDatabase::RawHexKey);
    // The quick check reads the whole file: never while the caller waits
    // (Database::checkIntegrityInBackground).
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Starting database quick check")));
    // The key must not reach the log, not even as part of a logged statement.
    EXPECT_FALSE(LogCapture::instance().contains(QString::fromStdString(hexKey)));

    // Raw key, so it opens with the key as a blob and nothing else.
    SQLite::Database check(stdPath(), SQLite::OPEN_READONLY);
    // The key has to be set before the first read. SQLCipher doesn't report a wrong key here; the
    // query on the next line is what proves it.
    check.exec(rawKeyPragma(hexKey));
    EXPECT_NO_THROW(check.exec("SELECT count(*) FROM sqlite_master"));
}

// The desktop's Qt connection and kxlib's connection see each other's commits
// through the write-ahead log, in both directions.
TEST_F(DatabaseHelperTest, QtAndKxlibConnectionsSeeEachOthersWrites)
{
    QSqlDatabase db;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path(), QString::fromStdString(hexKey), QStringLiteral("main"),
                                             false, true, &error));
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (source TEXT)")));
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("INSERT INTO t VALUES ('qt')")));

    // kxlib's own connection to the file, opened as a side effect of openDatabase above.
    const KxDatabase::Connection kx = KxDatabase::database();
    {
        // The block ends the read statement before the same connection writes.
        KxStatement read(*kx, "SELECT group_concat(source) FROM t");
        ASSERT_TRUE(read.executeStep());
        EXPECT_EQ(read.getColumn(0).getString(), "qt");
    }
    KxStatement::execute(*kx, "INSERT INTO t VALUES ('kx')");
    // The Qt connection now sees kxlib's row after its own. Together with the read above, this
    // covers both directions.
    EXPECT_EQ(single(db, QStringLiteral("SELECT group_concat(source) FROM t")).toString(), QStringLiteral("qt,kx"));
    EXPECT_EQ(single(db, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
}

TEST_F(DatabaseHelperTest, OlderFormatIsMigratedOnAWorkerWhileTheEventLoopRuns)
{
    // Large enough that the migration takes a while.
    makeCipherFile(stdPath(), rawKeyPragma(hexKey), 3, 3000, 1000);

    int ticks = 0;
    QTimer timer;
    // An interval of zero fires on every pass of the event loop, so ticks counts how often the
    // loop got to run.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    std::vector<DatabaseHelper::OpeningStatus> progress;
    // Both start at -1, a value that ticks can't have.
    int ticksAtStart = -1;
    int ticksAtEnd = -1;
    const auto onProgress = [&](DatabaseHelper::OpeningStatus status) {
        // The first status saves the tick count in ticksAtStart, and any other status saves it in
        // ticksAtEnd. If the migration blocked the caller's thread, both would hold the same
        // number.
        progress.push_back(status);
        (status == DatabaseHelper::MigrationStarted ? ticksAtStart : ticksAtEnd) = ticks;
    };
    timer.start();

    QSqlDatabase db;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path(), QString::fromStdString(hexKey), QStringLiteral("main"),
                                             false, true, &error, onProgress))
        << error.toStdString();
    EXPECT_EQ(progress, (std::vector<DatabaseHelper::OpeningStatus>{DatabaseHelper::MigrationStarted,
                                                                    DatabaseHelper::MigrationFinished}));
    EXPECT_GT(ticksAtEnd, ticksAtStart); // the caller's timer fired during the migration
    EXPECT_EQ(recordedVersion(), "4");
    // All 3000 rows made above must survive the migration.
    EXPECT_EQ(single(db, QStringLiteral("SELECT count(*) FROM t")).toInt(), 3000);
    EXPECT_EQ(KxDatabase::defaultInstance()->keyFormat(), KxDatabase::RawHexKey);
    // The worker uses a connection of its own with -thread- in its name, which must be gone once
    // the opening returns.
    EXPECT_FALSE(QSqlDatabase::connectionNames().join(QLatin1Char(',')).contains(QLatin1String("-thread-")));

    // SQLCipher 4's defaults now read the file.
    SQLite::Database check(stdPath(), SQLite::OPEN_READONLY);
    // No compatibility setting is given, so this read works only if the file really was converted.
    check.exec(rawKeyPragma(hexKey));
    EXPECT_NO_THROW(check.exec("SELECT count(*) FROM t"));
}

TEST_F(DatabaseHelperTest, ReadOnlyOpenOfOlderFormatIsNotMigrated)
{
    makeCipherFile(stdPath(), rawKeyPragma(hexKey), 3);
    // Taken before the opening, to show later that not a single byte of the file changed.
    const std::string before = fileBytes(stdPath());
    int progressCalls = 0;
    QSqlDatabase db;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path(), QString::fromStdString(hexKey), QStringLiteral("ro"), true,
                                             false, &error, [&](DatabaseHelper::OpeningStatus) { ++progressCalls; }))
        << error.toStdString();
    EXPECT_EQ(progressCalls, 0);
    EXPECT_EQ(single(db, QStringLiteral("SELECT count(*) FROM t")).toInt(), 3);
    EXPECT_EQ(single(db, QStringLiteral("PRAGMA read_uncommitted")).toInt(), 1);
    // The journal mode stays as it was. Switching to the write-ahead log would change the file's
    // header, which a read-only opening must not do.
    EXPECT_EQ(single(db, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
    // Closed before the bytes are compared, so that anything written on closing would be noticed
    // as well.
    db.close();
    EXPECT_EQ(fileBytes(stdPath()), before);
    // No version is recorded, since the file keeps its older format.
    EXPECT_EQ(recordedVersion(), "");
}

// A key that must not open the file, with the name that the test gets in the report.
struct RefusedKeyCase
{
    const char* name;
    std::string key;
    // googletest finds this by its name and prints the case name in place of the raw bytes of the
    // struct.
    friend void PrintTo(const RefusedKeyCase& c, std::ostream* out) { *out << c.name; }
};

// Adds the key parameter to the database fixture; the tests share its paths and helpers.
class DatabaseHelperRefusedKeyTest : public DatabaseHelperTest, public ::testing::WithParamInterface<RefusedKeyCase>
{
};

TEST_P(DatabaseHelperRefusedKeyTest, FailsWithoutTouchingTheFile)
{
    makeCipherFile(stdPath(), rawKeyPragma(hexKey));
    KxDatabase::recordMajorVersion(stdPath(), 4);
    const std::string before = fileBytes(stdPath());

    QSqlDatabase db;
    QString error;
    EXPECT_FALSE(DatabaseHelper::openDatabase(&db, path(), QString::fromStdString(GetParam().key),
                                              QStringLiteral("main"), false, true, &error));
    EXPECT_EQ(error, QStringLiteral("Cannot decrypt the database"));
    // A failed opening must also remove its connection name, because the same name is used again
    // below.
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("main")));
    EXPECT_FALSE(KxDatabase::isDefaultInstanceOpen());
    EXPECT_EQ(fileBytes(stdPath()), before);
    // A leftover write-ahead log would mean that the refused opening had already started to change
    // the journal.
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral("-wal")));

    // The right key still opens it.
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path(), QString::fromStdString(hexKey), QStringLiteral("main"),
                                             false, false, &error));
    EXPECT_EQ(single(db, QStringLiteral("SELECT count(*) FROM t")).toInt(), 3);
}

INSTANTIATE_TEST_SUITE_P(Keys, DatabaseHelperRefusedKeyTest,
                         ::testing::Values(RefusedKeyCase{"WrongRawKey", otherHexKey}, RefusedKeyCase{"EmptyKey", ""},
                                           RefusedKeyCase{"QuoteInjection", "x'; PRAGMA key = ''"}),
                         [](const ::testing::TestParamInfo<RefusedKeyCase>& info) { return std::string(info.param.name); });

TEST_F(DatabaseHelperTest, PassphraseKeyIsFoundAfterTheRawForm)
{
    // A passphrase that is also valid hexadecimal: the raw form is tried first and fails.
    const std::string passphrase = otherHexKey;
    // The file is encrypted under the passphrase, so the same 64 digits taken as a raw key give a
    // different key and can't read it.
    makeCipherFile(stdPath(), passphrasePragma(passphrase));
    KxDatabase::recordMajorVersion(stdPath(), 4);

    QSqlDatabase db;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path(), QString::fromStdString(passphrase), QStringLiteral("main"),
                                             false, true, &error))
        << error.toStdString();
    // The format that worked is remembered on the default instance.
    EXPECT_EQ(KxDatabase::defaultInstance()->keyFormat(), KxDatabase::PassphraseKey);
    EXPECT_EQ(single(db, QStringLiteral("SELECT count(*) FROM t")).toInt(), 3);
}

TEST_F(DatabaseHelperTest, PassphraseWithQuotesIsAPassphrase)
{
    // This isn't hexadecimal, so it can only be a passphrase. It holds both kinds of quote, a
    // semicolon and a comment mark, all of which must become part of the key and not of the SQL.
    const QString passphrase = QStringLiteral("O'Brien's \"key\"; DROP TABLE t; --");
    QSqlDatabase db;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path(), passphrase, QStringLiteral("main"), false, true, &error))
        << error.toStdString();
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (x)")));
    EXPECT_EQ(KxDatabase::defaultInstance()->keyFormat(), KxDatabase::PassphraseKey);
    db.close();

    // An independent connection with the same passphrase shows that the key was the full text and
    // hadn't been cut at a quote.
    SQLite::Database check(stdPath(), SQLite::OPEN_READONLY);
    check.exec(passphrasePragma(passphrase.toStdString()));
    EXPECT_NO_THROW(check.exec("SELECT * FROM t"));
}

TEST_F(DatabaseHelperTest, KxlibDefaultInstanceFollowsTheSessionsFile)
{
    QSqlDatabase main;
    QSqlDatabase viewer;
    QSqlDatabase other;
    QString error;
    // Made beforehand because a read-only opening can't create the file.
    makeCipherFile(stdPath("log.db"), rawKeyPragma(hexKey));
    ASSERT_TRUE(DatabaseHelper::openDatabase(&main, path(), QString::fromStdString(hexKey), QStringLiteral("main"),
                                             false, true, &error));

    // The same file: kept as it is.
    KxDatabase* instance = KxDatabase::defaultInstance();
    ASSERT_TRUE(DatabaseHelper::openDatabase(&viewer, path(), QString::fromStdString(hexKey), QStringLiteral("again"),
                                             true, true, &error));
    // The same pointer means that the instance wasn't replaced by a second opening of its file.
    EXPECT_EQ(KxDatabase::defaultInstance(), instance);

    // A read-only viewer of another file leaves the session's connection alone.
    ASSERT_TRUE(DatabaseHelper::openDatabase(&viewer, path("log.db"), QString::fromStdString(hexKey),
                                             QStringLiteral("LogDatabase"), true, true, &error));
    EXPECT_EQ(KxDatabase::defaultInstance()->fileName(), stdPath());

    // A read-write opening of another file (a new session) moves it there.
    ASSERT_TRUE(DatabaseHelper::openDatabase(&other, path("next.db"), QString::fromStdString(hexKey),
                                             QStringLiteral("next"), false, true, &error));
    // What moves the instance is a read-write opening of a different file; both read-only openings
    // above left it in place.
    EXPECT_EQ(KxDatabase::defaultInstance()->fileName(), stdPath("next.db"));
}

TEST_F(DatabaseHelperTest, VersionHelpers)
{
    // Only the part before the first dot counts, so 4.14.0 gives 4.
    EXPECT_EQ(KxDatabase::majorVersionFromCipherVersion("4.14.0 community"), 4);
    // Without a dot, or without a number before it, the text can't be read as a version and the
    // answer falls back to 3.
    EXPECT_EQ(KxDatabase::majorVersionFromCipherVersion("4"), 3);
    EXPECT_EQ(KxDatabase::majorVersionFromCipherVersion(""), 3);
    EXPECT_EQ(KxDatabase::majorVersionFromCipherVersion("x.1"), 3);

    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(DatabaseDriver::name()), QStringLiteral("memory"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.open());
    QString text;
    // Starts as false, so that the true expected below can only come from the call.
    bool atLeast43 = false;
    EXPECT_EQ(DatabaseHelper::sqlCipherMajorVersionInLib(db, &text, &atLeast43), 4);
    EXPECT_TRUE(text.startsWith(QLatin1String("4.")));
    EXPECT_TRUE(atLeast43);
}

} // namespace
