#include "startup/DatabaseErrorReaction.h"
#include "startup/MyDatabaseCorruptionHandler.h"

#include "db/DebugSqlQuery.h"

#include "DbTest.h"
#include "EventLoopWait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QThread>

#include <thread>

using namespace kivo::test;

namespace {

// The running session as the reaction sees it: what it was asked to do, in order.
class FakeSession : public DatabaseErrorReaction::Session
{
public:
    bool isLoggedIn() const override { return loggedIn; }
    QString databasePath() const override { return path; }
    void stopSip() override { calls << QStringLiteral("stopSip"); }
    void closeDatabase() override
    {
        calls << QStringLiteral("closeDatabase");
        if (onClose)
            onClose();
    }
    void logout(const QString& message) override
    {
        calls << QStringLiteral("logout");
        logoutMessage = message;
    }

    bool loggedIn = true;
    QString path;
    std::function<void()> onClose;
    QStringList calls;
    QString logoutMessage;
};

// Every file of a folder with a digest of its bytes.
QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> result;
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            result.insert(name, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return result;
}

// The user's encrypted database, its connection, the session's reaction and
// the installed handler that queues to it, as the application wires them.
class DatabaseErrorReactionTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        folder = home.filePath(QStringLiteral("user"));
        ASSERT_TRUE(QDir().mkpath(folder));
        session.path = folder + QStringLiteral("/kivo.db");
        makeCipherFile(session.path.toStdString(), rawKeyPragma(hexKey), 4, 200, 1000);
        writeText((session.path + QStringLiteral(".ini")).toStdString(), "[SQLCipher]\nmajorVersion=4\n");
        session.onClose = [this] { db.close(); };
        DatabaseCorruptionHandler::setInstance(std::make_shared<MyDatabaseCorruptionHandler>(&reaction));
    }

    void TearDown() override
    {
        db = QSqlDatabase();
        DbTest::TearDown();
    }

    void openConnection()
    {
        db = QSqlDatabase::addDatabase(QLatin1String(DatabaseDriver::name()), QStringLiteral("session"));
        db.setDatabaseName(session.path);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QString::fromStdString(rawKeyPragma(hexKey)));
    }

    // A query of the session, through the logged query as every desktop query runs.
    bool query(const QString& sql)
    {
        DebugSqlQuery query(db);
        return query.exec(sql) && query.next();
    }

    QString folder;
    FakeSession session;
    DatabaseErrorReaction reaction{&session};
    QSqlDatabase db;
};

TEST(DatabaseErrorReactionDecisionTest, OnlyCorruptionOfASignedInUsersDatabaseResetsIt)
{
    using Action = DatabaseErrorReaction::Action;
    struct Case
    {
        DatabaseCorruptionHandler::ErrorType type;
        bool loggedIn;
        Action action;
        const char* slot;
    };
    const Case cases[] = {
        {DatabaseCorruptionHandler::CorruptionError, true, Action::ResetDatabase,
         "onDatabaseCorruptionDetected"},
        {DatabaseCorruptionHandler::SchemaError, true, Action::StopSession, "onDatabaseSchemaErrorDetected"},
        {DatabaseCorruptionHandler::CorruptionError, false, Action::Ignore, "onDatabaseCorruptionDetected"},
        {DatabaseCorruptionHandler::SchemaError, false, Action::Ignore, "onDatabaseSchemaErrorDetected"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DatabaseErrorReaction::decide(c.type, c.loggedIn), c.action) << c.type << c.loggedIn;
        EXPECT_STREQ(DatabaseErrorReaction::slotFor(c.type), c.slot);
    }
}

// Bytes flipped deep in the file: the reading query fails as corrupt, and
// only later, on the GUI thread, SIP stops, the database closes, its files
// move aside whole and the user is logged out with the reason.
TEST_F(DatabaseErrorReactionTest, ADamagedFileIsMovedAsideAndTheSessionEnds)
{
    std::string bytes = fileBytes(session.path.toStdString());
    bytes[4096 * 20 + 500] ^= 0x01;
    writeFileBytes(session.path.toStdString(), bytes);
    const QMap<QString, QByteArray> before = folderContents(folder);
    openConnection();

    EXPECT_FALSE(query(QStringLiteral("SELECT sum(length(payload)) FROM t")));
    EXPECT_TRUE(session.calls.isEmpty()); // nothing inside the failing query
    EXPECT_EQ(
        countLines(QsLogging::ErrorLevel, QStringLiteral("Database corruption of type 1 on connection: ")),
        1);

    ASSERT_TRUE(processEventsUntil([&] { return reaction.hasActed(); }));
    EXPECT_EQ(session.calls, (QStringList{"stopSip", "closeDatabase", "logout"}));
    EXPECT_EQ(session.logoutMessage, QString::fromLatin1(DatabaseErrorReaction::corruptionMessage));

    // The same files, every byte, under the name aside; nothing at the old name.
    const QString aside = reaction.movedAsidePath();
    ASSERT_TRUE(aside.startsWith(session.path + QStringLiteral(".corrupt-"))) << aside.toStdString();
    EXPECT_FALSE(QFile::exists(session.path));
    const QString asideName = QFileInfo(aside).fileName();
    QMap<QString, QByteArray> expected;
    expected.insert(asideName, before.value(QStringLiteral("kivo.db")));
    expected.insert(asideName + QStringLiteral(".ini"), before.value(QStringLiteral("kivo.db.ini")));
    EXPECT_EQ(folderContents(folder), expected);

    // A later report of the same session changes nothing more.
    DatabaseCorruptionHandler::report(DatabaseCorruptionHandler::CorruptionError, "session");
    processEventsFor(100);
    EXPECT_EQ(session.calls.size(), 3);
}

