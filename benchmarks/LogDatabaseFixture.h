#pragma once

#include "LogViewFiles.h"
#include "QuietBenchmarkMain.h"

#include "db/DatabaseHelper.h"

#include <benchmark/benchmark.h>

#include <QSqlDatabase>
#include <QTemporaryDir>

// An encrypted log.db holding `rowTotal` web_log rows in one logging session,
// made by the log database's own scripts through kxlib and opened read-only
// as the viewers read it; built once per benchmark program.
namespace kivo::bench {

struct LogDatabaseFixture
{
    static constexpr int rowTotal = 100000;

    QTemporaryDir folder;
    QSqlDatabase database;
    bool ok = false;

    static LogDatabaseFixture& instance()
    {
        const bool fresh = !BenchmarkFixture<LogDatabaseFixture>::made();
        LogDatabaseFixture& f = BenchmarkFixture<LogDatabaseFixture>::instance();
        if (fresh) {
            const std::string hexKey = "2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99";
            const QString file = f.folder.filePath(QStringLiteral("log.db"));
            QString error;
            f.ok = kivo::test::makeLogDatabaseFile(file, hexKey, {{1700000000, rowTotal}}) &&
                   DatabaseHelper::openDatabase(&f.database, file, QString::fromStdString(hexKey),
                                                QStringLiteral("bench"), true, false, &error);
        }
        return f;
    }

    // Closed while the application object stands; nothing when no benchmark made it.
    static void release()
    {
        if (BenchmarkFixture<LogDatabaseFixture>::made())
            instance().database.close();
        BenchmarkFixture<LogDatabaseFixture>::release();
    }

    // False, with the benchmark skipped, when the file could not be built.
    static bool ready(benchmark::State& state)
    {
        if (instance().ok)
            return true;
        state.SkipWithError("cannot build the fixture log database");
        return false;
    }
};

} // namespace kivo::bench
