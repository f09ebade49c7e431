#include "dao/DaoTransaction.h"

#include "dao/DaoUtil.h"
#include "db/DatabaseHelper.h"
#include "db/DebugSqlQuery.h"

#include <sqlite3.h>

namespace {

// One name for every level: savepoints of the same name nest, and each
// release or rollback reaches the innermost one, which is this object's.
const char savepointName[] = "dao_transaction";

bool run(QSqlDatabase db, const QString& statement)
{
    DebugSqlQuery query(db);
    return query.exec(statement);
}

} // namespace

DaoTransaction::DaoTransaction(QSqlDatabase db, Nesting nesting) : m_db(db)
{
    if (!DaoUtil::usable(m_db, Q_FUNC_INFO))
        return;
    if (nesting == JoinOpen && isOpenOn(m_db)) {
        m_nested = true;
        m_active = run(m_db, QStringLiteral("SAVEPOINT ") + QLatin1String(savepointName));
        return;
    }
    m_active = run(m_db, QStringLiteral("BEGIN IMMEDIATE"));
}

DaoTransaction::~DaoTransaction()
{
    rollback();
}

bool DaoTransaction::commit()
{
    if (!m_active)
        return false;
    const bool committed = run(m_db, m_nested ? QStringLiteral("RELEASE ") + QLatin1String(savepointName)
                                              : QStringLiteral("COMMIT"));
    if (committed)
        m_active = false;
    else
        rollback();
    return committed;
}

void DaoTransaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    if (m_nested) {
        // ROLLBACK TO keeps the savepoint open; the release closes it.
        run(m_db, QStringLiteral("ROLLBACK TO ") + QLatin1String(savepointName));
        run(m_db, QStringLiteral("RELEASE ") + QLatin1String(savepointName));
        return;
    }
    run(m_db, QStringLiteral("ROLLBACK"));
}

bool DaoTransaction::isOpenOn(const QSqlDatabase& db)
{
    sqlite3* connection = DatabaseHelper::sqliteHandle(db);
    return connection != nullptr && sqlite3_get_autocommit(connection) == 0;
}
