#include "db/Database.h"
#include "db/DatabaseCorruptionHandler.h"
#include "db/DatabaseThread.h"
#include "db/LogDatabase.h"
#include "db/SqlScript.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"

#include "DatabaseDamage.h"
#include "EventLoopWait.h"
#include "LogCapture.h"
#include "MainDatabase.h"

#include <SQLiteCpp/Database.h>

#include <QDir>
#include <QPointer>
#include <QSqlError>
#include <QThread>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

using namespace kivo::test;

namespace {

using Statuses = std::vector<DatabaseHelper::OpeningStatus>;

QString readHeader(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.read(15)) : QString();
}

// Runs the function on a thread of its own and returns its result; bounded.
template<typename Function>
auto onWorkerThread(Function&& function)
{
    auto future = std::async(std::launch::async, std::forward<Function>(function));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

class DatabaseTest : public MainDatabaseTest
{
};

TEST_F(DatabaseTest, KeyIsKeptAsLowerCaseHex)
{
    Database database;
    database.setEncryptionKey(QByteArray::fromHex("00AB"));
    EXPECT_EQ(database.encryptionKeyString(), QStringLiteral("00ab"));
    database.setEncryptionKeyHexString(QStringLiteral("DEADbeef"));
    EXPECT_EQ(database.encryptionKeyString(), QStringLiteral("DEADbeef"));
    database.setEncryptionKey(QByteArray());
    EXPECT_TRUE(database.encryptionKeyString().isEmpty());
}

TEST_F(DatabaseTest, InstanceIsTheNewestObjectUntilItGoes)
{
    auto first = std::make_unique<Database>();
    EXPECT_EQ(Database::instance(), first.get());
    auto second = std::make_unique<Database>();
    EXPECT_EQ(Database::instance(), second.get());
    first.reset(); // not the current one: the pointer stays
    EXPECT_EQ(Database::instance(), second.get());
    second.reset();
    EXPECT_EQ(Database::instance(), nullptr);
}

TEST_F(DatabaseTest, DateTextsHaveNoZoneAndTwentyFourHours)
{
    const QDateTime evening(QDate(2024, 3, 5), QTime(19, 8, 9));
    EXPECT_EQ(Database::dateTimeToSqlite(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))),
              QStringLiteral("2024-03-05 07:08:09"));
    EXPECT_EQ(Database::dateTimeToSqlite(evening), QStringLiteral("2024-03-05 19:08:09"));
    EXPECT_EQ(Database::sqliteToDateTime(QStringLiteral("2024-03-05 19:08:09")), evening);
    EXPECT_EQ(Database::dateToSqlite(QDate(2024, 12, 31)), QStringLiteral("2024-12-31"));
    EXPECT_EQ(Database::sqliteToDate(QStringLiteral("2024-12-31")), QDate(2024, 12, 31));

    for (const char* text : {"x", "", "2024-03-05", "2024-03-05T19:08:09", "2024-13-05 19:08:09"})
        EXPECT_FALSE(Database::sqliteToDateTime(QLatin1String(text)).isValid()) << text;
    EXPECT_FALSE(Database::sqliteToDate(QStringLiteral("05.03.2024")).isValid());
}

// The structure update runs on the database thread while the opening thread
// goes on with its events: what was posted when the update started runs before
// the update is reported finished.
TEST_F(DatabaseTest, EventsAreProcessedWhileTheUpdateRuns)
{
    Database& database = configure(path());
    std::vector<std::string> order;
    QObject context;
    QString error;
    ASSERT_TRUE(database.open(&error, [&](DatabaseHelper::OpeningStatus s) {
        if (s == DatabaseHelper::UpdatingStarted) {
            order.push_back("started");
            QMetaObject::invokeMethod(&context, [&] { order.push_back("event"); }, Qt::QueuedConnection);
        } else if (s == DatabaseHelper::UpdatingFinished) {
            order.push_back("finished");
        }
    })) << error.toStdString();
    EXPECT_EQ(order, (std::vector<std::string>{"started", "event", "finished"}));
}

