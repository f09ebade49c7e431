#include "QuietBenchmarkMain.h"
#include "db/Database.h"
#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"
#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>
#include <string>

// The change-notification processor's own cost per notification, on the
// user's encrypted database (migrated by the database layer): 1,000 stored
// notifications taken up one after another by a listener that finishes each
// at once (the select of the next, the hand-over and the removal), the same
// with every one failing (its error appended, passed over until the next
// trigger), and storing one received notification beside 1,000 stored ones.
namespace {

const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");
constexpr int Stored = 1000;

class AnsweringListener : public kx::ChangeNotificationListener
{
public:
    bool onChangeNotificationReceived(int id, const std::string&, const std::string&,
                                      const std::string&) override
    {
        processor->onProcessingFinished(id, code);
        return true;
    }
    kx::ChangeNotificationProcessor* processor = nullptr;
    int code = 0;
};

class Fixture
{
public:
    Fixture()
    {
        m_database.setDatabasePath(m_folder.filePath(QStringLiteral("kivo.db")));
        m_database.setEncryptionKeyHexString(hexKey);
        m_database.setMyKivoId(QStringLiteral("12"));
        QString error;
        m_open = m_database.open(&error);
        renew();
    }
    // A processor of a new session, which knows of no earlier failures.
    void renew()
    {
        processor.reset();
        processor = std::make_unique<kx::ChangeNotificationProcessor>("");
        listener.processor = processor.get();
        processor->setListener(&listener);
    }
    ~Fixture()
    {
        processor.reset();
        m_database.close();
        KxDatabase::deleteDefaultInstance();
    }
    bool isOpen() const { return m_open; }

    void fill(const std::string& prefix)
    {
        for (int n = 0; n < Stored; ++n) {
            kx::ChangeNotification notification;
            notification.subject = "group";
            notification.kivo_id = prefix + std::to_string(n);
            notification.json = R"({"kivo_id":")" + notification.kivo_id + R"(","operation":"update"})";
            kx::ChangeNotificationDao::insert(&notification, *KxDatabase::database());
        }
    }
    void clear() { KxStatement::execute(*KxDatabase::database(), "DELETE FROM kx_change_notification"); }

    std::unique_ptr<kx::ChangeNotificationProcessor> processor;
    AnsweringListener listener;

private:
    QTemporaryDir m_folder;
    Database m_database;
    bool m_open = false;
};

void drain(benchmark::State& state, int code)
{
    Fixture fixture;
    if (!fixture.isOpen()) {
        state.SkipWithError("cannot open the database");
        return;
    }
    fixture.listener.code = code;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.clear();
        fixture.fill("g" + std::to_string(round++) + "-");
        fixture.renew();
        state.ResumeTiming();
        // A trigger: the session starting takes up everything stored.
        fixture.processor->onSessionStarted();
    }
    state.SetItemsProcessed(state.iterations() * Stored);
}

void BM_TakeUpStoredThatSucceed(benchmark::State& state)
{
    drain(state, 200);
}
BENCHMARK(BM_TakeUpStoredThatSucceed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TakeUpStoredThatFail(benchmark::State& state)
{
    drain(state, 500);
}
BENCHMARK(BM_TakeUpStoredThatFail)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreOneBesideStored(benchmark::State& state)
{
    Fixture fixture;
    if (!fixture.isOpen()) {
        state.SkipWithError("cannot open the database");
        return;
    }
    fixture.fill("g");
    // Blocked, so only storing is measured.
    fixture.processor->setDontLoadNextFromDatabase(true, kx::ChangeNotificationProcessor::DeviceReason);
    int n = 0;
    for (auto _ : state) {
        const std::string kivoId = "u" + std::to_string(n++ % 2000);
        fixture.processor->onSipMessage(
            R"({"Type":"a2a","Command":"change-notification","Subject":"user","Data":{"kivo_id":")" + kivoId +
            R"(","operation":"update"}})");
    }
}
BENCHMARK(BM_StoreOneBesideStored)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
