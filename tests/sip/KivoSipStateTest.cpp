/*
 * Checks how the SIP layer keeps its state, mostly by calling it directly and only in one case
 * through a registration with a running Kamailio. Event texts go in from a short-lived thread, and
 * the test thread then runs its event loop until the signals collected by the fixture show the
 * result. Traffic ignoring, the SIP debug switch and the logger are process-wide, so tests set or
 * restore them around their checks. The last test opens an encrypted database and looks at the
 * connections that worker threads get from the layer.
 */
#include "LayerFixture.h"
#include "LogCapture.h"

#include "db/Database.h"
#include "qslog/QsLog.h"
#include "sip/SipExtraHeaders.h"

#include <QFileInfo>
#include <QSqlQuery>

#include <sys/stat.h>

#include <ctime>
#include <thread>

namespace {

using kivo::test::LayerFixture;
using kivo::test::LogCapture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;

// Runs the function on a thread of its own, as the stack's worker would.
void onWorker(const std::function<void()>& function)
{
    std::thread worker(function);
    // Joining keeps the caller's locals alive for functions that capture them by reference. The
    // caller's event loop stands still meanwhile, so work queued for it is handled only once the
    // test processes events.
    worker.join();
}

class KivoSipState : public LayerFixture
{
public:
    // One Kamailio for the suite: no test stops it, reads its log or leaves a
    // registration behind.
    static void SetUpTestSuite() { shareKamailioInSuite(); }
    static void TearDownTestSuite() { endSharedKamailio(); }

protected:
    void SetUp() override
    {
        LayerFixture::SetUp();
        SipLayerOptions o = options();
        // Looks for an idle dump every 10 ms, so the idle test needs only a short real wait after
        // it moves the clock.
        o.messageDumpCheckIntervalMs = 10;
        KivoSip& layer = makeLayer(o, settings());
        // Connected before any event is fed in, so the first count of a dump is recorded too.
        // Without a context object, each lambda runs directly in the thread that emits the signal.
        QObject::connect(&layer, &KivoSip::receivedMessagesAndNotifiesCountChanged,
                         [this](int count) { counts.push_back(count); });
        QObject::connect(&layer, &KivoSip::messageDumpFinished,
                         [this](bool error) { finished.push_back(error); });
        QObject::connect(&layer, &KivoSip::regInfoReceived,
                         [this](int pending) { regInfos.push_back(pending); });
        // The flag is static and outlives a layer, so a value left by an earlier test must not
        // reach this one.
        KivoSip::setIgnoreTraffic(false, nullptr);
    }