// A new file: created encrypted, migrated to the current schema with one
// record per script while the progress shows the update; a second opening
// applies nothing and finds every recorded script unchanged.
TEST_F(DatabaseTest, NewFileReachesTheCurrentSchemaAndOpensAgainWithNothingToDo)
{
    Database& database = configure(path());
    Statuses statuses;
    QString error;
    ASSERT_TRUE(database.open(&error, [&](DatabaseHelper::OpeningStatus s) { statuses.push_back(s); }))
        << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(statuses, (Statuses{DatabaseHelper::UpdatingStarted, DatabaseHelper::UpdatingFinished}));
    EXPECT_TRUE(database.isOpen());
    EXPECT_TRUE(database.isNewDatabase());
    EXPECT_EQ(database.version(), 0);
    EXPECT_EQ(database.database().connectionName(), QLatin1String(QSqlDatabase::defaultConnection));
    EXPECT_EQ(single(database.database(), QStringLiteral("PRAGMA user_version")).toInt(), 97);
    EXPECT_EQ(single(database.database(), QStringLiteral("SELECT COUNT(*) FROM db_migrations")).toInt(), 92);
    EXPECT_EQ(single(database.database(), QStringLiteral("SELECT COUNT(DISTINCT version) FROM db_migrations"))
                  .toInt(),
              92);
    EXPECT_TRUE(KxDatabase::isDefaultInstanceOpen());
    EXPECT_NE(readHeader(path()), QStringLiteral("SQLite format 3"));
    EXPECT_EQ(countLines(QsLogging::FatalLevel, QString()), 0);

    // The log database opens beside it with the same key, and its viewers' connection with it.
    const QString logPath = QFileInfo(path()).absolutePath() + QStringLiteral("/log.db");
    EXPECT_TRUE(QFile::exists(logPath));
    EXPECT_NE(readHeader(logPath), QStringLiteral("SQLite format 3"));
    ASSERT_NE(LogDatabase::instance(), nullptr);
    EXPECT_EQ(single(QSqlDatabase::database(QLatin1String(LogDatabase::connectionName())),
                     QStringLiteral("PRAGMA user_version"))
                  .toInt(),
              8);

    database.close();
    EXPECT_FALSE(database.isOpen());
    EXPECT_FALSE(database.isNewDatabase());
    EXPECT_FALSE(KxDatabase::isDefaultInstanceOpen());
    EXPECT_EQ(LogDatabase::instance(), nullptr);
    LogCapture::instance().clear();

    ASSERT_TRUE(database.open(&error)) << error.toStdString();
    EXPECT_FALSE(database.isNewDatabase());
    EXPECT_EQ(database.version(), 97);
    EXPECT_EQ(single(database.database(), QStringLiteral("SELECT COUNT(*) FROM db_migrations")).toInt(), 92);
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Updating database to version")));
    EXPECT_EQ(countLines(QsLogging::FatalLevel, QString()), 0);
}

