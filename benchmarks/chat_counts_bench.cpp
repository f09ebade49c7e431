#include "QuietBenchmarkMain.h"
#include "core/connect/RiruDodevar.h"
#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>
#include <random>

// The chat engine's bookkeeping on an encrypted file: the recount of the
// unread and urgent counts that every read mark runs on the GUI thread, and
// the daily retention clean-up, which runs there too. The store holds
// `messages` messages in 2,000 conversations (a tenth of them care channels),
// last sent evenly over the past year; half are unread, 1 % urgent, a tenth
// not yet pushed to the archive servers.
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
                       "ack_sent_at, is_rev_dirty, has_attachment) "
                       "VALUES (?, ?, ?, 'text', ?, ?, ?, ?, 0, 0, 0, ?, 0, ?, 0)"));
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
        message.addBindValue(percent(random) < 50 ? 0 : sent);
        message.addBindValue(percent(random) < 1 ? 3 : 0);
        message.addBindValue(percent(random) < 10 ? 1 : 0);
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
    std::unique_ptr<RiruDodevar> engine;

    bool open(int messages)
    {
        engine.reset();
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
        engine = std::make_unique<RiruDodevar>(nullptr, nullptr, nullptr);
        engine->setDatabase(database->database());
        engine->setRetentionClock([] { return QDateTime::fromSecsSinceEpoch(now); });
        engine->setMessageRetentionPeriod(30 * day);
        return true;
    }

    void close()
    {
        engine.reset();
        database.reset();
        KxDatabase::deleteDefaultInstance();
    }
};

// The recount of the four counts from the database.
void BM_RecountUnreadAndUrgent(benchmark::State& state)
{
    Store store;
    if (!store.open(static_cast<int>(state.range(0)))) {
        state.SkipWithError("cannot build the fixture database");
        return;
    }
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
        if (!store.open(static_cast<int>(state.range(0)))) {
            state.SkipWithError("cannot build the fixture database");
            return;
        }
        state.ResumeTiming();
        store.engine->deleteOldMessages();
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

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
