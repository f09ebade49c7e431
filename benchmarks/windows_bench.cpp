#include "QuietBenchmarkMain.h"

#include "ChatEngineSession.h"
#include "dao/ConversationDao.h"
#include "ui/mainwindow/roster/RosterWidget.h"

#include <QApplication>
#include <QListWidget>
#include <QSqlError>

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

// What the windows above the store cost as one peer's conversations grow,
// at 100 and at 10,000 conversations with Alice, each under a subject of its
// own with one message, read:
// - refilling the recent list (every sign-in, a search cleared, a switch
//   between conversations and care channels, "Mark all read") with nothing
//   unread, and with only the oldest conversation unread;
// - "Show earlier conversations" after such a fill;
// - the lookup of an arrival that names no conversation: Alice's newest
//   conversation under the message's subject, as the receiving engine asks
//   the store, spelled with other spaces and letter case.
// The goal is the same figure at both sizes. Refilling with every
// conversation unread lists them all, so its cost grows with them; it is
// measured to show what one row costs.
namespace {

struct Fixture
{
    std::unique_ptr<ChatEngineSession> session;
    std::unique_ptr<RosterWidget> roster;
};

bool run(const ChatEngineSession& session, const QString& statement)
{
    QSqlQuery query(session.database->database());
    if (query.exec(statement))
        return true;
    qWarning("benchmark fixture: %s", qPrintable(query.lastError().text()));
    return false;
}

// One session at a time: the roster reads the default connection, which
// the session's database holds.
std::unique_ptr<Fixture> current;
std::pair<int, int> currentShape;

// Conversation i is updated i minutes before the newest, its one message
// then too; `unread` says which are left unread: 0 none, 1 the oldest, 2 all.
Fixture* fixture(int conversations, int unread)
{
    if (current && currentShape == std::make_pair(conversations, unread))
        return current->session ? current.get() : nullptr;
    current.reset();
    currentShape = {conversations, unread};
    current = std::make_unique<Fixture>();
    auto session = std::make_unique<ChatEngineSession>();
    const QString numbers =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ")
            .arg(conversations - 1);
    const QString readAt =
        unread == 2   ? QStringLiteral("0")
        : unread == 1 ? QStringLiteral("CASE WHEN id = %1 THEN 0 ELSE 1700000000 END").arg(conversations)
                      : QStringLiteral("1700000000");
    if (!session->ok || !run(*session, QStringLiteral("BEGIN")) ||
        !run(*session,
             numbers +
                 QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, status, "
                                "contact_kivo_id, conversation_uuid, is_broadcast) SELECT i + 1, "
                                "printf('Topic %d', i), 1600000000, 1700000000 - 60 * i, 0, 'alice', "
                                "printf('c-%d', i), 0 FROM n")) ||
        !run(*session,
             QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, "
                            "uuid, timestamp, last_sent_at, read_at, deleted) SELECT id, 'alice', 'bob', "
                            "'bed 4 is free', 'm-' || id, last_updated, last_updated, ") +
                 readAt + QStringLiteral(", 0 FROM conversation")) ||
        !run(*session, QStringLiteral("COMMIT")) || !run(*session, QStringLiteral("ANALYZE")))
        return nullptr;
    current->session = std::move(session);
    current->roster = std::make_unique<RosterWidget>();
    current->roster->setRiruDodevar(current->session->engine.get());
    return current.get();
}

Fixture* ready(benchmark::State& state, int unread)
{
    Fixture* f = fixture(static_cast<int>(state.range(0)), unread);
    if (!f)
        state.SkipWithError("the fixture could not be built");
    return f;
}

void BM_RecentRefill(benchmark::State& state)
{
    Fixture* f = ready(state, static_cast<int>(state.range(1)));
    if (!f)
        return;
    for (auto _ : state)
        f->roster->populateRecentList(false);
    state.counters["rows"] = f->roster->findChild<QListWidget*>(QStringLiteral("recenListWidget"))->count();
}
// Nothing unread, only the oldest unread, every one unread.
BENCHMARK(BM_RecentRefill)
    ->Args({100, 0})
    ->Args({10000, 0})
    ->Args({100, 1})
    ->Args({10000, 1})
    ->Args({100, 2})
    ->Args({10000, 2})
    ->Unit(benchmark::kMillisecond);

void BM_RecentShowEarlier(benchmark::State& state)
{
    Fixture* f = ready(state, 1);
    if (!f)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        f->roster->populateRecentList(false);
        state.ResumeTiming();
        f->roster->populateRecentList(true);
    }
}
BENCHMARK(BM_RecentShowEarlier)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ArrivalWithoutConversation(benchmark::State& state)
{
    Fixture* f = ready(state, 0);
    if (!f)
        return;
    const int conversations = static_cast<int>(state.range(0));
    QSqlDatabase db = f->session->database->database();
    int i = 0;
    for (auto _ : state) {
        const int found = ConversationDao::lastUpdatedConversationId(
            QStringLiteral("alice"), QStringLiteral(" TOPIC %1 ").arg(i % conversations), db);
        if (found != i % conversations + 1) {
            state.SkipWithError("the lookup found another conversation");
            break;
        }
        ++i;
    }
}
BENCHMARK(BM_ArrivalWithoutConversation)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly<QApplication>(argc, argv, [] {
        // The roster and its session go while the application object lives.
        current.reset();
    });
}
