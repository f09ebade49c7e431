#include "LogDatabaseFixture.h"
#include "QuietBenchmarkMain.h"

#include "debug/weblog/CurlCommand.h"
#include "debug/weblog/WebLogDatabaseTableModel.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

// The web log viewer's model over 100,000 web_log rows: made and its first
// rows shown, the window at a row near the start, the middle and the end, the error and
// URL filters counted, a burst of web log notices turned into reloads; and
// the curl command of a large request.
namespace {

using Fixture = kivo::bench::LogDatabaseFixture;
using Model = WebLogDatabaseTableModel;

std::unique_ptr<Model> openModel()
{
    auto model = std::make_unique<Model>();
    model->setDatabase(Fixture::instance().database);
    model->sort(0, Qt::DescendingOrder);
    return model;
}

void BM_FirstRowsShown(benchmark::State& state)
{
    if (!Fixture::ready(state))
        return;
    for (auto _ : state) {
        const auto model = openModel();
        for (int row = 0; row < 30 && row < model->rowCount(); ++row)
            for (int column = 0; column < Model::ColumnCount; ++column)
                benchmark::DoNotOptimize(model->data(model->index(row, column)));
    }
}
BENCHMARK(BM_FirstRowsShown)->Unit(benchmark::kMillisecond);

// The window at a row, every shown column read, as a drag of the scroll bar
// to that row reads it (Arg: the row; 99,970 is the last window).
void BM_WindowAtRow(benchmark::State& state)
{
    if (!Fixture::ready(state))
        return;
    const auto model = openModel();
    const int first = int(state.range(0));
    for (auto _ : state) {
        model->reload();
        for (int row = first; row < first + Model::windowRows && row < model->rowCount(); ++row)
            for (int column = 0; column <= Model::DurationColumn; ++column)
                benchmark::DoNotOptimize(model->data(model->index(row, column)));
    }
}
BENCHMARK(BM_WindowAtRow)->Arg(0)->Arg(50000)->Arg(99970)->Unit(benchmark::kMillisecond);

// Arg 0: "Show Errors Only"; Arg 1: a URL filter matching one row in ten.
void BM_FilteredCount(benchmark::State& state)
{
    if (!Fixture::ready(state))
        return;
    const auto model = openModel();
    for (auto _ : state) {
        if (state.range(0) == 0) {
            model->setHasErrorFilter(false);
            model->setHasErrorFilter(true);
        } else {
            model->setUrlFilter(QString());
            model->setUrlFilter(QStringLiteral("7"));
        }
        benchmark::DoNotOptimize(model->rowCount());
    }
}
BENCHMARK(BM_FilteredCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1,000 notices as a burst of logged requests brings them: how many reloads follow.
void BM_NoticeBurst(benchmark::State& state)
{
    if (!Fixture::ready(state))
        return;
    const auto model = openModel();
    int resets = 0;
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            model->onRowChanged(i);
        QCoreApplication::processEvents();
    }
    state.counters["reloads_per_burst"] = double(resets) / double(std::max<qint64>(1, state.iterations()));
}
BENCHMARK(BM_NoticeBurst)->Unit(benchmark::kMillisecond);

// A 1 MB body with quotes and line breaks.
void BM_CurlCommandOfALargeRequest(benchmark::State& state)
{
    QString body;
    while (body.size() < 1024 * 1024)
        body += QStringLiteral("{\"it's\": \"$(x)\"},\r\n");
    const QList<CurlCommand::Header> headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            CurlCommand::build(QStringLiteral("POST"), headers, body, QStringLiteral("https://h/services/x")));
}
BENCHMARK(BM_CurlCommandOfALargeRequest)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly<QApplication>(argc, argv, [] { Fixture::release(); });
}
