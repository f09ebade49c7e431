// A 1 MB web reply in the detail pane's "JSON Tree" tab: the text read and
// the tree built (what selecting a log entry costs with the tab shown), the
// reading alone for comparison, and a value search over the built tree
// (what each typed letter of the find bar costs). Beside them, the schema
// check every received chat message's decrypted body passes.

#include "QuietBenchmarkMain.h"

#include "debug/json/JsonModel.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <benchmark/benchmark.h>

namespace {

// A contact list reply of about `bytes`: users with names, numbers, booleans and nulls.
QString reply(int bytes)
{
    QString users;
    int id = 0;
    while (users.size() < bytes) {
        if (!users.isEmpty())
            users += QLatin1Char(',');
        users += QStringLiteral(R"({"kivo_id":"u%1","first_name":"Given%1","last_name":"Family%1",)"
                                R"("title":"RN","department":"Cardiology","presence":"available",)"
                                R"("updated":%2,"on_call":%3,"avatar_url":null,"roles":[1,2,3]})")
                     .arg(id)
                     .arg(1765705267123LL + id)
                     .arg(id % 2 ? QStringLiteral("true") : QStringLiteral("false"));
        ++id;
    }
    return QStringLiteral(R"({"Message":{"Type":"response","Command":"get_contacts","Data":{"users":[)") + users +
           QStringLiteral("]}}}");
}

const QString& megabyteReply()
{
    static const QString text = reply(1 << 20);
    return text;
}

void BM_JsonTreeParse(benchmark::State& state)
{
    const QString& text = megabyteReply();
    JsonModel model;
    for (auto _ : state)
        model.parse(text);
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_JsonTreeParse)->Unit(benchmark::kMillisecond);

void BM_JsonReadOnly(benchmark::State& state)
{
    const QString& text = megabyteReply();
    for (auto _ : state) {
        bool ok = false;
        benchmark::DoNotOptimize(Json::parse(text, ok));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_JsonReadOnly)->Unit(benchmark::kMillisecond);

void BM_JsonTreeValueSearch(benchmark::State& state)
{
    JsonModel model;
    model.parse(megabyteReply());
    int found = 0;
    for (auto _ : state) {
        // Alternating texts, so that every search changes the marks.
        found = model.findValue(state.iterations() % 2 ? QStringLiteral("Given1") : QStringLiteral("tr"));
    }
    state.counters["marked"] = found;
}
BENCHMARK(BM_JsonTreeValueSearch)->Unit(benchmark::kMillisecond);

void BM_ValidateReceivedChatBody(benchmark::State& state)
{
    QVariantMap data;
    data.insert(QStringLiteral("text"), QStringLiteral("bed 4 is free, patient moved to 7"));
    const QString body = JsonUtil::formatMessage(QStringLiteral("u2u"), QStringLiteral("extended-im"),
                                                 QStringLiteral("text"), QVariant(data));
    QString reason;
    for (auto _ : state) {
        if (!JsonSchemaValidator::validatePrivateBody(body, JsonSchemaValidator::MessageSchema, &reason)) {
            state.SkipWithError("the body broke its schema");
            return;
        }
    }
}
BENCHMARK(BM_ValidateReceivedChatBody)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
