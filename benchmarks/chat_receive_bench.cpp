#include "QuietBenchmarkMain.h"

#include "ChatEngineSession.h"
#include "models/Metadata.h"

#include <benchmark/benchmark.h>

// One received chat message from a known user, from the SIP layer's signal to
// the committed message row with its history, into the same conversation each
// time (found by its uuid); and the same with one attachment row.
namespace {

ChatEngineSession& fixture()
{
    return BenchmarkFixture<ChatEngineSession>::instance();
}

void receive(benchmark::State& state, bool withAttachment)
{
    ChatEngineSession& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no database");
        return;
    }
    const qint64 rowsBefore = f.messageRows();
    const QString conversationUuid = core::Metadata::generateUuid();
    for (auto _ : state) {
        const QString uuid = core::Metadata::generateUuid();
        QVariantMap data{{QStringLiteral("messageId"), uuid},
                         {QStringLiteral("conversationUuid"), conversationUuid},
                         {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")},
                         {QStringLiteral("text"), QStringLiteral("bed 4 is free, patient moved to 7")}};
        if (withAttachment)
            data.insert(QStringLiteral("attachments"),
                        QVariantList{QVariantMap{{QStringLiteral("mime"), QStringLiteral("image/png")},
                                                 {QStringLiteral("url"), QStringLiteral("f-1")},
                                                 {QStringLiteral("fileName"), QStringLiteral("x.png")}}});
        const QVariantMap message{{QStringLiteral("Command"), QStringLiteral("extended-im")},
                                  {QStringLiteral("Subject"), QStringLiteral("text")},
                                  {QStringLiteral("Data"), data}};
        emit f.sip->messageReceived(QStringLiteral("bob"), QStringLiteral("alice"), message,
                                    {{QStringLiteral("Call-ID"), uuid}});
    }
    // A figure without the rows it claims to time is no figure.
    if (f.messageRows() - rowsBefore < qint64(state.iterations()))
        state.SkipWithError("a received message wrote no message row");
}

void BM_ReceiveChatMessage(benchmark::State& state)
{
    receive(state, false);
}
BENCHMARK(BM_ReceiveChatMessage)->Unit(benchmark::kMicrosecond);

void BM_ReceiveChatMessageWithAttachment(benchmark::State& state)
{
    receive(state, true);
}
BENCHMARK(BM_ReceiveChatMessageWithAttachment)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv, [] { BenchmarkFixture<ChatEngineSession>::release(); });
}
