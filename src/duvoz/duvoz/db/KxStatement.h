#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>

// A SQLiteCpp statement whose steps and executions are timed for the query
// statistics. kxlib code prepares its statements as KxStatement (and runs
// direct SQL through KxStatement::execute) so that every call is counted;
// with collection off the cost is one read of the switch.
class KxStatement : public SQLite::Statement
{
public:
    using SQLite::Statement::Statement;

    bool executeStep();
    int exec();

    // Runs SQL text that returns no rows on the connection; the number of changed rows.
    static int execute(SQLite::Database& database, const std::string& sql);
};
