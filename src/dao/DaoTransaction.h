#pragma once

#include <QSqlDatabase>

// A write transaction on one connection for the table-access functions that
// must change several rows together. It begins IMMEDIATE, taking the write
// lock at once, so a statement inside cannot fail half way because another
// connection wrote after this one read; the begin goes through the logged
// query and so waits out a busy database. Rolled back unless committed.
class DaoTransaction
{
public:
    explicit DaoTransaction(QSqlDatabase db);
    ~DaoTransaction();
    DaoTransaction(const DaoTransaction&) = delete;
    DaoTransaction& operator=(const DaoTransaction&) = delete;

    // False when the transaction could not begin (the connection is unusable,
    // busy past the retry time, or already inside a transaction).
    bool isActive() const { return m_active; }
    // False when it was not active or the commit failed; it is rolled back then.
    bool commit();
    void rollback();

private:
    QSqlDatabase m_db;
    bool m_active = false;
};
