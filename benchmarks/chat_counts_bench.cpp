#include "QuietBenchmarkMain.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "db/DatabaseThread.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/Metadata.h"
#include "sip/KivoSip.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>
#include <random>

// The chat engine's bookkeeping on an encrypted file: the recount of the
// unread and urgent counts (on the database thread at sign-in and after bulk
// changes), what an arrival and a read mark cost the GUI thread now that they
// move the counts themselves, and the daily retention clean-up, on its own and
// as the GUI thread sees it (posted to the database thread). The store holds
// `messages` messages in 2,000 conversations (a tenth of them care channels),
// last sent evenly over the past year; half are unread, 1 % urgent, a tenth
// not yet pushed to the archive servers; nothing is owed (every message
// delivered, every opened status sent).
namespace {

using core::connect::RiruDodevar;

constexpr int conversationCount = 2000;
constexpr qint64 now = 1780000000;
constexpr int day = 86400;
const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");
const QString me = QStringLiteral("12");

bool exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    qWarning("benchmark fixture: %s", qPrintable(query.lastError().text()));
    return false;
}

bool fill(QSqlDatabase db, int messages)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<int> anyConversation(1, conversationCount);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> anyAge(0, 365 * day);

    if (!db.transaction())
        return false;
    QSqlQuery conversation(db);
    conversation.prepare(
        QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, status, "
                       "contact_kivo_id, conversation_uuid, is_broadcast) VALUES (?, 'Rounds', 0, 0, 0, ?, "
                       "?, 0)"));
    QSqlQuery encounter(db);
    encounter.prepare(QStringLiteral("INSERT INTO fhir_encounter (uuid, patient) VALUES (?, 1)"));
    for (int c = 1; c <= conversationCount; ++c) {
        const QString uuid = QStringLiteral("conversation-%1").arg(c);
        conversation.addBindValue(c);
        conversation.addBindValue(QStringLiteral("U%1").arg(c));
        conversation.addBindValue(uuid);
        if (!exec(conversation))
            return false;
        if (c % 10 == 0) {
            encounter.addBindValue(uuid);
            if (!exec(encounter))
                return false;
        }
    }
    QSqlQuery message(db);
    message.prepare(
        QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                       "timestamp, last_sent_at, read_at, deleted, recall_status, type, priority, "
                       "ack_sent_at, is_rev_dirty, has_attachment, delivery_status, self_delivery_status, "
                       "opened_sent) "
                       "VALUES (?, ?, ?, 'text', ?, ?, ?, ?, 0, 0, 0, ?, 0, ?, 0, 200, 200, ?)"));
    QSqlQuery history(db);
    history.prepare(QStringLiteral("INSERT INTO message_status_log (message_id, status) VALUES (?, 2)"));
    for (int m = 1; m <= messages; ++m) {
        const qint64 sent = now - anyAge(random);
        const bool fromMe = percent(random) < 30;
        message.addBindValue(anyConversation(random));
        message.addBindValue(fromMe ? me : QStringLiteral("U2"));
        message.addBindValue(fromMe ? QStringLiteral("U2") : me);
        message.addBindValue(QStringLiteral("message-%1").arg(m));
        message.addBindValue(sent);
        message.addBindValue(sent);
        const bool read = percent(random) >= 50;
        message.addBindValue(read ? sent : 0);
        message.addBindValue(percent(random) < 1 ? 3 : 0);
        message.addBindValue(percent(random) < 10 ? 1 : 0);
        // Sent and delivered, and for a read one its opened status went:
        // nothing is owed, as in a store at rest.
        message.addBindValue(read ? 1 : 0);
        if (!exec(message))
            return false;
        history.addBindValue(message.lastInsertId());
        if (!exec(history))
            return false;
    }
    return db.commit();
}

struct Store
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<RiruDodevar> engine;

    bool open(int messages)
    {
        engine.reset();
        sip.reset();
        database.reset();
        KxDatabase::deleteDefaultInstance();
        const QString file = folder.filePath(QStringLiteral("kivo.db"));
        QFile::remove(file);
        database = std::make_unique<Database>();
        database->setDatabasePath(file);
        database->setEncryptionKeyHexString(hexKey);
        database->setMyKivoId(me);
        KivoUserDao::setMyId(me);
        QString error;
        if (!database->open(&error) || !fill(database->database(), messages))
            return false;
        // The parties of an arriving message are known, as after a login.
        for (const QString& kivoId : {me, QStringLiteral("U2")}) {
            SipContact contact(SipContact::User);
            contact.kivoId = kivoId;
            if (!SipContactDao::insertOrUpdate(contact, database->database()))
                return false;
        }
        // The session's engine: on the main connection, with the database
        // thread beside it.
        sip = std::make_unique<KivoSip>();
        sip->setDatabase(database->database());
        engine = std::make_unique<RiruDodevar>(nullptr, sip.get(), nullptr);
        engine->setDatabase(database->database());
        KivoUser user;
        user.kivoId = me;
        engine->setUser(user);
        engine->setRetentionClock([] { return QDateTime::fromSecsSinceEpoch(now); });
        engine->setMessageRetentionPeriod(30 * day);
        return true;
    }

    // A store of the benchmark's size; false, and the benchmark skipped,
    // when it cannot be built.
    bool openFor(benchmark::State& state)
    {
        if (open(static_cast<int>(state.range(0))))
            return true;
        state.SkipWithError("cannot build the fixture database");
        return false;
    }

    // Waits until the database thread ran everything posted so far.
    void drain()
    {
        database->databaseThread()->postAndWait([](QSqlDatabase) {});
    }

    void close()
    {
        if (database)
            drain();
        QCoreApplication::processEvents();
        engine.reset();
        sip.reset();
        database.reset();
        KxDatabase::deleteDefaultInstance();
    }
};

// One unread message from U2 arriving through the SIP layer's signal, into a
// conversation of the store: on the GUI thread, from the signal to the
// committed rows and the moved counts.
void BM_ArrivalOnTheGuiThread(benchmark::State& state)
{
    Store store;
    if (!store.openFor(state))
        return;
    store.engine->refreshUnreadAndUrgentCounts();
    store.drain();
    QCoreApplication::processEvents();
    const int before = store.engine->unreadCount();
    int arrived = 0;
    for (auto _ : state) {
        const QString uuid = core::Metadata::generateUuid();
        const QVariantMap data{{QStringLiteral("messageId"), uuid},
                               {QStringLiteral("conversationUuid"), QStringLiteral("conversation-7")},
                               {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")},
                               {QStringLiteral("text"), QStringLiteral("bed 4 is free, patient moved to 7")}};
        const QVariantMap message{{QStringLiteral("Command"), QStringLiteral("extended-im")},
                                  {QStringLiteral("Subject"), QStringLiteral("text")},
                                  {QStringLiteral("Data"), data}};
        emit store.sip->messageReceived(me, QStringLiteral("U2"), message,
                                        {{QStringLiteral("Call-ID"), uuid}});
        ++arrived;
    }
    if (store.engine->unreadCount() != before + arrived)
        state.SkipWithError("the arrivals did not all count as unread");
    store.close();
}
BENCHMARK(BM_ArrivalOnTheGuiThread)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The one statement the counts add to an arrival or a read mark: whether the
// message's conversation is a care channel.
void BM_CareChannelCheckOfAnArrival(benchmark::State& state)
{
    Store store;
    if (!store.openFor(state))
        return;
    int conversation = 0;
    for (auto _ : state) {
        conversation = conversation % conversationCount + 1;
        benchmark::DoNotOptimize(core::connect::DBHelperConversation::isCareChannelConversation(
            conversation, store.database->database()));
    }
    store.close();
}
BENCHMARK(BM_CareChannelCheckOfAnArrival)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The chat view's read mark of one unread message: its history row, its read
// time and the counts, on the GUI thread.
void BM_ReadMarkOnTheGuiThread(benchmark::State& state)
{
    Store store;
    if (!store.openFor(state))
        return;
    QList<int> unread;
    {
        QSqlQuery query(store.database->database());
        query.exec(QStringLiteral("SELECT id FROM message WHERE read_at = 0 AND deleted = 0 ORDER BY id"));
        while (query.next())
            unread.append(query.value(0).toInt());
    }
    int next = 0;
    for (auto _ : state) {
        if (next >= unread.size()) {
            state.SkipWithError("ran out of unread messages");
            break;
        }
        const auto message =
            core::connect::DBHelperConversation::getMessage(unread.at(next++), store.database->database());
        store.engine->saveMessageAsRead(*message);
    }
    store.close();
}
BENCHMARK(BM_ReadMarkOnTheGuiThread)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The recount of the four counts from the database.
void BM_RecountUnreadAndUrgent(benchmark::State& state)
{
    Store store;
    if (!store.openFor(state))
        return;
    for (auto _ : state) {
        store.engine->refreshUnreadAndUrgentCountsOnCurrentThread(store.database->database());
        benchmark::DoNotOptimize(store.engine->unreadCount());
    }
    QCoreApplication::processEvents();
    store.close();
}
BENCHMARK(BM_RecountUnreadAndUrgent)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A retention of 30 days over a year of messages: about 92 % of them go or
// are hidden, with their history rows. Each iteration starts from a new file.
void BM_RetentionCleanUp(benchmark::State& state)
{
    Store store;
    for (auto _ : state) {
        state.PauseTiming();
        if (!store.openFor(state))
            return;
        state.ResumeTiming();
        store.engine->deleteOldMessages(store.database->database());
        state.PauseTiming();
        QSqlQuery left(store.database->database());
        if (left.exec(QStringLiteral("SELECT COUNT(*) FROM message WHERE deleted = 0")) && left.next())
            state.counters["visible_left"] = left.value(0).toDouble();
        state.ResumeTiming();
    }
    QCoreApplication::processEvents();
    store.close();
}
BENCHMARK(BM_RetentionCleanUp)->Arg(10000)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same clean-up as the retention timer and the login start it: what the
// GUI thread spends before it goes on (the work runs on the database thread,
// waited for outside the timing).
void BM_RetentionCleanUpOnTheGuiThread(benchmark::State& state)
{
    Store store;
    for (auto _ : state) {
        state.PauseTiming();
        if (!store.openFor(state))
            return;
        state.ResumeTiming();
        store.engine->deleteOldMessages();
        state.PauseTiming();
        store.drain();
        QSqlQuery left(store.database->database());
        if (left.exec(QStringLiteral("SELECT COUNT(*) FROM message WHERE deleted = 0")) && left.next())
            state.counters["visible_left"] = left.value(0).toDouble();
        state.ResumeTiming();
    }
    QCoreApplication::processEvents();
    store.close();
}
BENCHMARK(BM_RetentionCleanUpOnTheGuiThread)->Arg(50000)->Iterations(3)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
