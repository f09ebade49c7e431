#include "QuietBenchmarkMain.h"

#include "ChatEngineSession.h"
#include "models/Metadata.h"
#include "sip/PjCallback.h"
#include "json/qt-json/Json.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

// The backlog at login: 500 messages the service kept for the user arrive as
// the message dump, handed from the SIP layer's worker thread to the GUI
// thread as the layer hands them. Measured: the time until every one is a
// stored row ("stored_ms", also the benchmark's time), and the longest time
// the GUI thread went without turning its event loop ("longest_block_ms"),
// which is what the user feels as a frozen window. On a loaded machine that
// block is partly the wait for a CPU: the GUI thread's own CPU time in it
// ("longest_block_cpu_ms") and the most CPU time it spent between two turns
// ("most_cpu_between_turns_ms") tell the work from the wait.
namespace {

constexpr int backlog = 500;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// As the stack's listener does: each message (decrypted by the encryption
// hook) queued on the bridge from the SIP worker thread, and counted.
void feedBacklog(ChatEngineSession& session, int count, const QString& conversationUuid)
{
    PjCallback* bridge = session.sip->callbackBridge();
    session.sip->setPendingMessagesCountFromSipThread(count);
    for (int i = 0; i < count; ++i) {
        const QString uuid = core::Metadata::generateUuid();
        const QVariantMap data{{QStringLiteral("messageId"), uuid},
                               {QStringLiteral("conversationUuid"), conversationUuid},
                               {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")},
                               {QStringLiteral("text"), QStringLiteral("bed %1 is free").arg(i)}};
        const QString text = Json::toJson(QVariantMap{
            {QStringLiteral("Message"),
             QVariantMap{{QStringLiteral("Type"), QStringLiteral("u2u")},
                         {QStringLiteral("Command"), QStringLiteral("extended-im")},
                         {QStringLiteral("Subject"), QStringLiteral("text")},
                         {QStringLiteral("Data"), data}}}});
        const QVariantMap headers{{QStringLiteral("Call-ID"), uuid}, {QStringLiteral("CSeq"), 20}};
        bridge->post([bridge, text, headers] {
            emit bridge->new_im2(QStringLiteral("bob"), QStringLiteral("alice"), text, QStringLiteral("text/plain"),
                                 headers, true);
        });
        session.sip->increaseReceivedMessagesAndNotifiesCountFromSipThread();
    }
    session.sip->onMessageDumpFinishedFromSipThread(false);
}

// Argument 1: the main connection checkpoints inside its own commits, as
// SQLite does by itself, for comparison with the database thread doing it (0).
void BM_LoginBacklog(benchmark::State& state)
{
    for (auto _ : state) {
        ChatEngineSession session;
        if (!session.ok) {
            state.SkipWithError("no database");
            return;
        }
        if (state.range(0) == 1) {
            sqlite3* connection = DatabaseHelper::sqliteHandle(session.database->database());
            if (!connection) {
                state.SkipWithError("no SQLite connection");
                return;
            }
            sqlite3_wal_autocheckpoint(connection, Database::defaultCheckpointPages);
        }
        const QString conversationUuid = core::Metadata::generateUuid();
        QElapsedTimer clock;
        qint64 lastTurn = 0;
        qint64 longestBlock = 0;
        // The GUI thread's own CPU time in the longest block: on a loaded
        // machine a block is partly the wait for a CPU.
        double lastTurnCpu = threadCpuMs();
        double longestBlockCpu = 0;
        // The most CPU the GUI thread spent between two turns, whatever the wall time.
        double mostCpuBetweenTurns = 0;
        const auto turned = [&] {
            const qint64 now = clock.elapsed();
            const double cpu = threadCpuMs();
            mostCpuBetweenTurns = std::max(mostCpuBetweenTurns, cpu - lastTurnCpu);
            if (now - lastTurn > longestBlock) {
                longestBlock = now - lastTurn;
                longestBlockCpu = cpu - lastTurnCpu;
            }
            lastTurn = now;
            lastTurnCpu = cpu;
        };
        QTimer turn;
        turn.setInterval(1);
        QObject::connect(&turn, &QTimer::timeout, turned);
        QEventLoop loop;
        QTimer progress;
        progress.setInterval(20);
        QObject::connect(&progress, &QTimer::timeout, [&] {
            if (session.messageRows() >= backlog || clock.elapsed() > 300000)
                loop.quit();
        });

        clock.start();
        turn.start();
        progress.start();
        std::thread worker([&] { feedBacklog(session, backlog, conversationUuid); });
        loop.exec();
        turned();
        const qint64 stored = clock.elapsed();
        worker.join();
        turn.stop();
        progress.stop();
        // Whatever the dump left queued runs before the session goes.
        QCoreApplication::processEvents();

        if (session.messageRows() < backlog) {
            state.SkipWithError("the backlog was not stored");
            return;
        }
        state.SetIterationTime(double(stored) / 1000.0);
        state.counters["stored_ms"] = double(stored);
        state.counters["longest_block_ms"] = double(longestBlock);
        state.counters["longest_block_cpu_ms"] = longestBlockCpu;
        state.counters["most_cpu_between_turns_ms"] = mostCpuBetweenTurns;
    }
}
BENCHMARK(BM_LoginBacklog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// A backlog of 1,000 and 10,000 messages through the message dump, and the
// process's CPU time per message (every thread: the SIP layer's, the GUI
// thread's, the database thread's) in each tenth of it, read as the stored
// rows pass each tenth: the last tenth should cost what the first did.
void BM_BacklogCpuPerTenth(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ChatEngineSession session;
        if (!session.ok) {
            state.SkipWithError("no database");
            return;
        }
        const QString conversationUuid = core::Metadata::generateUuid();
        std::vector<double> cpuAt{processCpuMs()};
        std::vector<qint64> rowsAt{0};
        QEventLoop loop;
        QElapsedTimer clock;
        QTimer progress;
        progress.setInterval(2);
        QObject::connect(&progress, &QTimer::timeout, [&] {
            const qint64 rows = session.messageRows();
            while (cpuAt.size() <= 10 && rows >= qint64(count) * qint64(cpuAt.size()) / 10) {
                cpuAt.push_back(processCpuMs());
                rowsAt.push_back(rows);
            }
            if (cpuAt.size() > 10 || clock.elapsed() > 900000)
                loop.quit();
        });
        clock.start();
        progress.start();
        std::thread worker([&] { feedBacklog(session, count, conversationUuid); });
        loop.exec();
        worker.join();
        progress.stop();
        QCoreApplication::processEvents();
        if (cpuAt.size() <= 10) {
            state.SkipWithError("the backlog was not stored");
            return;
        }
        const auto perMessage = [&](size_t tenth) {
            const qint64 rows = rowsAt[tenth + 1] - rowsAt[tenth];
            return rows > 0 ? (cpuAt[tenth + 1] - cpuAt[tenth]) / double(rows) : 0.0;
        };
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
        state.counters["first_tenth_cpu_ms_per_msg"] = perMessage(0);
        state.counters["last_tenth_cpu_ms_per_msg"] = perMessage(9);
        state.counters["last_over_first"] = perMessage(0) > 0 ? perMessage(9) / perMessage(0) : 0;
        state.counters["cpu_ms_per_msg"] = (cpuAt[10] - cpuAt[0]) / double(rowsAt[10]);
    }
}
BENCHMARK(BM_BacklogCpuPerTenth)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / 1048576.0 : -1;
}

// The C heap: what is handed out ("in use", mmapped blocks included) and what
// is free but kept by the allocator's arenas.
double heapInUseMb()
{
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576.0;
}

double heapFreeMb()
{
    return double(::mallinfo2().fordblks) / 1048576.0;
}

double sqliteMb()
{
    return double(sqlite3_memory_used()) / 1048576.0;
}

// Feeds a backlog and waits until every message of it is a stored row.
bool storeBacklog(ChatEngineSession& session, int count)
{
    const qint64 target = session.messageRows() + count;
    const QString conversationUuid = core::Metadata::generateUuid();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer progress;
    progress.setInterval(50);
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (session.messageRows() >= target || clock.elapsed() > 600000)
            loop.quit();
    });
    progress.start();
    std::thread worker([&] { feedBacklog(session, count, conversationUuid); });
    loop.exec();
    worker.join();
    QCoreApplication::processEvents();
    return session.messageRows() >= target;
}

