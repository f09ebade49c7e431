#include "QuietBenchmarkMain.h"

#include "ChatEngineSession.h"
#include "dao/EncryptedSipMessageDao.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

// A group message that no key here opens, arriving while the messages
// parked for their keys are at their bound (the default 8 MiB of 30 KB
// bodies: about 270 rows): the time it holds the GUI thread, from the SIP
// layer's hand-over to its parked row and the bound kept, and the parked
// rows it reads with their bodies.
namespace {

ChatEngineSession& fixture()
{
    return BenchmarkFixture<ChatEngineSession>::instance();
}

const QString kGroup = QStringLiteral("g9");

QString body()
{
    return QString(30 * 1024, QLatin1Char('A'));
}

void arrive(ChatEngineSession& f, int number)
{
    const QVariantMap headers{{QStringLiteral("Call-ID"), QStringLiteral("parked-%1").arg(number)},
                              {QStringLiteral("X-groupmessage"), QStringLiteral("yes")}};
    f.sip->onMessageReceived(kGroup, QStringLiteral("alice"), body(), KivoSip::mimeTypeEncrypted(), headers,
                             false);
}

void BM_UndecryptableArrivalAtTheParkedBound(benchmark::State& state)
{
    ChatEngineSession& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no database");
        return;
    }
    const QSqlDatabase db = f.database->database();
    // The store past its bound, as many arrivals leave it.
    static int number = 0;
    if (number == 0) {
        for (; number < 300; ++number) {
            EncryptedSipMessage row;
            row.from = QStringLiteral("alice");
            row.to = kGroup;
            row.body = body();
            row.mime = KivoSip::mimeTypeEncrypted();
            row.timestamp = QDateTime::currentDateTime();
            row.extraHeaders = {{QStringLiteral("Call-ID"), QStringLiteral("parked-%1").arg(number)}};
            if (!EncryptedSipMessageDao::insert(row, db)) {
                state.SkipWithError("a parked row was not written");
                return;
            }
        }
        // The first arrival keeps the bound (and reads what it counts).
        arrive(f, number++);
    }
    const quint64 readBefore = EncryptedSipMessageDao::rowsReadWhole();
    for (auto _ : state)
        arrive(f, number++);
    state.counters["rows_read_whole"] = benchmark::Counter(
        double(EncryptedSipMessageDao::rowsReadWhole() - readBefore), benchmark::Counter::kAvgIterations);
    int parked = 0;
    for (const EncryptedSipMessageDao::Summary& row : EncryptedSipMessageDao::summaries(db))
        parked += row.row.to == kGroup ? 1 : 0;
    state.counters["parked_rows"] = parked;
    if (parked < 200 || parked > 300)
        state.SkipWithError("the store is not at its bound");
}
BENCHMARK(BM_UndecryptableArrivalAtTheParkedBound)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv, [] { BenchmarkFixture<ChatEngineSession>::release(); });
}
