#include "LogDatabaseFixture.h"
#include "QuietBenchmarkMain.h"
#include "SampleWebLogModel.h"

#include "ScrollPages.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <memory>

// A log viewer's model over an encrypted log.db holding 100,000 web_log rows
// in one logging session (made by the log database's own scripts through
// kxlib): the model made and its first rows shown, every row read forwards
// and backwards (a row above the window reads a new window from that row),
// and a shown table view painted a page at a time to the last row. Each
// reports the model's data() calls per second.
namespace {

kivo::bench::LogDatabaseFixture& fixture()
{
    return kivo::bench::LogDatabaseFixture::instance();
}

bool ready(benchmark::State& state)
{
    return kivo::bench::LogDatabaseFixture::ready(state);
}

// The model as a viewer takes it: statements built, newest first.
std::unique_ptr<SampleWebLogModel> openModel()
{
    auto model = std::make_unique<SampleWebLogModel>();
    model->setDatabase(fixture().database);
    model->sort(0, Qt::DescendingOrder);
    return model;
}

// Made, counted and its first 30 rows read in every column.
void BM_FirstRowsShown(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        const auto model = openModel();
        for (int row = 0; row < 30 && row < model->rowCount(); ++row)
            for (int column = 0; column < SampleWebLogModel::ColumnCount; ++column)
                benchmark::DoNotOptimize(model->data(model->index(row, column)));
    }
}
BENCHMARK(BM_FirstRowsShown)->Unit(benchmark::kMillisecond);

// Every row's URL from the first row to the last (Arg 0), or the last 3,000
// rows read backwards one by one (Arg 1): the worst case, where each row lies
// just above the window before it and reads a window of its own.
void BM_ReadEveryRow(benchmark::State& state)
{
    if (!ready(state))
        return;
    const bool upward = state.range(0) == 1;
    qint64 calls = 0;
    qint64 windows = 0;
    for (auto _ : state) {
        const auto model = openModel();
        const int count = upward ? 3000 : model->rowCount();
        for (int i = 0; i < count; ++i) {
            const int row = upward ? model->rowCount() - 1 - i : i;
            benchmark::DoNotOptimize(model->data(model->index(row, SampleWebLogModel::Url)));
        }
        calls += count;
        windows += model->windowsRead();
    }
    state.counters["data_calls_per_s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
    state.counters["windows"] = double(windows / std::max<qint64>(1, state.iterations()));
}
BENCHMARK(BM_ReadEveryRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A shown table (900 by 600) painted at each step of one screenful down to the last row.
void BM_ScrollPaintedTable(benchmark::State& state)
{
    if (!ready(state))
        return;
    qint64 pages = 0;
    for (auto _ : state) {
        const auto model = openModel();
        QTableView view;
        view.resize(900, 600);
        view.setModel(model.get());
        view.show();
        QApplication::processEvents();
        pages += scrollToEndPageByPage(view);
    }
    state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScrollPaintedTable)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly<QApplication>(argc, argv, [] { kivo::bench::LogDatabaseFixture::release(); });
}
