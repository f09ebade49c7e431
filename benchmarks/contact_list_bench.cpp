#include "QuietBenchmarkMain.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/models/UserListModel.h"
#include "ScrollPages.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

// Scrolling through the roster's contact list of 10,000 users on an encrypted
// file: the user list model read row by row as a view reads it (the display
// name and the row record of each row), with and without typed words, and a
// shown contact list view painted page after page down to the last row. Each
// reports the model's data() calls per second; the page statement sorts the
// whole list at each page of 30 rows.
//
// The model benchmarks run a second time (argument 1) with an index on the
// order of the list, which the schema does not have: what such an index
// would save.
namespace {

constexpr int userCount = 10000;
const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");

struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    bool ok = false;
};

bool fill(QSqlDatabase db)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO kivo_user (kivo_id, email, first_name, middle_name, last_name, profession, status, "
        "presence_status, presence_message, is_pager_only_user, avatar_url, favourite) "
        "SELECT printf('b%05d', i), printf('b%05d@x.org', i), 'First' || (i % 97), '', "
        "printf('Last%05d', (i * 7919) % 10000), 'Nurse', 'active', i % 4, '', 0, '', i % 10 = 0 FROM n"));
    query.addBindValue(userCount - 1);
    if (query.exec())
        return true;
    qWarning("benchmark fixture: %s", qPrintable(query.lastError().text()));
    return false;
}

Fixture& fixture()
{
    const bool fresh = !BenchmarkFixture<Fixture>::made();
    Fixture& f = BenchmarkFixture<Fixture>::instance();
    if (fresh) {
        f.database = std::make_unique<Database>();
        f.database->setDatabasePath(f.folder.filePath(QStringLiteral("kivo.db")));
        f.database->setEncryptionKeyHexString(hexKey);
        f.database->setMyKivoId(QStringLiteral("u-me"));
        QString error;
        f.ok = f.database->open(&error) && fill(f.database->database());
    }
    return f;
}

// Counts what a view asks of the model.
class CountingModel : public UserListModel
{
public:
    QVariant data(const QModelIndex& index, int role) const override
    {
        ++calls;
        return UserListModel::data(index, role);
    }
    mutable qint64 calls = 0;
};

void report(benchmark::State& state, qint64 calls, qint64 rows)
{
    state.counters["data_calls_per_s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

// With argument 1, an index in the list's order; without, none.
bool useNameIndex(benchmark::State& state)
{
    QSqlQuery query(fixture().database->database());
    return query.exec(state.range(0) == 1 ? QStringLiteral("CREATE INDEX IF NOT EXISTS bench_kivo_user_name_idx ON "
                                                            "kivo_user (last_name COLLATE NOCASE, first_name "
                                                            "COLLATE NOCASE)")
                                          : QStringLiteral("DROP INDEX IF EXISTS bench_kivo_user_name_idx"));
}

bool ready(benchmark::State& state)
{
    if (!fixture().ok || !useNameIndex(state)) {
        state.SkipWithError("cannot build the fixture database");
        return false;
    }
    return true;
}

void readEveryRow(benchmark::State& state, const QString& filter)
{
    if (!ready(state))
        return;
    qint64 calls = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        UserListModel model;
        model.setFilter(filter);
        const int count = model.rowCount();
        for (int row = 0; row < count; ++row) {
            const QModelIndex index = model.index(row);
            benchmark::DoNotOptimize(index.data(Qt::DisplayRole));
            benchmark::DoNotOptimize(index.data(Qt::UserRole + 1));
        }
        calls += 2 * count;
        rows += count;
    }
    state.counters["rows"] = double(rows / std::max<qint64>(1, state.iterations()));
    report(state, calls, rows);
}

void BM_ScrollModelThrough10000(benchmark::State& state)
{
    readEveryRow(state, QString());
}
BENCHMARK(BM_ScrollModelThrough10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A word in the first name of about one user in ten.
void BM_ScrollModelFiltered(benchmark::State& state)
{
    readEveryRow(state, QStringLiteral("first1"));
}
BENCHMARK(BM_ScrollModelFiltered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One page as the list opens or is reset: the count and the first 30 rows.
void BM_OpenList(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        UserListModel model;
        benchmark::DoNotOptimize(model.rowCount());
        benchmark::DoNotOptimize(model.index(0).data(Qt::UserRole + 1));
    }
}
BENCHMARK(BM_OpenList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A shown view (360 by 600, ten rows) painted at each scroll step of one
// screenful until the last row.
void BM_ScrollViewThrough10000(benchmark::State& state)
{
    if (!ready(state))
        return;
    qint64 calls = 0;
    qint64 pages = 0;
    for (auto _ : state) {
        CountingModel model;
        ContactListView view;
        view.resize(360, 600);
        view.setModel(&model, false);
        view.show();
        QApplication::processEvents();
        pages += scrollToEndPageByPage(view);
        calls += model.calls;
    }
    state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.counters["data_calls_per_s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScrollViewThrough10000)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly<QApplication>(argc, argv, [] {
        BenchmarkFixture<Fixture>::release();
        KxDatabase::deleteDefaultInstance();
    });
}
