// On-call groups through the test service: requests built and replies
// merged on the thread pool, and a client that goes while its jobs run.
#include "SignedInWebTest.h"

#include "dao/KeyValueDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/OnCallGroupsDao.h"
#include "db/DatabaseHelper.h"
#include "db/DebugSqlQuery.h"
#include "models/OnCallGroupCache.h"
#include "LogCapture.h"

#include <QFile>
#include <QSqlQuery>

#include <vector>

namespace kivo::test {
namespace {

// Builds one group as the kind of map that serves both as the service's state and as input to the
// DAO, so a test can put the same group on both sides. The epoch is the part tests vary: two
// copies with equal epochs count as unchanged, a higher one as newer. The map holds no keys and no
// status, so tests that need those add them elsewhere.
QVariantMap onCallGroup(const QString& kivoId, qint64 epoch)
{
    return {{QStringLiteral("kivo_id"), kivoId},
            {QStringLiteral("name"), QStringLiteral("On call ") + kivoId},
            {QStringLiteral("oncall_type"), true},
            {QStringLiteral("last_updated_epoch"), epoch},
            {QStringLiteral("members"), QVariantList{QStringLiteral("u100")}},
            {QStringLiteral("shifts"),
             QVariantList{QVariantMap{
                 {QStringLiteral("name"), QStringLiteral("All week")},
                 {QStringLiteral("end_date"), QStringLiteral("2099-12-31")},
                 {QStringLiteral("primary_members"), QVariantList{QStringLiteral("u100")}},
                 {QStringLiteral("schedules"),
                  QVariantList{QVariantMap{{QStringLiteral("enabled"), true},
                                           {QStringLiteral("week_day"), QStringLiteral("Mon")},
                                           {QStringLiteral("start_time"), QStringLiteral("08:00")},
                                           {QStringLiteral("end_time"), QStringLiteral("18:00")}}}}}}}};
}

// A test sets up two sides, what the service has through serve() and what is stored locally
// through OnCallGroupsDao, then lets a request reconcile them and compares the stored list, the
// signal count and the answer.
class OnCallTest : public SignedInWebTest
{
protected:
    // The cache is reached through static calls and so outlives the fixture object. Without
    // clearing it, groups of one test could be read by the next, which has a database of its own.
    void TearDown() override
    {
        OnCallGroupsDao::clearCache();
        SignedInWebTest::TearDown();
    }

    // Replaces the whole list rather than adding to it, so a group left out of a later call is
    // gone from the service.
    void serve(const QList<QVariantMap>& groups)
    {
        service.withState([groups](ServiceState& state) { state.chats.onCallGroups = groups; });
    }

    // Keeps the order in which selectAll returns the groups, so comparing with a literal list
    // checks order as well as content.
    QStringList storedIds()
    {
        QStringList ids;
        for (const OnCallGroup& group : OnCallGroupsDao::selectAll(db()))
            ids << group.kivoId;
        return ids;
    }

    // Blocks until the caller's callback has run, because that callback writes into a local
    // variable. The wait is checked with EXPECT since ASSERT cannot be used in a function that
    // returns a value.
    WebOutcome getGroup(const QString& kivoId, int reason = WebClient::OnCallReasonView)
    {
        WebOutcome outcome;
        client->getOnCallGroup(kivoId, reason, recordInto(outcome), nullptr);
        EXPECT_TRUE(waitFor([&] { return outcome.calls > 0; }));
        return outcome;
    }