TEST_F(DatabaseTest, FailedUpdateGivesTheStatementsReasonAndKeepsTheConnection)
{
    const QString scripts = home.filePath(QStringLiteral("scripts"));
    ASSERT_TRUE(QDir().mkpath(scripts));
    QFile script(scripts + QStringLiteral("/database-01.sql"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("CREATE TABLE a (x);\nSELECT x FROM nowhere;\n");
    script.close();

    Database& database = configure(path());
    database.setMigrationScriptFolder(scripts);
    Statuses statuses;
    QString error;
    EXPECT_FALSE(database.open(&error, [&](DatabaseHelper::OpeningStatus s) { statuses.push_back(s); }));
    EXPECT_EQ(error, QStringLiteral("Cannot update the database: no such table: nowhere Unable to execute statement"));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Cannot update the database: ")));
    EXPECT_EQ(statuses, (Statuses{DatabaseHelper::UpdatingStarted, DatabaseHelper::UpdatingFinished}));
    // The caller decides what comes next (a reset): the file stays open for it.
    EXPECT_TRUE(database.isOpen());
    database.close();
    EXPECT_FALSE(database.isOpen());
}

// A plain-text file is what the user gets only when they asked for one; in
// place of an encrypted database it is refused and left as it is.
TEST_F(DatabaseTest, PlainTextFileIsRefusedWhenAKeyIsSet)
{
    makeCipherFile(stdPath(), "");
    const std::string before = fileBytes(stdPath());

    Database& database = configure(path());
    QString error;
    EXPECT_FALSE(database.open(&error));
    EXPECT_EQ(error, QStringLiteral("Cannot open the database: the file is not encrypted"));
    EXPECT_FALSE(database.isOpen());
    EXPECT_EQ(database.encryptionKeyString(), QString::fromStdString(hexKey));
    EXPECT_EQ(fileBytes(stdPath()), before);
    EXPECT_EQ(DatabaseThread::instance(), nullptr); // nothing was started
}

TEST_F(DatabaseTest, PlainTextDatabaseWhenAskedForHasUnkeyedClones)
{
    makeCipherFile(stdPath(), "", 4, 3);
    Database& database = configure(path(), QString());
    QString error;
    ASSERT_TRUE(database.open(&error)) << error.toStdString();
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::InfoLevel, QStringLiteral("Not using db key")));
    EXPECT_EQ(readHeader(path()), QStringLiteral("SQLite format 3"));
    EXPECT_EQ(single(database.database(), QStringLiteral("PRAGMA user_version")).toInt(), 97);

    // A key pragma on a plain-text file would make every read fail.
    const int rows = onWorkerThread([&] {
        Database::OwnedConnection clone = database.clone2(QStringLiteral("PlainText"), QString());
        return single(*clone, QStringLiteral("SELECT COUNT(*) FROM t")).toInt();
    });
    EXPECT_EQ(rows, 3);
}

TEST_F(DatabaseTest, KeyedClonesWorkOnTheirOwnThreadAndGoWithTheirHandle)
{
    Database& database = openMigratedCopy();
    ASSERT_TRUE(database.isOpen());

    struct Seen
    {
        QString name;
        int rows;
        bool presentAfterwards;
    };
    auto useClone = [&] {
        QString name;
        int rows = -1;
        {
            Database::OwnedConnection clone = database.clone2(QStringLiteral("Worker"), QString());
            name = clone->connectionName();
            rows = single(*clone, QStringLiteral("SELECT COUNT(*) FROM db_migrations")).toInt();
        }
        return Seen{name, rows, QSqlDatabase::contains(name)};
    };
    const Seen first = onWorkerThread(useClone);
    const Seen second = onWorkerThread(useClone);

    EXPECT_TRUE(first.name.startsWith(QLatin1String("Worker-thread-"))) << first.name.toStdString();
    bool numeric = false;
    first.name.mid(int(qstrlen("Worker-thread-"))).toULongLong(&numeric);
    EXPECT_TRUE(numeric) << first.name.toStdString();
    EXPECT_EQ(first.rows, 92);
    EXPECT_EQ(second.rows, 92);
    EXPECT_FALSE(first.presentAfterwards);
    EXPECT_FALSE(second.presentAfterwards);

    // Two threads at once with the same name get two connections.
    std::promise<void> bothOpen;
    std::shared_future<void> ready = bothOpen.get_future().share();
    std::atomic<int> opened{0};
    auto holdClone = [&] {
        Database::OwnedConnection clone = database.clone2(QStringLiteral("Same"), QString());
        if (++opened == 2)
            bothOpen.set_value();
        ready.wait_for(std::chrono::seconds(10));
        return clone->connectionName();
    };
    auto a = std::async(std::launch::async, holdClone);
    auto b = std::async(std::launch::async, holdClone);
    ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const QString nameA = a.get();
    const QString nameB = b.get();
    EXPECT_NE(nameA, nameB);
    EXPECT_TRUE(nameA.startsWith(QLatin1String("Same-thread-")));
    EXPECT_TRUE(nameB.startsWith(QLatin1String("Same-thread-")));
}