    // Signal arguments in the order they were emitted. Comparing a whole vector also catches a
    // signal that comes twice or not at all.
    std::vector<int> counts;
    std::vector<bool> finished;
    std::vector<int> regInfos;
};

TEST_F(KivoSipState, ADumpOfThreeEndsWithoutErrorOnTheThirdCountedItem)
{
    onWorker([] {
        KivoSip::processEventValue(QStringLiteral("c0"), QStringLiteral("id=reginfo; pending-messages=3;"), 0,
                                   1);
        // Three different ids, c1 to c3, each with its own last argument from 2 to 4, following
        // the 1 of the reginfo.
        for (int i = 1; i <= 3; ++i)
            KivoSip::processEventValue(QStringLiteral("c%1").arg(i),
                                       QStringLiteral("id=opened; by=bob; rcount=1; count=1; at=1;"), 0,
                                       i + 1);
    });
    ASSERT_TRUE(processEventsUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(regInfos, std::vector<int>{3});
    // The reginfo starts the dump at 0, the opened events count 1, 2 and 3, and reaching the
    // announced 3 ends the dump, which sets the count back to 0.
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_FALSE(sip->isDuringMessageDump());
}

TEST_F(KivoSipState, AnIdleDumpEndsWithAnErrorOnceTheIdleTimeHasPassed)
{
    onWorker([] {
        KivoSip::processEventValue(QStringLiteral("c0"), QStringLiteral("id=reginfo; pending-messages=3;"), 0,
                                   1);
        KivoSip::processEventValue(QStringLiteral("c1"), QStringLiteral("id=acked; by=bob;"), 0, 2);
    });
    // Two counts, 0 from the reginfo and 1 from the acked event, mean both were handled. Only then
    // may the clock move, or a late event would be timed from the moved clock.
    ASSERT_TRUE(processEventsUntil([&] { return counts.size() >= 2; }));
    EXPECT_TRUE(sip->isDuringMessageDump());
    clockMs += 60000; // exactly the idle time: not yet
    // Leaves time for several 10 ms checks at exactly 60000 ms, so an idle time that is merely
    // reached, not passed, must not end the dump.
    processEventsFor(100);
    EXPECT_TRUE(finished.empty());
    // Now 60002 ms have gone by since the last event, just past the limit.
    clockMs += 2;
    ASSERT_TRUE(processEventsUntil([&] { return !finished.empty(); }, 10000));
    EXPECT_EQ(finished, std::vector<bool>{true});
    // The two messages that never came are no longer awaited once the dump has failed.
    EXPECT_EQ(sip->pendingMessagesAndNotifiesCount(), 0);
}

TEST_F(KivoSipState, EventTextsWithoutAnIdOrWithoutACountDoNotStartOrCountAnything)
{
    onWorker([] {
        KivoSip::processEventValue(QStringLiteral("c0"), QStringLiteral("id=reginfo; pending-messages=2;"), 0,
                                   1);
        KivoSip::processEventValue(QStringLiteral("c1"), QStringLiteral("status=200;"), 0, 2); // no id
    });
    ASSERT_TRUE(processEventsUntil([&] { return !regInfos.empty(); }));
    // The text without an id sends no signal to wait for, so it gets a fixed time in which a wrong
    // count could show up.
    processEventsFor(50);
    EXPECT_EQ(sip->receivedMessagesAndNotifiesCount(), 0);
    // A reginfo without a count passes on the count stored before.
    onWorker([] { KivoSip::processEventValue(QStringLiteral("c2"), QStringLiteral("id=reginfo;"), 0, 3); });
    ASSERT_TRUE(processEventsUntil([&] { return regInfos.size() >= 2; }));
    EXPECT_EQ(regInfos[1], 2);
    // message-end ends the dump without error.
    onWorker(
        [] { KivoSip::processEventValue(QStringLiteral("c3"), QStringLiteral("id=message-end;"), 0, 4); });
    ASSERT_TRUE(processEventsUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<bool>{false});
}

TEST_F(KivoSipState, TheServersClockFromAReginfoShiftsTimesBothWays)
{
    // The server is made to look 30 seconds slow: tse is local - 30, and the delta is local time
    // minus server time, so +30.
    const qint64 local = static_cast<qint64>(std::time(nullptr));
    onWorker([local] {
        KivoSip::processEventValue(QStringLiteral("c0"),
                                   QStringLiteral("id=reginfo; tse=%1;").arg(local - 30), 0, 1);
    });
    ASSERT_TRUE(processEventsUntil([&] { return !regInfos.empty(); }));
    // The second may change between reading the clock here and handling the event, hence the
    // tolerance of 1.
    EXPECT_NEAR(sip->serverTimeDelta(), 30, 1);
    const QDateTime serverTime = QDateTime::fromSecsSinceEpoch(1700000000);
    // Times from the network get the delta added: with 30, 1700000000 becomes 1700000030. The
    // other direction subtracts it, so a round trip gives back the same time.
    EXPECT_EQ(sip->adjustedTimeFromNetwork(serverTime).toSecsSinceEpoch(),
              1700000000 + sip->serverTimeDelta());
    EXPECT_EQ(sip->adjustTimeForNetwork(sip->adjustedTimeFromNetwork(serverTime)), serverTime);
}

TEST_F(KivoSipState, AnUnsupportedLogLevelIsSavedAsThree)
{
    // The logger is one instance for the whole process, so its level is put back at the end for
    // the tests that follow.
    const QsLogging::Level before = QsLogging::Logger::instance().loggingLevel();
    const struct
    {
        int given;
        int saved;
    } cases[] = {{6, 3}, {4, 3}, {3, 3}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        sip->setLogLevel(c.given);
        // Reads the stored level back, while the next check looks at the level in force; both must
        // be the corrected one, so 6 gives 3 in both places.
        EXPECT_EQ(static_cast<int>(QsLogging::Logger::loadLoggingLevel()), c.saved) << c.given;
        EXPECT_EQ(static_cast<int>(QsLogging::Logger::instance().loggingLevel()), c.saved) << c.given;
    }
    QsLogging::Logger::instance().setLoggingLevel(before);
}

TEST_F(KivoSipState, LoginCredentialsChangeOnlyForThisUsersNewEmailOrKey)
{
    const QString md5 = QString::fromStdString(core::Crypto::md5(crypto.publicKey()));
    // For another user both the e-mail and the key differ, yet nothing has changed, because the id
    // is compared too. Capitals and leading blanks in the digest do not make it a new key.
    const struct
    {
        const char* name;
        QString kivoId;
        QString email;
        QString keyMd5;
        bool changed;
    } cases[] = {
        {"another user", QStringLiteral("bob"), QStringLiteral("new@example.test"), QStringLiteral("0"),
         false},
        {"unchanged", QStringLiteral("alice"), QStringLiteral("alice@example.test"), md5, false},
        {"digest in capitals", QStringLiteral("alice"), QStringLiteral("alice@example.test"), md5.toUpper(),
         false},
        {"digest after blanks", QStringLiteral("alice"), QStringLiteral("alice@example.test"),
         QStringLiteral("  ") + md5, false},
        {"new e-mail", QStringLiteral("alice"), QStringLiteral("alice2@example.test"), md5, true},
        {"new key", QStringLiteral("alice"), QStringLiteral("alice@example.test"),
         QStringLiteral("0123456789abcdef0123456789abcdef"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sip->haveLoginCredentialsChanged(c.kivoId, c.email, c.keyMd5), c.changed) << c.name;
        // A change leaves the flag set, so it is cleared before each notification and shows the
        // effect of that one alone.
        KivoSip::setIgnoreTraffic(false, nullptr);
        const QString notification =
            QStringLiteral("{\"Message\":{\"Type\":\"a2a\",\"Command\":\"change-notification\","
                           "\"Subject\":\"login_credentials\",\"Data\":{\"kivo_id\":\"%1\",\"email\":\"%2\","
                           "\"pubkey_md5\":\"%3\"}}}")
                .arg(c.kivoId, c.email, c.keyMd5);
        sip->processLoginCredentialsChangedNotification(notification);
        // A notification of changed credentials makes the layer ignore traffic; one that changes
        // nothing leaves it off.
        EXPECT_EQ(KivoSip::isIgnoringTraffic(), c.changed) << c.name;
    }
    // Other notifications and broken text change nothing.
    KivoSip::setIgnoreTraffic(false, nullptr);
    // The id is alice's and the e-mail is new, so only the subject keeps this from counting as a
    // change.
    sip->processLoginCredentialsChangedNotification(
        QStringLiteral("{\"Message\":{\"Command\":\"change-notification\",\"Subject\":\"contacts\","
                       "\"Data\":{\"kivo_id\":\"alice\",\"email\":\"x\"}}}"));
    sip->processLoginCredentialsChangedNotification(QStringLiteral("{not json"));
    EXPECT_FALSE(KivoSip::isIgnoringTraffic());
}

TEST_F(KivoSipState, KivoIdsComeFromTheTextBeforeTheAt)
{
    // The first at sign ends the id, so "a@b@c" gives "a", and a text without one is the id as a
    // whole. An empty result is logged as a bug.
    const struct
    {
        const char* uri;
        const char* id;
        bool bug;
    } cases[] = {
        {"alice@example.test", "alice", false},
        {"alice", "alice", false},
        {"a@b@c", "a", false},
        {"@example.test", "", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        // Otherwise the line logged for one URI would still be found for the next.
        LogCapture::instance().clear();
        EXPECT_EQ(KivoSip::kivoIdFromSipUri(QString::fromLatin1(c.uri)), QString::fromLatin1(c.id)) << c.uri;
        EXPECT_EQ(LogCapture::instance().contains(QStringLiteral("BUG: cannot get kivo id from SIP URI:")),
                  c.bug)
            << c.uri;
    }
}

// The value is read as the header map reads every value, without the white
// space around it (the membership rule reads it so); its letter case counts.
TEST_F(KivoSipState, OnlyAnExactYesMarksAGroupMessage)
{
    const struct
    {
        const char* name;
        QVariant value;
        bool group;
    } cases[] = {
        {"yes", QStringLiteral("yes"), true}, {"Yes", QStringLiteral("Yes"), false},
        {"no", QStringLiteral("no"), false},  {"yes with blank", QStringLiteral("yes "), true},
        {"missing", QVariant(), false},
    };
    for (const auto& c : cases) {
        QMap<QString, QVariant> headers;
        // An invalid value stands for a header that is absent, not for one that is present and
        // empty.
        if (c.value.isValid())
            headers.insert(QStringLiteral("X-groupmessage"), c.value);
        EXPECT_EQ(SipExtraHeaders::isGroupMessage(headers), c.group) << c.name;
    }
    EXPECT_EQ(SIP_HEADER_X_REDIRECT, QStringLiteral("X-redirect"));
    EXPECT_EQ(SIP_HEADER_X_FROM_ROLE, QStringLiteral("X-sourceuser"));
    EXPECT_EQ(DEFAULT_GROUP_KEY_PASSWORD.size(), 9);
}

TEST_F(KivoSipState, WithDebugSipLoggingTheStacksTextGoesToTheLogFileReadableByTheUserOnly)
{
    startKamailio();
    const QString path = home.filePath(QStringLiteral("sip-stack.log"));
    KivoSip::setEnableDebugSipLog(true);
    KivoSip& layer = makeLayer(options(), settings());
    layer.setLogFile(path);
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    layer.stop();
    KivoSip::setEnableDebugSipLog(false);
    layer.setLogFile(QString());
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("REGISTER sip:example.test SIP/2.0")) << text.left(2000).toStdString();
    struct stat status;
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits that st_mode also holds, leaving read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Without it the file stays empty.
    const QString quiet = home.filePath(QStringLiteral("quiet.log"));
    KivoSip& other = makeLayer(options(), settings());
    other.setLogFile(quiet);
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(waitForRegistrations(2));
    other.stop();
    // QFileInfo also gives 0 for a file that does not exist, so this holds whether or not the file
    // was created.
    EXPECT_EQ(QFileInfo(quiet).size(), 0);
}

} // namespace

namespace {

// Every thread other than the GUI thread gets a connection of its own,
// keyed like the main one, and closes it itself when it ends.
TEST_F(KivoSipState, EachThreadHasItsOwnKeyedSipConnectionClosedWhenItEnds)
{
    Database database;
    database.setDatabasePath(home.filePath(QStringLiteral("kivo.db")));
    // 64 hex digits make 32 bytes of key.
    database.setEncryptionKeyHexString(QString(64, QLatin1Char('a')));
    database.setMyKivoId(QStringLiteral("alice"));
    QString error;
    ASSERT_TRUE(database.open(&error)) << error.toStdString();

    // Plain values only, because a QSqlDatabase may be used just in the thread that created it;
    // the test thread reads these after the join.
    struct Seen
    {
        bool open = false;
        QString name;
        int tables = 0;
    };
    auto use = [&](Seen* seen) {
        // The handle is local, so it is gone before the thread ends and does not keep the
        // connection in use while it is removed.
        QSqlDatabase connection = sip->sipDatabaseConnection();
        seen->open = connection.isOpen();
        seen->name = connection.connectionName();
        QSqlQuery query(connection);
        // SQLite reads the file only when it is first queried, so a wrong key can pass unnoticed
        // by isOpen(). If the query fails, tables stays 0 and the check below fails.
        if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query.next())
            seen->tables = query.value(0).toInt();
        // The same thread asks again: the same connection.
        EXPECT_EQ(sip->sipDatabaseConnection().connectionName(), seen->name);
    };
    Seen first;
    Seen second;
    onWorker([&] { use(&first); });
    onWorker([&] { use(&second); });
    for (const Seen* seen : {&first, &second}) {
        EXPECT_TRUE(seen->open);
        EXPECT_TRUE(seen->name.startsWith(QStringLiteral("sip_db-thread-"))) << seen->name.toStdString();
        EXPECT_GT(seen->tables, 0);
        // Both threads have been joined by now, so their connections must already be gone from
        // Qt's list, though the main database is still open.
        EXPECT_FALSE(QSqlDatabase::contains(seen->name)) << seen->name.toStdString();
    }
    database.close();
}

} // namespace