    // The update request answered and its job ended, with what it posted delivered.
    void updateAndSettle()
    {
        // The wait compares with the count from before the call. Without it, a second use in the
        // same test would be satisfied by the first request, and the two zero counts could already
        // hold before the new request is sent.
        const int before = service.requestCount(QStringLiteral("get_oncall_updates"));
        client->getOnCallUpdates();
        ASSERT_TRUE(waitFor([&] {
            return service.requestCount(QStringLiteral("get_oncall_updates")) > before &&
                   client->outstandingRequestCount() == 0 && client->runningOnCallJobs() == 0;
        }));
        // Comes after the wait, because a job that has ended may still have left work queued for
        // the GUI thread, such as the change signal that tests count next.
        ASSERT_TRUE(drainGuiThreadJobs());
    }
};

TEST_F(OnCallTest, TheReasonAndTheStoredEpochGoWithTheRequest)
{
    ASSERT_TRUE(OnCallGroupsDao::save({onCallGroup(QStringLiteral("G1"), 40)}, db()));
    serve({onCallGroup(QStringLiteral("G1"), 40), onCallGroup(QStringLiteral("G2"), 5)});
    struct Case
    {
        QString kivoId;
        int reason;
        QVariant sentReason;
        // Expected to be the epoch of the stored copy, 40 for G1, and 0 for G9, which is not
        // stored.
        qint64 sentEpoch;
    };
    // The third case expects an invalid QVariant, which is what value() gives for a missing key:
    // reason 2 sends no reason text.
    const Case cases[] = {
        {QStringLiteral("G1"), 0, QStringLiteral("view-oncall"), 40},
        {QStringLiteral("G1"), 1, QStringLiteral("change-notification"), 40},
        {QStringLiteral("G1"), 2, QVariant(), 40},
        {QStringLiteral("G9"), 0, QStringLiteral("view-oncall"), 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        getGroup(c.kivoId, c.reason);
        // getGroup() returns after its answer, so requests arrive one per case and the index
        // matches the case. value() yields an empty request if one is missing, which fails the
        // comparisons instead of reading out of range.
        const QVariantMap sent = service.requests(QStringLiteral("get_oncall_group")).value(index++).data;
        EXPECT_EQ(sent.value(QStringLiteral("group_kivo_id")), c.kivoId);
        EXPECT_EQ(sent.value(QStringLiteral("reason")), c.sentReason);
        EXPECT_EQ(sent.value(QStringLiteral("last_updated_epoch")).toLongLong(), c.sentEpoch);
    }
}

TEST_F(OnCallTest, ASingleGroupReplyChangesTheStoredListAsItsCodeSays)
{
    ASSERT_TRUE(OnCallGroupsDao::save(
        {onCallGroup(QStringLiteral("G1"), 40), onCallGroup(QStringLiteral("G2"), 7)}, db()));
    // G1 has epoch 40 on both sides, while G2 is 8 here against 7 in the store, so one request
    // finds nothing new and the other a newer copy.
    serve({onCallGroup(QStringLiteral("G1"), 40), onCallGroup(QStringLiteral("G2"), 8)});
    struct Case
    {
        QString kivoId;
        int jsonError;
        int announced;
        QStringList stored;
    };
    const Case cases[] = {
        {QStringLiteral("G1"), 110, 0, {QStringLiteral("G1"), QStringLiteral("G2")}}, // unchanged
        {QStringLiteral("G2"), 0, 1, {QStringLiteral("G1"), QStringLiteral("G2")}},   // newer
        {QStringLiteral("G3"), 103, 0, {QStringLiteral("G1"), QStringLiteral("G2")}}, // unknown, not stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kivoId.toStdString());
        // A fresh log per case starts its count at zero, so the announcement for G2 does not carry
        // over into the G3 case.
        SignalLog changed(client.get(), &WebClient::onCallGroupsChanged);
        const WebOutcome outcome = getGroup(c.kivoId);
        EXPECT_EQ(outcome.error.jsonError, c.jsonError);
        EXPECT_EQ(changed.count(), c.announced);
        EXPECT_EQ(storedIds(), c.stored);
    }
    // The list of ids is the same before and after G2's update, so the epoch going from 7 to 8 is
    // what shows that the newer copy was stored.
    EXPECT_EQ(OnCallGroupsDao::lastUpdated(QStringLiteral("G2"), db()), 8u);

    // Gone from the service: gone here, told once.
    serve({onCallGroup(QStringLiteral("G2"), 8)});
    SignalLog changed(client.get(), &WebClient::onCallGroupsChanged);
    // The code is 103 as it was for G3, but G1 is in the store, so this time the reply removes a
    // group and is announced.
    EXPECT_EQ(getGroup(QStringLiteral("G1")).error.jsonError, 103);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(storedIds(), QStringList{QStringLiteral("G2")});
}

TEST_F(OnCallTest, UpdatesMergeOnlyWhatChanged)
{
    ASSERT_TRUE(OnCallGroupsDao::save(
        {onCallGroup(QStringLiteral("G1"), 40), onCallGroup(QStringLiteral("G2"), 7)}, db()));
    serve({onCallGroup(QStringLiteral("G1"), 40), onCallGroup(QStringLiteral("G2"), 7)});
    SignalLog changed(client.get(), &WebClient::onCallGroupsChanged);
    updateAndSettle();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(capturedLines().filter(QStringLiteral("Got OnCall updates but no changes detected")).size(), 1);
    // The request describes the store: one entry per stored group with its id and epoch, which
    // gives the service what it needs to tell changed groups from unchanged ones.
    const QVariantList sent =
        service.requests(QStringLiteral("get_oncall_updates")).value(0).data.value("oncall_groups").toList();
    EXPECT_EQ(sent, (QVariantList{QVariantMap{{"kivo_id", "G1"}, {"last_updated_epoch", 40}},
                                  QVariantMap{{"kivo_id", "G2"}, {"last_updated_epoch", 7}}}));

    // G1 gone ("unknown"), G3 new ("added").
    serve({onCallGroup(QStringLiteral("G2"), 7), onCallGroup(QStringLiteral("G3"), 1)});
    updateAndSettle();
    // The log has been counting since before the first update, which added nothing. One signal
    // therefore covers both the removal of G1 and the arrival of G3.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(storedIds(), (QStringList{QStringLiteral("G2"), QStringLiteral("G3")}));
}

TEST_F(OnCallTest, TheFullListKeepsTheStoredKeysOfKnownGroups)
{
    KivoGroup known;
    known.kivoId = QStringLiteral("G1");
    known.name = QStringLiteral("Known");
    known.privateKey = QStringLiteral("stored private key");
    known.publicKey = QStringLiteral("stored public key");
    // Marked deleted so that the test can see the full list bring the row back into use, besides
    // keeping its keys.
    known.deleted = true;
    ASSERT_TRUE(KivoGroupDao::insert(known, db()));
    serve({onCallGroup(QStringLiteral("G1"), 3), onCallGroup(QStringLiteral("G2"), 4)});

    SignalLog changed(client.get(), &WebClient::onCallGroupsChanged);
    WebOutcome outcome;
    client->getAllOnCallGroups(recordInto(outcome), nullptr);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString().toStdString();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(storedIds(), (QStringList{QStringLiteral("G1"), QStringLiteral("G2")}));
    const KivoGroup g1 = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db());
    // The served map carries no keys, so a merge that simply overwrote the row from the reply
    // would lose the stored ones.
    EXPECT_EQ(g1.privateKey, known.privateKey);
    EXPECT_EQ(g1.publicKey, known.publicKey);
    EXPECT_FALSE(g1.deleted);
    EXPECT_EQ(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G2"), db()).kivoId,
              QStringLiteral("G2"));
    // The caller's answer does not by itself show that the job has ended, so the test waits for
    // the counts to reach zero before the fixture is taken down.
    ASSERT_TRUE(
        waitFor([&] { return client->outstandingRequestCount() == 0 && client->runningOnCallJobs() == 0; }));
}

TEST_F(OnCallTest, AFailedReplyIsReleasedAndTheCallerHearsTheError)
{
    // Two kinds of failure on two paths: an HTTP error for a request with a callback, and an
    // unreadable body for the updates, which take no callback and so can report only through the
    // log.
    service.addFault(QStringLiteral("get_all_oncall_groups"), Fault::httpStatus(503));
    service.addFault(QStringLiteral("get_oncall_updates"), Fault::invalidJson());
    WebOutcome outcome;
    client->getAllOnCallGroups(recordInto(outcome), nullptr);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.error.status, 503);
    // This also waits for the outstanding count to reach zero, so a reply left over from the
    // failed full list would make it fail.
    updateAndSettle();
    EXPECT_EQ(
        capturedLines().filter(QStringLiteral("Cannot get on call group updates from the server")).size(), 1);
    EXPECT_EQ(client->outstandingRequestCount(), 0);
}

// The client goes (as at logout) while replies and requests are being worked
// on the pool: it waits for them, nothing of it is used afterwards, and every
// caller is answered once.
TEST_F(OnCallTest, AClientDestroyedWhileItsJobsRunEndsCleanly)
{
    QList<QVariantMap> groups;
    for (int i = 0; i < 40; ++i)
        groups << onCallGroup(QStringLiteral("G%1").arg(i), i + 1);
    serve(groups);
    // Sized up front because the callbacks write into these elements later, and a growing vector
    // would move them. Each of the 5 rounds makes 1 list request and 7 group requests, 40 in
    // total; the updates take no callback and are not counted.
    std::vector<WebOutcome> outcomes(5 * 8);
    size_t next = 0;
    for (int round = 0; round < 5; ++round) {
        client->getAllOnCallGroups(recordInto(outcomes[next++]), nullptr);
        for (int i = 0; i < 7; ++i)
            client->getOnCallGroup(QStringLiteral("G%1").arg(i), 0, recordInto(outcomes[next++]), nullptr);
        client->getOnCallUpdates();
        // Let some replies arrive and their jobs start, then end the client among them.
        waitFor([&] { return service.requestCount(QStringLiteral("get_all_oncall_groups")) > round; });
        client->logout();
        QCoreApplication::processEvents();
        // Destroys the old client before the next one is built. Assignment alone would construct
        // the new client while the old one still existed.
        client.reset();
        client = std::make_unique<WebClient>();
        client->setWebServerAddress(service.url());
        client->setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
        client->setKivoId(QStringLiteral("u100"));
        client->setDatabase(db());
    }
    ASSERT_TRUE(waitFor([&] {
        for (const WebOutcome& outcome : outcomes)
            if (outcome.calls == 0)
                return false;
        return true;
    }));
    // Draining after the last answer gives a second, unwanted answer the chance to arrive, so the
    // check for exactly one call can catch it.
    ASSERT_TRUE(drainGuiThreadJobs());
    for (const WebOutcome& outcome : outcomes)
        EXPECT_EQ(outcome.calls, 1);
}

// The full list and the rows of its groups land together or not at all, and
// the caller hears when they did not.
TEST_F(OnCallTest, AFullListThatCannotBeStoredLeavesListRowsAndCacheAsTheyWere)
{
    serve({onCallGroup(QStringLiteral("G1"), 3), onCallGroup(QStringLiteral("G2"), 4)});
    // The trigger refuses G2 but lets G1 through, so a store that wrote group by group without
    // undoing would leave a G1 row behind.
    sql(QStringLiteral("CREATE TRIGGER refuse_group BEFORE INSERT ON kivo_group WHEN NEW.kivo_id = 'G2' "
                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    SignalLog changed(client.get(), &WebClient::onCallGroupsChanged);
    WebOutcome outcome;
    client->getAllOnCallGroups(recordInto(outcome), nullptr);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(drainGuiThreadJobs());
    EXPECT_EQ(outcome.error.status, KivoWebError::LocalStoreFailedStatus) << outcome.error.toString().toStdString();
    EXPECT_EQ(changed.count(), 0);
    // A lookup that finds no row gives a group with an empty id.
    EXPECT_TRUE(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db()).kivoId.isEmpty());
    EXPECT_FALSE(OnCallGroupsDao::exists(db()));
    EXPECT_TRUE(OnCallGroupCache::isEmpty());
}

// A single group, a group the server says is gone, and the updates: when
// the store cannot take what the reply says, the caller hears the failure
// (the updates, which have no caller, log it) and nothing is announced.
TEST_F(OnCallTest, ARefusedStoreOfASingleGroupOrOfUpdatesIsAFailure)
{
    ASSERT_TRUE(OnCallGroupsDao::save(
        {onCallGroup(QStringLiteral("G1"), 40), onCallGroup(QStringLiteral("G2"), 7)}, db()));
    // One state serves the three cases: G2 is newer at 8 against 7, G1 is gone, and the updates
    // would have to apply both.
    serve({onCallGroup(QStringLiteral("G2"), 8)});
    // Created after the initial save, which they would otherwise refuse. arg() replaces both
    // places of %1, so INSERT gives refuse_INSERT BEFORE INSERT, and the three together cover
    // whichever kind of write the store uses.
    for (const char* when : {"INSERT", "UPDATE", "DELETE"})
        sql(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON key_value BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                .arg(QLatin1String(when)));
    const struct
    {
        const char* name;
        QString kivoId; // empty: the updates
    } cases[] = {
        {"a newer group", QStringLiteral("G2")},
        {"a group gone from the service", QStringLiteral("G1")},
        {"the updates", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalLog changed(client.get(), &WebClient::onCallGroupsChanged);
        // Cleared per case so that the message looked for can only come from this one.
        LogCapture::instance().clear();
        if (c.kivoId.isEmpty()) {
            updateAndSettle();
            EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Cannot store the on-call group updates")));
        } else {
            const WebOutcome outcome = getGroup(c.kivoId);
            ASSERT_TRUE(drainGuiThreadJobs());
            EXPECT_EQ(outcome.error.status, KivoWebError::LocalStoreFailedStatus)
                << outcome.error.toString().toStdString();
        }
        EXPECT_EQ(changed.count(), 0);
        // The refused write must leave the list as it was, which also gives the next case the same
        // starting point.
        EXPECT_EQ(storedIds(), (QStringList{QStringLiteral("G1"), QStringLiteral("G2")}));
        EXPECT_EQ(OnCallGroupsDao::lastUpdated(QStringLiteral("G2"), db()), 7u);
    }
}

// Alice's merge is held in its write (another connection holds the write
// lock) while she logs out and Bob signs in on the same workstation. When it
// ends it stores into Alice's file, but her groups never reach the cache Bob
// reads, nor through it his database.
TEST_F(OnCallTest, AJobHeldAcrossLogoutAndTheNextLoginKeepsItsGroupsOutOfTheNextSession)
{
    // Bob's database: a copy of the file at the current schema, before Alice's groups came.
    const QString bobPath = home.filePath(QStringLiteral("bob.db"));
    // Committed changes may still be in the write-ahead log and not yet in the main file, so both
    // are copied. The log file need not exist, hence the check.
    for (const char* suffix : {"", "-wal"}) {
        const QString from = database->databasePath() + QLatin1String(suffix);
        if (QFile::exists(from)) {
            ASSERT_TRUE(QFile::copy(from, bobPath + QLatin1String(suffix)));
        }
    }
    QSqlDatabase bob;
    QString error;
    ASSERT_TRUE(DatabaseHelper::openDatabase(&bob, bobPath, QString::fromStdString(hexKey),
                                             QStringLiteral("BobsDatabase"), false, false, &error))
        << error.toStdString();
    // Reads the setting's row straight from the given connection, so the answer shows what is in
    // that file and not what the group cache holds.
    const auto storedList = [](QSqlDatabase db) { return KeyValueDao::select(OnCallGroupsDao::settingsKey(), db); };

    serve({onCallGroup(QStringLiteral("A1"), 1)});
    WebOutcome all;
    client->getAllOnCallGroups(recordInto(all), nullptr);
    ASSERT_TRUE(waitFor([&] { return all.calls > 0 && client->runningOnCallJobs() == 0; }));
    ASSERT_EQ(storedIds(), QStringList{QStringLiteral("A1")});

    const DebugSqlQuery::RetryTimings saved = DebugSqlQuery::retryTimings();
    // The timings are set through a static call and so reach beyond this test; the saved values
    // are put back once the held job has ended.
    DebugSqlQuery::setRetryTimings({20, 100, 60000});
    // Each try of the held write would otherwise wait SQLite's 5 s for the
    // lock, and the warning waited for comes on the second try.
    database->setCloneBusyTimeoutMs(100);
    Database::OwnedConnection blocker = database->clone2(QStringLiteral("Blocker"), QString());
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // The lock belongs to a connection, so the blocker needs one of its own.
    ASSERT_TRUE(QSqlQuery(*blocker).exec(QStringLiteral("BEGIN IMMEDIATE")));
    // A1 is newer and A2 is new, so the merge has something to write and must run into the lock.
    serve({onCallGroup(QStringLiteral("A1"), 2), onCallGroup(QStringLiteral("A2"), 1)});
    LogCapture::instance().clear();
    int changes = 0;
    QObject::connect(client.get(), &WebClient::onCallGroupsChanged, [&] { ++changes; });
    client->getOnCallUpdates();
    // The message shows that the merge has reached its write. Logging out earlier could end the
    // job before it held any groups to store.
    ASSERT_TRUE(waitFor([&] {
        return LogCapture::instance().contains(QStringLiteral("Table is locked or db busy"));
    })) << "the merge waits in its write";

    bool loggedOut = false;
    QObject::connect(client.get(), &WebClient::loggedOut, [&] { loggedOut = true; });
    client->logout();
    ASSERT_TRUE(waitFor([&] { return loggedOut; }));
    // Checked while the job is still held, so the cache is known to be empty before the late merge
    // ends.
    EXPECT_TRUE(OnCallGroupCache::isEmpty());
    bool loginAnswered = false;
    QObject::connect(client.get(), &WebClient::loginSucceededInit, [&] { loginAnswered = true; });
    // Either answer will do: the test needs the login to have been handled before the lock is
    // released, not to succeed.
    QObject::connect(client.get(), &WebClient::loginFailed2, [&] { loginAnswered = true; });
    client->login(QStringLiteral("bob@example.test"), QStringLiteral("Bob-pw-2"), 88);
    ASSERT_TRUE(waitFor([&] { return loginAnswered; }));

    // Releases the lock without having changed anything, so the next try of Alice's merge can go
    // through.
    ASSERT_TRUE(QSqlQuery(*blocker).exec(QStringLiteral("ROLLBACK")));
    ASSERT_TRUE(waitFor([&] { return client->runningOnCallJobs() == 0; }));
    ASSERT_TRUE(drainGuiThreadJobs());
    DebugSqlQuery::setRetryTimings(saved);

    EXPECT_TRUE(storedList(db()).contains(QStringLiteral("A2"))) << "Alice's own file took her update";
    // Read through the DAO on purpose, since groups left in the cache by Alice's job could show up
    // here even with Bob's file untouched.
    EXPECT_TRUE(OnCallGroupsDao::selectAll(bob).isEmpty()) << "Bob sees none of Alice's groups";
    EXPECT_EQ(changes, 0) << "nobody is told of the ended session's groups";

    // Bob's next merge starts from his own (empty) list.
    ASSERT_TRUE(OnCallGroupsDao::bulkUpdate(
        {[] {
            QVariantMap added = onCallGroup(QStringLiteral("B1"), 1);
            added.insert(QStringLiteral("status"), QStringLiteral("added"));
            return added;
        }()},
        bob));
    EXPECT_TRUE(storedList(bob).contains(QStringLiteral("B1")));
    EXPECT_FALSE(storedList(bob).contains(QStringLiteral("A1")));
    EXPECT_FALSE(storedList(bob).contains(QStringLiteral("A2")));
    blocker.reset();
    // Qt expects no QSqlDatabase copy to refer to a connection when it is removed, so the handle
    // is emptied first.
    bob = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("BobsDatabase"));
}

} // namespace
} // namespace kivo::test
