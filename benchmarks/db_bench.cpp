#include "QuietBenchmarkMain.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <string>

// Encryption overhead through the one library the program uses: opening with a
// raw key against a passphrase (PBKDF2), and insert and select throughput of a
// keyed database against an unkeyed one, in the same run.
namespace {

const std::string rawKey = "2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99";
const std::string passphrase = "correct horse battery staple";
// About 5 MB: more than SQLite's default page cache (2 MB), less than the
// cache every connection is opened with.
constexpr int selectRows = 20000;
constexpr int insertBatch = 1000;
constexpr int payloadBytes = 200;

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

std::string file(const char* name)
{
    return folder().filePath(QString::fromLatin1(name)).toStdString();
}

struct Setup
{
    const char* name;
    const char* key;
    KxDatabase::KeyFormat format;
};

const Setup setups[] = {
    {"unkeyed.db", "", KxDatabase::NoKey},
    {"raw.db", rawKey.c_str(), KxDatabase::RawHexKey},
    {"passphrase.db", passphrase.c_str(), KxDatabase::PassphraseKey},
};

KxDatabase (&databases())[3]
{
    static KxDatabase open[3];
    return open;
}

// Opens (creating once) the database of a setup with table t filled for the select runs.
KxDatabase& database(int index)
{
    KxDatabase& db = databases()[index];
    if (!db.isOpen()) {
        const Setup& s = setups[index];
        db.open(file(s.name).c_str(), s.key, s.format, nullptr, false);
        SQLite::Database& connection = *db.database2();
        connection.exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, payload BLOB)");
        connection.exec("CREATE TABLE IF NOT EXISTS ins (id INTEGER PRIMARY KEY, payload BLOB)");
        SQLite::Transaction transaction(connection);
        KxStatement insert(connection, "INSERT INTO t (payload) VALUES (randomblob(?))");
        for (int i = 0; i < selectRows; ++i) {
            insert.bind(1, payloadBytes);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
    return db;
}

void BM_Open(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    database(index); // the file exists
    const Setup& s = setups[index];
    for (auto _ : state) {
        KxDatabase db;
        if (!db.open(file(s.name).c_str(), s.key, s.format, nullptr, false))
            state.SkipWithError("open failed");
    }
    state.SetLabel(index == 1 ? "raw key" : index == 2 ? "passphrase key" : "no key");
}
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Insert(benchmark::State& state)
{
    SQLite::Database& connection = *database(static_cast<int>(state.range(0))).database2();
    for (auto _ : state) {
        SQLite::Transaction transaction(connection);
        KxStatement insert(connection, "INSERT INTO ins (payload) VALUES (zeroblob(?))");
        for (int i = 0; i < insertBatch; ++i) {
            insert.bind(1, payloadBytes);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
    state.SetItemsProcessed(state.iterations() * insertBatch);
    state.SetLabel(state.range(0) ? "keyed" : "unkeyed");
}
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(1) 0: the page cache the connection was opened with, which holds the
// table; 1: SQLite's default cache (2 MB), smaller than the table, so that
// every scan reads, and with a key decrypts, every page again.
void BM_Select(benchmark::State& state)
{
    SQLite::Database& connection = *database(static_cast<int>(state.range(0))).database2();
    const std::string openedWith = connection.execAndGet("PRAGMA cache_size").getString();
    if (state.range(1))
        connection.exec("PRAGMA cache_size = -2000");
    for (auto _ : state) {
        KxStatement select(connection, "SELECT id, payload FROM t");
        int64_t bytes = 0;
        while (select.executeStep())
            bytes += select.getColumn(1).getBytes();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * selectRows);
    state.SetLabel(std::string(state.range(0) ? "keyed" : "unkeyed") +
                   (state.range(1) ? ", SQLite's default cache" : ", cache as opened"));
    connection.exec("PRAGMA cache_size = " + openedWith);
}
BENCHMARK(BM_Select)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int result = runBenchmarksQuietly(argc, argv);
    // Closed here, not by the statics' destructors at exit.
    for (KxDatabase& db : databases())
        db.close();
    return result;
}
