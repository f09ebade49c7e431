// A JSON reply as large as a JSON call's bound lets through, through what the
// web client's thread does with it before a handler sees it: the bytes made
// text, the envelope's schema check and the parse. The longest the GUI thread
// can be held by one reply, now that a larger one is cut on the wire.

#include "QuietBenchmarkMain.h"

#include "service/ReplyGuard.h"
#include "json/JsonSchemaValidator.h"
#include "json/qt-json/Json.h"

#include <benchmark/benchmark.h>

namespace {

// A contact page of `bytes`, in the service's envelope.
QByteArray reply(qint64 bytes)
{
    QByteArray users;
    int id = 0;
    const QByteArray tail = "]}}}";
    const QByteArray head = R"({"Message":{"Type":"response","Command":"get_paged_contacts","Data":{"users":[)";
    while (head.size() + users.size() + tail.size() + 300 < bytes) {
        if (!users.isEmpty())
            users += ',';
        users += QStringLiteral(R"({"kivo_id":"u%1","first_name":"Given%1","last_name":"Family%1",)"
                                R"("title":"RN","department":"Cardiology","presence":"available",)"
                                R"("updated":%2,"on_call":%3,"avatar_url":null,"roles":[1,2,3]})")
                     .arg(id)
                     .arg(1765705267123LL + id)
                     .arg(id % 2 ? QStringLiteral("true") : QStringLiteral("false"))
                     .toUtf8();
        ++id;
    }
    return head + users + tail;
}

void BM_JsonReplyAtItsBound(benchmark::State& state)
{
    const QByteArray bytes = reply(ReplyLimits::forKind(ReplyLimits::Json).maxBodyBytes);
    for (auto _ : state) {
        const QString body = QString::fromUtf8(bytes);
        benchmark::DoNotOptimize(JsonSchemaValidator::validate(body, JsonSchemaValidator::ServiceMessageSchema));
        bool ok = false;
        benchmark::DoNotOptimize(Json::parse(body, ok));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_JsonReplyAtItsBound)->Unit(benchmark::kMillisecond);

// The parts of it, each alone.
void BM_JsonReplyText(benchmark::State& state)
{
    const QByteArray bytes = reply(ReplyLimits::forKind(ReplyLimits::Json).maxBodyBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(QString::fromUtf8(bytes));
}
BENCHMARK(BM_JsonReplyText)->Unit(benchmark::kMillisecond);

void BM_JsonReplySchemaCheck(benchmark::State& state)
{
    const QString body = QString::fromUtf8(reply(ReplyLimits::forKind(ReplyLimits::Json).maxBodyBytes));
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonSchemaValidator::validate(body, JsonSchemaValidator::ServiceMessageSchema));
}
BENCHMARK(BM_JsonReplySchemaCheck)->Unit(benchmark::kMillisecond);

void BM_JsonReplyParse(benchmark::State& state)
{
    const QString body = QString::fromUtf8(reply(ReplyLimits::forKind(ReplyLimits::Json).maxBodyBytes));
    for (auto _ : state) {
        bool ok = false;
        benchmark::DoNotOptimize(Json::parse(body, ok));
    }
}
BENCHMARK(BM_JsonReplyParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
