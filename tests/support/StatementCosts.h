#pragma once

#include "duvoz/duvoz/db/KxTableWrites.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kivo::test {

// What each statement a connection runs while the watch lives costs against
// what it answers: the rows its loops visited (SQLite's scan statistics,
// which the connection collects only when opened after
// KxDatabase::setScanStatistics(true)) and the rows it is about: those it
// returns, those it changes, and for a count the rows counted. A statement
// that reads the history to answer about a few rows visits far more rows than
// it is about, whichever index, partial or not, it went through.
class StatementCosts
{
public:
    // One run of a statement.
    struct Run
    {
        long long visited = 0;
        long long answered = 0;
        // The loops the statistics report (0 for a statement without loops,
        // or for one prepared without statistics).
        int loops = 0;
    };

    explicit StatementCosts(sqlite3* connection) : m_connection(connection)
    {
        KxTableWrites::setTrace(m_connection, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW | SQLITE_TRACE_PROFILE,
                                &StatementCosts::onEvent, this);
    }
    ~StatementCosts() { KxTableWrites::setTrace(m_connection, 0, nullptr, nullptr); }
    StatementCosts(const StatementCosts&) = delete;
    StatementCosts& operator=(const StatementCosts&) = delete;

    // Every statement run, by its text, with the run that visited most rows
    // beyond `perRow` times what it answered.
    std::map<std::string, Run> worst(int perRow) const
    {
        std::map<std::string, Run> out;
        for (const auto& [sql, runs] : m_runs) {
            const Run* worst = nullptr;
            for (const Run& run : runs) {
                if (!worst || run.visited - perRow * run.answered > worst->visited - perRow * worst->answered)
                    worst = &run;
            }
            if (worst)
                out[sql] = *worst;
        }
        return out;
    }
    // The rows every run of every statement visited.
    long long visited() const
    {
        long long rows = 0;
        for (const auto& entry : m_runs) {
            for (const Run& run : entry.second)
                rows += run.visited;
        }
        return rows;
    }

    // Every statement that started, by its text.
    const std::set<std::string>& statements() const { return m_started; }
    // Those started that never ended while the watch lived: their costs are unknown.
    std::set<std::string> unfinished() const
    {
        std::set<std::string> texts;
        for (const std::string& sql : m_started) {
            if (!m_runs.count(sql))
                texts.insert(sql);
        }
        return texts;
    }

private:
    static int onEvent(unsigned type, void* self, void* statement, void* detail)
    {
        auto* costs = static_cast<StatementCosts*>(self);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        if (type == SQLITE_TRACE_STMT) {
            // A trigger's statements come as "-- TRIGGER name" within the
            // statement that fired it, whose run goes on.
            if (static_cast<const char*>(detail)[0] != '-') {
                // A statement kept prepared counts its runs before the watch too.
                sqlite3_stmt_scanstatus_reset(stmt);
                costs->m_running[stmt] = Run();
                if (const char* sql = sqlite3_sql(stmt))
                    costs->m_started.insert(sql);
            }
        } else if (type == SQLITE_TRACE_ROW) {
            costs->m_running[stmt].answered += rowWeight(stmt);
        } else if (type == SQLITE_TRACE_PROFILE) {
            auto running = costs->m_running.find(stmt);
            if (running == costs->m_running.end())
                return 0;
            Run run = running->second;
            costs->m_running.erase(running);
            if (!sqlite3_stmt_readonly(stmt))
                run.answered += sqlite3_changes(sqlite3_db_handle(stmt));
            for (int i = 0;; ++i) {
                sqlite3_int64 visits = 0;
                const char* explain = nullptr;
                if (sqlite3_stmt_scanstatus_v2(stmt, i, SQLITE_SCANSTAT_NVISIT, SQLITE_SCANSTAT_COMPLEX,
                                               &visits) != 0 ||
                    sqlite3_stmt_scanstatus_v2(stmt, i, SQLITE_SCANSTAT_EXPLAIN, SQLITE_SCANSTAT_COMPLEX,
                                               static_cast<void*>(&explain)) != 0)
                    break;
                // Loops over stored rows only: a sorter's entry counts the
                // rows a loop gave it, and json_each reads a bound list.
                if (explain &&
                    (std::strncmp(explain, "SCAN ", 5) == 0 || std::strncmp(explain, "SEARCH ", 7) == 0) &&
                    !std::strstr(explain, " json_each")) {
                    run.visited += visits;
                    ++run.loops;
                }
            }
            sqlite3_stmt_scanstatus_reset(stmt);
            if (const char* sql = sqlite3_sql(stmt))
                costs->m_runs[sql].push_back(run);
        }
        return 0;
    }

    // A row stands for itself, a count for the rows it counted.
    static long long rowWeight(sqlite3_stmt* statement)
    {
        long long counted = 0;
        bool count = false;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            std::string name = sqlite3_column_name(statement, i) ? sqlite3_column_name(statement, i) : "";
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            if (name.find("COUNT(") != std::string::npos) {
                count = true;
                counted += sqlite3_column_int64(statement, i);
            }
        }
        return count ? std::max(counted, 1LL) : 1;
    }

    sqlite3* m_connection;
    std::map<sqlite3_stmt*, Run> m_running;
    std::map<std::string, std::vector<Run>> m_runs;
    std::set<std::string> m_started;
};

} // namespace kivo::test
