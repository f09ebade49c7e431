// A connection's own callbacks beside the table-write watch: SQLite holds one
// of each kind per connection, so they run through the watch, and no source
// sets one straight.
#include "duvoz/duvoz/db/KxTableWrites.h"

#include "duvoz/duvoz/db/KxDatabase.h"

#include "KivoTestPaths.h"
#include "TempHome.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <memory>

using namespace kivo::test;

namespace {

class KxTableWritesHooksTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        KxDatabase::initializeLibrary();
        KxTableWrites::watch({"hooked_rows"});
        db = std::make_unique<SQLite::Database>(home.filePath(QStringLiteral("hooks.db")).toStdString(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA journal_mode = WAL;"
                 "CREATE TABLE hooked_rows (id INTEGER PRIMARY KEY, value TEXT);"
                 "INSERT INTO hooked_rows VALUES (1, 'a')");
    }

    std::unique_ptr<SQLite::Database> db;
};

int s_calls = 0;

void countRow(void*, int, const char*, const char*, long long)
{
    ++s_calls;
}
int countCommit(void*)
{
    ++s_calls;
    return 0;
}
void countRollback(void*)
{
    ++s_calls;
}
int countAuthorization(void*, int, const char*, const char*, const char*, const char*)
{
    ++s_calls;
    return SQLITE_OK;
}
int countStatement(unsigned, void*, void*, void*)
{
    ++s_calls;
    return 0;
}

// Each kind of callback a connection may set for itself: it is called, and
// the watch still sees the write and the end of its commit.
TEST_F(KxTableWritesHooksTest, AConnectionsOwnCallbackRunsAndTheWatchGoesOn)
{
    using Set = std::function<void(sqlite3*, bool)>;
    const struct
    {
        const char* name;
        Set set;
        const char* end;
    } cases[] = {
        {"update hook",
         [](sqlite3* c, bool on) { KxTableWrites::setUpdateHook(c, on ? &countRow : nullptr, nullptr); }, "COMMIT"},
        {"commit hook",
         [](sqlite3* c, bool on) { KxTableWrites::setCommitHook(c, on ? &countCommit : nullptr, nullptr); },
         "COMMIT"},
        {"rollback hook",
         [](sqlite3* c, bool on) { KxTableWrites::setRollbackHook(c, on ? &countRollback : nullptr, nullptr); },
         "ROLLBACK"},
        {"authorizer",
         [](sqlite3* c, bool on) { KxTableWrites::setAuthorizer(c, on ? &countAuthorization : nullptr, nullptr); },
         "COMMIT"},
        {"trace",
         [](sqlite3* c, bool on) {
             KxTableWrites::setTrace(c, SQLITE_TRACE_STMT, on ? &countStatement : nullptr, nullptr);
         },
         "COMMIT"},
    };
    sqlite3* connection = db->getHandle();
    ASSERT_TRUE(KxTableWrites::isWatching(connection));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_calls = 0;
        c.set(connection, true);
        const std::uint64_t beforeWrite = KxTableWrites::generation();
        db->exec("BEGIN; UPDATE hooked_rows SET value = value || 'x' WHERE id = 1");
        EXPECT_FALSE(KxTableWrites::mayKeep(beforeWrite));
        const std::uint64_t beforeEnd = KxTableWrites::generation();
        db->exec(c.end);
        EXPECT_FALSE(KxTableWrites::mayKeep(beforeEnd));
        EXPECT_GT(s_calls, 0);

        c.set(connection, false);
        s_calls = 0;
        const std::uint64_t afterRemoval = KxTableWrites::generation();
        db->exec("UPDATE hooked_rows SET value = 'b' WHERE id = 1");
        EXPECT_EQ(s_calls, 0);
        EXPECT_FALSE(KxTableWrites::mayKeep(afterRemoval));
    }
}

// The watch ignores a DELETE of a whole watched table to see its rows; a
// connection's own authorizer that denies it still has the last word.
TEST_F(KxTableWritesHooksTest, AConnectionsOwnAuthorizerThatDeniesIsObeyed)
{
    KxTableWrites::setAuthorizer(
        db->getHandle(),
        [](void*, int action, const char*, const char*, const char*, const char*) {
            return action == SQLITE_DELETE ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    EXPECT_ANY_THROW(db->exec("DELETE FROM hooked_rows"));
    KxTableWrites::setAuthorizer(db->getHandle(), nullptr, nullptr);
    EXPECT_EQ(db->execAndGet("SELECT count(*) FROM hooked_rows").getInt(), 1);
}

// SQLite's own setters replace the watch's callback on the connection: only
// the watch calls them, and everything else goes through its setters.
TEST(EveryConnectionCallbackOfTheProgram, IsSetThroughTheTableWriteWatch)
{
    const QRegularExpression setter(QStringLiteral(
        "\\b(sqlite3_(update_hook|commit_hook|rollback_hook|set_authorizer|trace_v2|trace|profile)\\s*\\(|"
        "subscribeToNotification)"));
    const QString root = QStringLiteral(KIVO_REPOSITORY_ROOT);
    QStringList found;
    int files = 0;
    for (const char* folder : {"src", "tests", "benchmarks", "tools", "fuzz"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size() + 1);
            if (relative == QLatin1String("src/duvoz/duvoz/db/KxTableWrites.cpp") ||
                relative == QLatin1String("tests/duvoz/duvoz/db/KxTableWritesHooksTest.cpp"))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++files;
            int line = 0;
            while (!file.atEnd()) {
                ++line;
                const QString text = QString::fromUtf8(file.readLine());
                if (setter.match(text).hasMatch())
                    found << QStringLiteral("%1:%2: %3").arg(relative).arg(line).arg(text.trimmed());
            }
        }
    }
    // The scan must see the sources it checks.
    EXPECT_GT(files, 1000);
    EXPECT_TRUE(found.isEmpty()) << "set straight on a connection, ending its watch:\n"
                                 << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace
