#include "QuietBenchmarkMain.h"

#include "ChatEngineSession.h"
#include "EngineTestAccess.h"
#include "models/DeliveryStatus.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

// One sent chat message through every status its sender stores, as the engine
// meets them: the row made and handed to the SIP layer, the own devices'
// copy answered, the recipient's copy answered and stored by the service, the
// service's "Delivered" and its "Read" notices. The SIP layer is not started:
// the recipient copy is taken as handed over, and each answer is fed to the
// engine as its status callback would.
namespace {

using core::connect::RiruDodevarTestAccess;

ChatEngineSession& fixture()
{
    return BenchmarkFixture<ChatEngineSession>::instance();
}

void sendChatMessages(benchmark::State& state)
{
    ChatEngineSession& f = fixture();
    const qint64 readBefore = f.messageRows(QStringLiteral("delivery_status = %1").arg(DeliveryStatus::Read));
    core::connect::SendMessageParams params;
    params.to = QStringLiteral("alice");
    params.text = QStringLiteral("bed 4 is free, patient moved to 7");
    params.subject = QStringLiteral("Rounds");
    for (auto _ : state) {
        const std::shared_ptr<core::connect::ChatMessage> message = f.engine->sendMessage(params);
        if (!message) {
            state.SkipWithError("the message was not sent");
            return;
        }
        RiruDodevarTestAccess::answerSentCopy(*f.engine, message, DeliveryStatus::Delivered);
        RiruDodevarTestAccess::handOver(*f.engine, message);
        RiruDodevarTestAccess::answerSentCopy(*f.engine, message, DeliveryStatus::WaitingForRecipient);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString uuid = message->metadata.uuid;
        emit f.sip->pendingMessageStatusChanged(uuid, DeliveryStatus::Delivered, QStringLiteral("alice"), 1, 1,
                                                now);
        emit f.sip->messageOpened(uuid, QStringLiteral("alice"), 1, 1, now);
    }
    // A figure without the statuses it claims to time is no figure.
    const qint64 read = f.messageRows(QStringLiteral("delivery_status = %1").arg(DeliveryStatus::Read));
    if (read - readBefore < qint64(state.iterations()))
        state.SkipWithError("a sent message did not reach \"Read\"");
}

void BM_SendChatMessage(benchmark::State& state)
{
    if (!fixture().ok) {
        state.SkipWithError("no database");
        return;
    }
    sendChatMessages(state);
}
BENCHMARK(BM_SendChatMessage)->Unit(benchmark::kMicrosecond);

// The same where Alice is in a group kept by an archive server: each message
// is also owed to it, and names it to the recipient.
void BM_SendChatMessageWithArchive(benchmark::State& state)
{
    ChatEngineSession& f = fixture();
    const QStringList rows = {
        QStringLiteral(
            "INSERT OR REPLACE INTO kivo_user (kivo_id, email, first_name, last_name, status) VALUES "
            "('alice', 'alice@example.test', 'Alice', 'Tester', 'active'), "
            "('kivostor', 'kivostor@example.test', 'Archive', 'Server', 'active')"),
        QStringLiteral("INSERT OR REPLACE INTO sip_contact (contact_kivo_id, type) VALUES ('kivostor', 1)"),
        QStringLiteral(
            "INSERT OR REPLACE INTO kivo_group (kivo_id, name, parent_kivo_id) VALUES ('g1', 'Ward', NULL)"),
        QStringLiteral(
            "INSERT OR REPLACE INTO user_group (user_kivo_id, group_kivo_id) VALUES ('alice', 'g1')"),
        QStringLiteral(
            "INSERT OR REPLACE INTO group_kivostor (group_kivo_id, kivo_id) VALUES ('g1', 'kivostor')"),
    };
    bool ready = f.ok;
    for (const QString& row : rows)
        ready = ready && f.exec(row);
    core::connect::ChatMessage toAlice;
    toAlice.toUserId = QStringLiteral("alice");
    if (!ready || f.archive->kivoStorsForMessage(toAlice) != QStringList{QStringLiteral("kivostor")}) {
        state.SkipWithError("no archive server for alice");
        return;
    }
    sendChatMessages(state);
    f.exec(QStringLiteral("DELETE FROM group_kivostor"));
}
BENCHMARK(BM_SendChatMessageWithArchive)->Unit(benchmark::kMicrosecond);

// A burst of sends all in flight at once, then their statuses as the service
// returns them (the recipient's copy answered, "Delivered", "Read"), each
// answer found by the request it came back on. The time of the statuses of
// the first and of the last tenth of the burst, per message: a burst of
// thousands costs the same per status at its end as at its start.
void BM_StatusesOfABurstInFlight(benchmark::State& state)
{
    ChatEngineSession& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no database");
        return;
    }
    const int burst = static_cast<int>(state.range(0));
    core::connect::SendMessageParams params;
    params.to = QStringLiteral("alice");
    params.text = QStringLiteral("bed 4 is free, patient moved to 7");
    params.subject = QStringLiteral("Rounds");
    double firstTenth = 0;
    double lastTenth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<core::connect::ChatMessage>> sent;
        sent.reserve(static_cast<size_t>(burst));
        for (int i = 0; i < burst; ++i) {
            sent.push_back(f.engine->sendMessage(params));
            if (!sent.back()) {
                state.SkipWithError("the message was not sent");
                return;
            }
            RiruDodevarTestAccess::answerSentCopy(*f.engine, sent.back(), DeliveryStatus::Delivered);
            RiruDodevarTestAccess::handOver(*f.engine, sent.back());
        }
        state.ResumeTiming();
        const int tenth = std::max(1, burst / 10);
        for (int i = 0; i < burst; ++i) {
            const auto started = std::chrono::steady_clock::now();
            const std::shared_ptr<core::connect::ChatMessage>& message = sent[static_cast<size_t>(i)];
            RiruDodevarTestAccess::answerSentRequest(*f.engine, message, DeliveryStatus::WaitingForRecipient);
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            emit f.sip->pendingMessageStatusChanged(message->metadata.uuid, DeliveryStatus::Delivered,
                                                    QStringLiteral("alice"), 1, 1, now);
            emit f.sip->messageOpened(message->metadata.uuid, QStringLiteral("alice"), 1, 1, now);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
            if (i < tenth)
                firstTenth += us / tenth;
            else if (i >= burst - tenth)
                lastTenth += us / tenth;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["first_tenth_us"] = firstTenth / runs;
    state.counters["last_tenth_us"] = lastTenth / runs;
    state.counters["last_over_first"] = firstTenth > 0 ? lastTenth / firstTenth : 0;
}
BENCHMARK(BM_StatusesOfABurstInFlight)->Arg(500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv, [] { BenchmarkFixture<ChatEngineSession>::release(); });
}
