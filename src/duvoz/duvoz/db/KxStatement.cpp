/*
 * Wraps each SQLiteCpp step, execution and direct SQL call in a scoped timer that hands the query
 * text, start and end times to the benchmark when the call leaves.
 */
#include "duvoz/duvoz/db/KxStatement.h"

#include "duvoz/duvoz/db/DatabaseBenchmark.h"

namespace {

// Registers the run also when the SQLite call throws.
class InvocationTimer
{
public:
    explicit InvocationTimer(const std::string& sql) : m_sql(sql), m_start(kx::DatabaseBenchmark::time()) {}
    ~InvocationTimer()
    {
        // A start that is not above zero registers nothing.
        if (m_start > 0)
            kx::DatabaseBenchmark::registerTimedInvocation(m_sql, m_start, kx::DatabaseBenchmark::time());
    }
    InvocationTimer(const InvocationTimer&) = delete;
    InvocationTimer& operator=(const InvocationTimer&) = delete;

private:
    // Held by reference, so the text must outlive the timer.
    const std::string& m_sql;
    double m_start;
};

} // namespace

bool KxStatement::executeStep()
{
    InvocationTimer timer(getQuery());
    return SQLite::Statement::executeStep();
}

int KxStatement::exec()
{
    InvocationTimer timer(getQuery());
    return SQLite::Statement::exec();
}

int KxStatement::execute(SQLite::Database& database, const std::string& sql)
{
    InvocationTimer timer(sql);
    return database.exec(sql);
}
