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
    enum Nesting {
        // Refused (not active) inside a transaction already open on the connection.
        Outermost,
        // Inside a transaction already open on the connection, a savepoint of
        // it: commit releases the savepoint and leaves the outer transaction
        // to decide, a rollback undoes only the statements since it began.
        // Outside one, the same as Outermost.
        JoinOpen,
    };

    explicit DaoTransaction(QSqlDatabase db, Nesting nesting = Outermost);
    ~DaoTransaction();
    DaoTransaction(const DaoTransaction&) = delete;
    DaoTransaction& operator=(const DaoTransaction&) = delete;

    // False when the transaction could not begin (the connection is unusable,
    // busy past the retry time, or, for Outermost, already inside a transaction).
    bool isActive() const { return m_active; }
    // Whether it is a savepoint of a transaction the caller holds.
    bool isNested() const { return m_nested; }
    // False when it was not active or the commit failed; it is rolled back then.
    bool commit();
    void rollback();

    // Whether a transaction is open on the connection (it is not in autocommit
    // mode); false for a connection that is not an open SQLite one.
    static bool isOpenOn(const QSqlDatabase& db);

private:
    QSqlDatabase m_db;
    bool m_active = false;
    bool m_nested = false;
};