// A keyed page read again after it left the page cache is decrypted and
// authenticated again: every connection to the user's files, the desktop's and
// kxlib's, keeps a cache of 16 MiB instead of SQLite's 2 MB.
TEST_F(DatabaseTest, EveryConnectionHasTheLargerPageCache)
{
    constexpr int cacheKiB = -16 * 1024;
    Database& database = openMigratedCopy();
    EXPECT_EQ(single(database.database(), QStringLiteral("PRAGMA cache_size")).toInt(), cacheKiB);
    EXPECT_EQ(single(database.readOnlyDatabase(), QStringLiteral("PRAGMA cache_size")).toInt(), cacheKiB);
    const int onWorker = onWorkerThread([&] {
        Database::OwnedConnection clone = database.clone2(QStringLiteral("Cache"), QString());
        return single(*clone, QStringLiteral("PRAGMA cache_size")).toInt();
    });
    EXPECT_EQ(onWorker, cacheKiB);
    ASSERT_NE(LogDatabase::instance(), nullptr);
    EXPECT_EQ(single(LogDatabase::instance()->database(), QStringLiteral("PRAGMA cache_size")).toInt(),
              cacheKiB);
    EXPECT_EQ(KxDatabase::database()->execAndGet("PRAGMA cache_size").getInt(), cacheKiB);
    const int kxOnWorker =
        onWorkerThread([] { return KxDatabase::database()->execAndGet("PRAGMA cache_size").getInt(); });
    EXPECT_EQ(kxOnWorker, cacheKiB);
    EXPECT_EQ(kx::LogDatabase::database()->execAndGet("PRAGMA cache_size").getInt(), cacheKiB);
}

// Copying the log into the file inside a commit froze the window: the main
// connection leaves it to the database thread, which it asks once the log has
// grown past the limit.
TEST_F(DatabaseTest, TheMainConnectionsLogIsCheckpointedOnTheDatabaseThread)
{
    Database& database = openMigratedCopy();
    constexpr int limit = 8;
    database.setCheckpointPages(limit);
    QSqlDatabase main = database.database();
    sqlite3* connection = DatabaseHelper::sqliteHandle(main);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(QSqlQuery(main).exec(QStringLiteral("CREATE TABLE filler (x BLOB)")));
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(connection, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
              SQLITE_OK);
    // Frames in the log, and how many of them are in the file.
    const auto frames = [main] {
        QSqlQuery look(main);
        EXPECT_TRUE(look.exec(QStringLiteral("PRAGMA wal_checkpoint(NOOP)")) && look.next());
        return std::make_pair(look.value(1).toInt(), look.value(2).toInt());
    };

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    DatabaseThread* thread = database.databaseThread();
    thread->post([released](QSqlDatabase) { released.wait_for(std::chrono::seconds(30)); });
    for (int i = 0; i < 3 * limit; ++i) {
        QSqlQuery insert(main);
        insert.prepare(QStringLiteral("INSERT INTO filler VALUES (?)"));
        insert.addBindValue(QByteArray(3000, 'x'));
        ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
    }
    const auto held = frames();
    EXPECT_GT(held.first, 2 * limit);
    EXPECT_EQ(held.second, 0);

    release.set_value();
    ASSERT_TRUE(thread->postAndWait([](QSqlDatabase) {}));
    const auto after = frames();
    EXPECT_EQ(after.first, held.first);
    EXPECT_EQ(after.second, after.first);
}