// A statement that names a table the schema lacks: the session stops, the
// database stays exactly as it was.
TEST_F(DatabaseErrorReactionTest, ASchemaErrorEndsTheSessionAndKeepsTheDatabase)
{
    const QMap<QString, QByteArray> before = folderContents(folder);
    openConnection();

    EXPECT_FALSE(query(QStringLiteral("SELECT count(*) FROM no_such_table")));
    EXPECT_EQ(
        countLines(QsLogging::ErrorLevel, QStringLiteral("Database corruption of type 0 on connection: ")),
        1);
    ASSERT_TRUE(processEventsUntil([&] { return reaction.hasActed(); }));
    EXPECT_EQ(session.calls, (QStringList{"stopSip", "logout"}));
    EXPECT_EQ(session.logoutMessage, QString::fromLatin1(DatabaseErrorReaction::schemaErrorMessage));
    EXPECT_TRUE(reaction.movedAsidePath().isEmpty());

    db.close();
    EXPECT_EQ(folderContents(folder), before);
}

TEST_F(DatabaseErrorReactionTest, BeforeLoginAReportIsOnlyLogged)
{
    session.loggedIn = false;
    const QMap<QString, QByteArray> before = folderContents(folder);
    DatabaseCorruptionHandler::report(DatabaseCorruptionHandler::CorruptionError, "session");
    DatabaseCorruptionHandler::report(DatabaseCorruptionHandler::SchemaError, "session");
    processEventsFor(100);
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_FALSE(reaction.hasActed());
    EXPECT_EQ(countLines(QsLogging::WarnLevel,
                         QStringLiteral("Ignoring database corruption because user is not logged in yet")),
              1);
    EXPECT_EQ(folderContents(folder), before);
}

// A file some other reader opened (a log viewer's dropped log.db, a plain
// SQLite file without the expected table) fails as damaged or without a
// table: the session goes on and every file stays where it was. The same
// file under another spelling of its path still counts as the session's.
TEST_F(DatabaseErrorReactionTest, OnlyTheSessionsOwnDatabaseEndsTheSession)
{
    const QString other = folder + QStringLiteral("/log.db");
    makeCipherFile(other.toStdString(), rawKeyPragma(hexKey), 4, 200, 1000);
    const QMap<QString, QByteArray> before = folderContents(folder);
    const QString otherSpelling = folder + QStringLiteral("/../user/./kivo.db");
    const struct
    {
        DatabaseCorruptionHandler::ErrorType type;
        QString name;
        bool acts;
    } cases[] = {
        {DatabaseCorruptionHandler::CorruptionError, other, false},
        {DatabaseCorruptionHandler::SchemaError, other, false},
        {DatabaseCorruptionHandler::CorruptionError, QStringLiteral("BaseLogViewerWidgetConnection-1"), false},
        {DatabaseCorruptionHandler::CorruptionError, QString(), false},
        {DatabaseCorruptionHandler::SchemaError, otherSpelling, true},
    };
    const QString leftAlone = QStringLiteral("in a file that is not the session's database");
    int ignored = 0;
    for (const auto& c : cases) {
        DatabaseCorruptionHandler::report(c.type, c.name.toStdString());
        if (c.acts) {
            ASSERT_TRUE(processEventsUntil([&] { return reaction.hasActed(); })) << c.name.toStdString();
            EXPECT_EQ(session.calls, (QStringList{"stopSip", "logout"}));
        } else {
            ++ignored;
            ASSERT_TRUE(processEventsUntil([&] { return countLines(QsLogging::WarnLevel, leftAlone) == ignored; }))
                << c.name.toStdString();
            EXPECT_FALSE(reaction.hasActed()) << c.name.toStdString();
            EXPECT_TRUE(session.calls.isEmpty()) << c.name.toStdString();
        }
    }
    EXPECT_EQ(folderContents(folder), before);
}

// Reports from a worker thread: each becomes one call of the application's
// slot, later, on the application's thread.
class SlotRecorder : public QObject
{
    Q_OBJECT

public slots:
    void onDatabaseCorruptionDetected(const QString& name) { record(QStringLiteral("corruption ") + name); }
    void onDatabaseSchemaErrorDetected(const QString& name) { record(QStringLiteral("schema ") + name); }

public:
    QStringList calls;
    bool onOwnThread = true;

private:
    void record(const QString& what)
    {
        calls << what;
        onOwnThread = onOwnThread && QThread::currentThread() == thread();
    }
};

TEST(MyDatabaseCorruptionHandlerTest, EachReportFromAWorkerIsOneLaterCallOnTheApplicationsThread)
{
    SlotRecorder application;
    MyDatabaseCorruptionHandler handler(&application);
    std::thread worker([&handler] {
        handler.handleDatabaseError(DatabaseCorruptionHandler::CorruptionError, "/data/kivo.db");
        handler.handleDatabaseError(DatabaseCorruptionHandler::CorruptionError, "/tmp/log.db");
        handler.handleDatabaseError(DatabaseCorruptionHandler::SchemaError, "/data/kivo.db");
    });
    worker.join();
    EXPECT_TRUE(application.calls.isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return application.calls.size() == 3; }));
    EXPECT_EQ(application.calls,
              (QStringList{"corruption /data/kivo.db", "corruption /tmp/log.db", "schema /data/kivo.db"}));
    EXPECT_TRUE(application.onOwnThread);
}

} // namespace

#include "DatabaseErrorReactionTest.moc"
