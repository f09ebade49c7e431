#include "dao/DaoTransaction.h"

#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"

DaoTransaction::DaoTransaction(QSqlDatabase db) : m_db(db)
{
    if (!DaoUtil::usable(m_db, Q_FUNC_INFO))
        return;
    DebugSqlQuery query(m_db);
    m_active = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

DaoTransaction::~DaoTransaction()
{
    rollback();
}

bool DaoTransaction::commit()
{
    if (!m_active)
        return false;
    bool committed = false;
    {
        DebugSqlQuery query(m_db);
        committed = query.exec(QStringLiteral("COMMIT"));
    }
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
    DebugSqlQuery query(m_db);
    query.exec(QStringLiteral("ROLLBACK"));
}
