#include "QuietBenchmarkMain.h"

#include "core/connect/RiruDodevar.h"
#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/Metadata.h"
#include "sip/KivoSip.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <thread>

// The backlog at login: 500 messages the service kept for the user arrive as
// the message dump, handed from the SIP layer's worker thread to the GUI
// thread as the layer hands them. Measured: the time until every one is a
// stored row ("stored_ms", also the benchmark's time), and the longest time
// the GUI thread went without turning its event loop ("longest_block_ms"),
// which is what the user feels as a frozen window.
namespace {

constexpr int backlog = 500;
const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");

struct Session
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<core::connect::RiruDodevar> engine;
    bool ok = false;

    Session()
    {
        database = std::make_unique<Database>();
        database->setDatabasePath(folder.filePath(QStringLiteral("kivo.db")));
        database->setEncryptionKeyHexString(hexKey);
        database->setMyKivoId(QStringLiteral("bob"));
        QString error;
        ok = database->open(&error);
        for (const char* id : {"alice", "bob"}) {
            SipContact contact(SipContact::User);
            contact.kivoId = QString::fromLatin1(id);
            ok = ok && SipContactDao::insertOrUpdate(contact, database->database());
        }
        sip = std::make_unique<KivoSip>();
        sip->setDatabase(database->database());
        engine = std::make_unique<core::connect::RiruDodevar>(nullptr, sip.get(), nullptr);
        engine->setDatabase(database->database());
        KivoUser bob;
        bob.kivoId = QStringLiteral("bob");
        engine->setUser(bob);
    }

    ~Session()
    {
        engine.reset();
        sip.reset();
        database.reset();
        KxDatabase::deleteDefaultInstance();
    }

    qint64 messageRows() const
    {
        QSqlQuery query(database->database());
        return query.exec(QStringLiteral("SELECT COUNT(*) FROM message")) && query.next()
                   ? query.value(0).toLongLong()
                   : -1;
    }
};

void BM_LoginBacklog(benchmark::State& state)
{
    for (auto _ : state) {
        Session session;
        if (!session.ok) {
            state.SkipWithError("no database");
            return;
        }
        const QString conversationUuid = core::Metadata::generateUuid();
        QElapsedTimer clock;
        qint64 lastTurn = 0;
        qint64 longestBlock = 0;
        const auto turned = [&] {
            const qint64 now = clock.elapsed();
            longestBlock = std::max(longestBlock, now - lastTurn);
            lastTurn = now;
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
        std::thread worker([&] {
            session.sip->setPendingMessagesCountFromSipThread(backlog);
            for (int i = 0; i < backlog; ++i) {
                const QString uuid = core::Metadata::generateUuid();
                const QVariantMap data{{QStringLiteral("messageId"), uuid},
                                       {QStringLiteral("conversationUuid"), conversationUuid},
                                       {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")},
                                       {QStringLiteral("text"), QStringLiteral("bed %1 is free").arg(i)}};
                emit session.sip->messageReceived(QStringLiteral("bob"), QStringLiteral("alice"),
                                                  {{QStringLiteral("Command"), QStringLiteral("extended-im")},
                                                   {QStringLiteral("Subject"), QStringLiteral("text")},
                                                   {QStringLiteral("Data"), data}},
                                                  {{QStringLiteral("Call-ID"), uuid}});
                session.sip->increaseReceivedMessagesAndNotifiesCountFromSipThread();
            }
            session.sip->onMessageDumpFinishedFromSipThread(false);
        });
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
    }
}
BENCHMARK(BM_LoginBacklog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