// Where the memory of a signed-in client goes as a backlog is taken in: the
// process's resident size after the session opened ("rss_open_mb"), after
// the backlog was stored ("rss_stored_mb") and after a second backlog of the
// same size ("rss_second_mb"); SQLite's own heap at those points ("sqlite_*_mb":
// its page caches, which hold decrypted pages, and statements); the database
// file ("db_file_mb"); the C heap in use and free but kept ("heap_*_mb",
// "heap_free_*_mb"); and the resident size once the session is closed and
// freed memory handed back ("rss_closed_mb"). Growth that SQLite's heap
// accounts for and that closing the connections gives back is cache, not a leak.
void BM_LoginBacklogMemory(benchmark::State& state)
{
    const int count = int(state.range(0));
    // The figures at one point, after freed memory went back where it can.
    const auto record = [&state](const std::string& point) {
        ::malloc_trim(0);
        state.counters["rss_" + point + "_mb"] = residentMb();
        state.counters["sqlite_" + point + "_mb"] = sqliteMb();
        state.counters["heap_" + point + "_mb"] = heapInUseMb();
        state.counters["heap_free_" + point + "_mb"] = heapFreeMb();
    };
    for (auto _ : state) {
        {
            ChatEngineSession session;
            if (!session.ok) {
                state.SkipWithError("no database");
                return;
            }
            QCoreApplication::processEvents();
            record("open");
            if (!storeBacklog(session, count)) {
                state.SkipWithError("the backlog was not stored");
                return;
            }
            record("stored");
            if (!storeBacklog(session, count)) {
                state.SkipWithError("the second backlog was not stored");
                return;
            }
            record("second");
            state.counters["db_file_mb"] =
                double(QFileInfo(session.folder.filePath(QStringLiteral("kivo.db"))).size()) / 1048576.0;
        }
        record("closed");
    }
}
BENCHMARK(BM_LoginBacklogMemory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The build leaves SQLite's heap statistics off; sqliteMb() reads them, and
    // they can only be turned on before anything starts SQLite.
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1) != SQLITE_OK)
        std::fprintf(stderr, "SQLite started before main: its heap figures read 0\n");
    return runBenchmarksQuietly(argc, argv);
}