TEST_F(DatabaseTest, ClonesThatCannotBeOpenedOrKeyedComeBackUnopened)
{
    Database closed;
    QSqlDatabase unopened = closed.clone(QStringLiteral("unopened"), QString());
    EXPECT_FALSE(unopened.isOpen());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot open a cloned database with options:")));
    unopened = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("unopened"));

    // A key that fits no key form is never put into a pragma, and an unkeyed
    // connection would read as a corrupt file.
    Database& database = openMigratedCopy();
    database.setEncryptionKeyHexString(QStringLiteral("00ab"));
    QSqlDatabase badKey = database.clone(QStringLiteral("badKey"), QString());
    EXPECT_FALSE(badKey.isOpen());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Cannot key a cloned database")));
    badKey = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("badKey"));
}

TEST_F(DatabaseTest, ReadOnlyConnectionIsOpenedOnceAndRefusesWrites)
{
    Database& database = openMigratedCopy();
    QSqlDatabase first = database.readOnlyDatabase();
    ASSERT_TRUE(first.isOpen());
    EXPECT_EQ(first.connectionName(), QStringLiteral("ReadOnlyDatabase"));
    // A temporary table lives in its connection: seeing it again proves the same one.
    ASSERT_TRUE(QSqlQuery(first).exec(QStringLiteral("CREATE TEMP TABLE marker (x)")));
    QSqlDatabase second = database.readOnlyDatabase();
    EXPECT_TRUE(QSqlQuery(second).exec(QStringLiteral("SELECT * FROM marker")));
    EXPECT_EQ(single(second, QStringLiteral("PRAGMA read_uncommitted")).toInt(), 1);
    EXPECT_EQ(single(second, QStringLiteral("SELECT COUNT(*) FROM db_migrations")).toInt(), 92);

    QSqlQuery write(second);
    EXPECT_FALSE(write.exec(QStringLiteral("DELETE FROM db_migrations")));
    EXPECT_TRUE(write.lastError().text().contains(QLatin1String("readonly"))) << write.lastError().text().toStdString();

    first = QSqlDatabase();
    second = QSqlDatabase();
    database.close();
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("ReadOnlyDatabase")));
}

TEST_F(DatabaseTest, ConveniencesOnTheMainConnection)
{
    Database never;
    EXPECT_TRUE(never.isEmpty()); // unreadable counts as empty

    Database& database = openMigratedCopy();
    EXPECT_FALSE(database.isEmpty());
    EXPECT_FALSE(database.areForeignKeysEnabled());
    database.setForeignKeysEnabled(true);
    EXPECT_TRUE(database.areForeignKeysEnabled());
    database.setForeignKeysEnabled(false);
    EXPECT_FALSE(database.areForeignKeysEnabled());

    ASSERT_TRUE(database.transaction());
    ASSERT_TRUE(QSqlQuery(database.database()).exec(QStringLiteral("DELETE FROM db_migrations")));
    ASSERT_TRUE(database.rollback());
    EXPECT_EQ(single(database.database(), QStringLiteral("SELECT COUNT(*) FROM db_migrations")).toInt(), 92);
}

// The copies of script 15 go once empty; a second run, with them gone, must
// not count missing tables: that would be reported as a schema error, and the
// application answers those by resetting the user's database.
TEST_F(DatabaseTest, PostLoginUpdate15DropsEmptyCopiesOnceAndNeverCountsMissingTables)
{
    auto handler = std::make_shared<RecordingHandler>();
    DatabaseCorruptionHandler::setInstance(handler);
    Database& database = openMigratedCopy();
    ASSERT_TRUE(QSqlQuery(database.database())
                    .exec(QStringLiteral("INSERT INTO conversation_leg_db14 (conversation_id, user_id, joined_at) "
                                   "VALUES (1, 'x', '2014-03-01 08:00:00')")));

    EXPECT_TRUE(database.postLoginUpdate15());
    const QString tables = QStringLiteral(
        "SELECT group_concat(name) FROM sqlite_master WHERE name IN ('message_db14', 'conversation_leg_db14')");
    EXPECT_EQ(single(database.database(), tables).toString(), QStringLiteral("conversation_leg_db14"));

    ASSERT_TRUE(QSqlQuery(database.database()).exec(QStringLiteral("DELETE FROM conversation_leg_db14")));
    EXPECT_TRUE(database.postLoginUpdate15());
    EXPECT_TRUE(database.postLoginUpdate15());
    EXPECT_TRUE(single(database.database(), tables).isNull());
    EXPECT_TRUE(handler->taken().empty());
}

