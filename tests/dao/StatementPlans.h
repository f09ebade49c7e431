#pragma once

#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxTableWrites.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

namespace kivo::test {

// The statements a call runs on a connection, with their values, and the
// plan SQLite chose for each: what an index test asks of the table access
// itself rather than of a copy of its SQL. Records from construction until
// it goes; one recorder per connection at a time. Set through the table
// write watch, which keeps its own trace of every connection.
class StatementPlans
{
public:
    explicit StatementPlans(const QSqlDatabase& db) : m_db(db), m_handle(DatabaseHelper::sqliteHandle(db))
    {
        if (m_handle)
            KxTableWrites::setTrace(m_handle, SQLITE_TRACE_STMT, &StatementPlans::trace, this);
    }
    ~StatementPlans()
    {
        if (m_handle)
            KxTableWrites::setTrace(m_handle, 0, nullptr, nullptr);
    }
    StatementPlans(const StatementPlans&) = delete;
    StatementPlans& operator=(const StatementPlans&) = delete;

    // The SELECT statements run so far, each with its values written in.
    const QStringList& statements() const { return m_statements; }

    // Every step of the plans of the SELECT statements run so far, one line.
    QString plans()
    {
        const QStringList run = m_statements;
        if (m_handle)
            KxTableWrites::setTrace(m_handle, 0, nullptr, nullptr);
        QString details;
        for (const QString& statement : run) {
            QSqlQuery plan(m_db);
            if (!plan.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + statement))
                details += QStringLiteral("(no plan for: ") + statement + QStringLiteral(") ");
            while (plan.next())
                details += plan.value(3).toString() + QLatin1Char(' ');
        }
        if (m_handle)
            KxTableWrites::setTrace(m_handle, SQLITE_TRACE_STMT, &StatementPlans::trace, this);
        return details;
    }

private:
    static int trace(unsigned, void* context, void* statement, void*)
    {
        auto* self = static_cast<StatementPlans*>(context);
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (expanded) {
            const QString text = QString::fromUtf8(expanded).trimmed();
            if (text.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) ||
                text.startsWith(QLatin1String("WITH"), Qt::CaseInsensitive))
                self->m_statements << text;
            sqlite3_free(expanded);
        }
        return 0;
    }

    QSqlDatabase m_db;
    sqlite3* m_handle = nullptr;
    QStringList m_statements;
};

} // namespace kivo::test
