#include "QuietBenchmarkMain.h"
#include "db/Database.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// What a login costs the user in database work: a first login creates the
// encrypted file and runs every schema script; later logins open a file that
// is up to date, which still compares every recorded script's digest. Both
// include keying, the quick check and starting and stopping the database thread.
// The scripts run on the database thread, so the times are wall-clock times.
namespace {

const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");

bool openAndClose(const QString& path)
{
    Database database;
    database.setDatabasePath(path);
    database.setEncryptionKeyHexString(hexKey);
    database.setMyKivoId(QStringLiteral("12"));
    QString error;
    const bool opened = database.open(&error);
    database.close();
    return opened;
}

void removeDatabaseFiles(const QString& path)
{
    for (const char* suffix : {"", ".ini", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

void BM_CreateAndMigrateNewDatabase(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kivo.db"));
    for (auto _ : state) {
        if (!openAndClose(path)) {
            state.SkipWithError("cannot create the database");
            break;
        }
        state.PauseTiming();
        removeDatabaseFiles(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateAndMigrateNewDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenUpToDateDatabase(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kivo.db"));
    if (!openAndClose(path)) {
        state.SkipWithError("cannot create the database");
        return;
    }
    for (auto _ : state) {
        if (!openAndClose(path)) {
            state.SkipWithError("cannot open the database");
            break;
        }
    }
}
BENCHMARK(BM_OpenUpToDateDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
