/*
 * Ties the library's global hooks to the life of one session and cuts the log database back to its
 * recent sessions. The constructor installs the terminate handler and publishes the event
 * notifier; the destructor withdraws the notifier before freeing it. onDatabaseOpened chooses how
 * many sessions to keep and calls trimLogDatabase, which hands the log tables one by one to
 * trimTable. A table has its own transaction, so a failure in one does not stop the next.
 */
#include "duvoz/duvoz/controller/KxApplication.h"

#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxTerminateHandler.h"

#include <SQLiteCpp/Database.h>

#include <string>
#include <utility>
#include <vector>

namespace kx {

namespace {

constexpr int suppo = 4;
constexpr int error = 5;

// The record logs, in the order they are trimmed.
const char* const logTables[] = {"sip_log", "web_log", "cn_log", "push_notification_log"};

// Walks the sessions from the highest number down. Short ones stay without using up a place until
// `keep` longer ones are found; after that the older ones go, short or not. With keep 1 and row
// counts 9:2, 8:50, 7:3, sessions 9 and 8 stay and 7 is deleted.
void trimTable(SQLite::Database& database, const char* table, int keep)
{
    // SQL placeholders cannot stand for a table name, so it is joined in; the names come from
    // logTables.
    const std::string select =
        std::string("SELECT session, COUNT(*) FROM ") + table + " GROUP BY session ORDER BY session DESC";
    const std::string remove = std::string("DELETE FROM ") + table + " WHERE session = ?";
    // Follows the SQL under way, so that the catch below can log the one that failed.
    std::string statement = select;
    bool inTransaction = false;
    try {
        // Every session first: the deletes below change the table the grouping walks over.
        std::vector<std::pair<int, int>> sessions;
        KxStatement query(database, select);
        while (query.executeStep())
            sessions.emplace_back(query.getColumn(0).getInt(), query.getColumn(1).getInt());

        int kept = 0;
        for (const auto& [session, rows] : sessions) {
            if (kept < keep) {
                KXLOG_PRINTF(suppo, "Keeping %s session: %d with row count: %d", table, session, rows);
                if (rows > Application::shortSessionRows)
                    ++kept;
                continue;
            }
            KXLOG_PRINTF(suppo, "Deleting %s session: %d with row count: %d", table, session, rows);
            // All of a table's deletes or none, so a failure leaves its rows as they were.
            if (!inTransaction) {
                // IMMEDIATE takes the write lock here, so a competing writer makes this statement
                // fail before a row is deleted. A table with nothing to delete never gets here and
                // takes no write lock.
                statement = "BEGIN IMMEDIATE TRANSACTION";
                KxStatement::execute(database, statement);
                inTransaction = true;
            }
            statement = remove;
            KxStatement deletion(database, remove);
            deletion.bind(1, session);
            deletion.exec();
        }
        if (inTransaction) {
            statement = "COMMIT TRANSACTION";
            KxStatement::execute(database, statement);
        }
    } catch (const std::exception& e) {
        KXLOG_PRINTF(error, "DB exception for query: '%s' error: %s", statement.c_str(), e.what());
        // tryExec returns an error code where exec would throw, so a failed rollback does not
        // escape from the handler.
        if (inTransaction)
            database.tryExec("ROLLBACK TRANSACTION");
    }
}

} // namespace

Application::Application() : m_eventNotifier(std::make_unique<EventNotifier>())
{
    TerminateHandler::install();
    EventNotifier::setInstance(m_eventNotifier.get());
}

Application::~Application()
{
    // Uninstalling waits for posts still running on other threads, so the
    // notifier can go right after.
    EventNotifier::setInstance(nullptr);
    m_eventNotifier.reset();
}

void Application::onDatabaseOpened()
{
    if (!LogDatabase::isDefaultInstanceOpen()) {
        KXLOG_PRINTF(suppo, "logdb is not open, skipping db log rotation");
        return;
    }
    trimLogDatabase(Session::instance()->isTesterMode() ? keptLogSessionsInTesterMode : keptLogSessions);
}

void Application::onLoggedOut()
{
    Session::instance()->reset();
}

void Application::trimLogDatabase(int keep)
{
    KXLOG_PRINTF(suppo, "Rotating db logs, keeping last %d sessions", keep);
    const KxDatabase::Connection connection = LogDatabase::database();
    if (!connection)
        return;
    for (const char* table : logTables)
        trimTable(*connection, table, keep);
}

} // namespace kx