TEST_F(DatabaseTest, ReKeyTakesTheNewKeyOnlyWhenTheFileHasIt)
{
    Database& database = openMigratedCopy();
    EXPECT_FALSE(database.reKey(QByteArray(5, 'k')));
    EXPECT_EQ(database.encryptionKeyString(), QString::fromStdString(hexKey));

    const QByteArray newKey = QByteArray::fromHex(QByteArray::fromStdString(otherHexKey));
    ASSERT_TRUE(database.reKey(newKey));
    EXPECT_EQ(database.encryptionKeyString(), QString::fromStdString(otherHexKey));
    database.close();

    SQLite::Database withNew(stdPath(), SQLite::OPEN_READONLY);
    withNew.exec(rawKeyPragma(otherHexKey));
    EXPECT_EQ(withNew.execAndGet("SELECT COUNT(*) FROM db_migrations").getInt(), 92);
    SQLite::Database withOld(stdPath(), SQLite::OPEN_READONLY);
    withOld.exec(rawKeyPragma(hexKey));
    EXPECT_ANY_THROW(withOld.exec("SELECT COUNT(*) FROM sqlite_master"));
}

TEST_F(DatabaseTest, ReKeyOfAPlainTextDatabaseIsRefused)
{
    Database& database = configure(path(), QString());
    QString error;
    ASSERT_TRUE(database.open(&error)) << error.toStdString();
    EXPECT_FALSE(database.reKey(QByteArray::fromHex(QByteArray::fromStdString(otherHexKey))));
    EXPECT_TRUE(database.encryptionKeyString().isEmpty());
    EXPECT_EQ(readHeader(path()), QStringLiteral("SQLite format 3"));
}

TEST_F(DatabaseTest, PlainTextCopyOfTheEncryptedFile)
{
    copyMigratedFileTo(path());
    const QString plain = home.filePath(QStringLiteral("plain.db"));
    EXPECT_TRUE(Database::decryptDatabaseToPlaintext(path(), QString::fromStdString(hexKey), plain).isEmpty());
    EXPECT_EQ(readHeader(plain), QStringLiteral("SQLite format 3"));
    SQLite::Database copy(plain.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("PRAGMA user_version").getInt(), 97);
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM db_migrations").getInt(), 92);

    const QString other = home.filePath(QStringLiteral("other.db"));
    EXPECT_FALSE(Database::decryptDatabaseToPlaintext(path(), QString::fromStdString(otherHexKey), other).isEmpty());
    EXPECT_NE(readHeader(other), QStringLiteral("SQLite format 3"));
}

TEST_F(DatabaseTest, CloseOfAnObjectNeverOpenedIsSafe)
{
    KxDatabase::openDefaultInstance(stdPath("other.db").c_str(), hexKey.c_str(), KxDatabase::RawHexKey, "", false);
    ASSERT_TRUE(KxDatabase::isDefaultInstanceOpen());
    Database database;
    database.close();
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::SupportLevel, QStringLiteral("Closing database")));
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Stopping database thread")));
    EXPECT_FALSE(KxDatabase::isDefaultInstanceOpen());
    database.close();
}

TEST_F(DatabaseTest, OpenCloseOpenRunsOnASecondThread)
{
    Database& database = openMigratedCopy();
    QPointer<DatabaseThread> first = database.databaseThread();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(DatabaseThread::instance(), first.data());

    database.close();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(DatabaseThread::instance(), nullptr);
    EXPECT_FALSE(QSqlDatabase::contains(QLatin1String(DatabaseThread::connectionName)));
    EXPECT_FALSE(QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection)));

    QString error;
    ASSERT_TRUE(database.open(&error)) << error.toStdString();
    DatabaseThread* second = database.databaseThread();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isRunning());
    int migrations = 0;
    EXPECT_TRUE(second->postAndWait([&](QSqlDatabase db) {
        migrations = single(db, QStringLiteral("SELECT COUNT(*) FROM db_migrations")).toInt();
    }));
    EXPECT_EQ(migrations, 92);
}

// A thread that does not stop in time is never destroyed while it runs (that
// would end the process); it goes once its last job is done.
TEST_F(DatabaseTest, CloseLeavesASlowThreadToFinishItsJobs)
{
    Database& database = openMigratedCopy();
    database.setThreadStopTimeoutMs(50);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ran{false};
    QPointer<DatabaseThread> thread = database.databaseThread();
    thread->post([released](QSqlDatabase) { released.wait_for(std::chrono::seconds(20)); });
    thread->post([&ran](QSqlDatabase) { ran = true; });

    database.close();
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("did not stop within")));
    EXPECT_FALSE(database.isOpen());
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->isRunning());

    release.set_value();
    EXPECT_TRUE(processEventsUntil([&] { return thread.isNull(); }, 10000));
    EXPECT_TRUE(ran);

    // And the next session gets a thread of its own.
    QString error;
    ASSERT_TRUE(database.open(&error)) << error.toStdString();
    EXPECT_TRUE(database.databaseThread()->isRunning());
}

// Opening the user's database reads no more of it than it must; its quick
// check runs on the database thread when asked (at sign-in, once the window
// shows). A sound file passes; a damaged one is reported as corruption of
// that file, as a statement meeting the damage would report it.
TEST_F(DatabaseTest, TheQuickCheckRunsOnTheDatabaseThreadAndReportsADamagedFile)
{
    auto handler = std::make_shared<RecordingHandler>();
    DatabaseCorruptionHandler::setInstance(handler);
    Database& database = openMigratedCopy();
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Starting database quick check")))
        << "the opening checks nothing";
    const auto checkAndWait = [&] {
        LogCapture::instance().clear();
        database.checkIntegrityInBackground();
        // Behind the check in the database thread's queue.
        ASSERT_TRUE(database.databaseThread()->postAndWait([](QSqlDatabase) {}));
    };
    // The caller does not wait for the check: it is queued behind the
    // database thread's work, here a job that holds the thread.
    std::promise<void> release;
    database.databaseThread()->post(
        [held = release.get_future().share()](QSqlDatabase) { held.wait_for(std::chrono::seconds(20)); });
    database.checkIntegrityInBackground();
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Starting database quick check")))
        << "checked on the caller's thread";
    release.set_value();
    checkAndWait();
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Database quick integrity passed")));
    EXPECT_TRUE(handler->taken().empty());

    // A NOT NULL column holding a NULL, which only a check of every row finds.
    ASSERT_EQ(kivo::test::damageOnlyACheckOfEveryRowFinds(database.database()), QString());
    checkAndWait();
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Database quick check failed")));
    ASSERT_EQ(handler->taken().size(), 1u);
    EXPECT_EQ(handler->taken().front().first, DatabaseCorruptionHandler::CorruptionError);
    EXPECT_EQ(handler->taken().front().second, path().toStdString());

    // Closing does not wait for a whole check to end.
    database.checkIntegrityInBackground();
    database.close();
    EXPECT_FALSE(database.isOpen());
    DatabaseCorruptionHandler::setInstance(nullptr);
}

} // namespace
