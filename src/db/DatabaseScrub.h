#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class QSqlDatabase;

// What stays of a database copy that leaves the device (a support archive, a
// ticket): the schema whole, and of the rows only the columns on the list,
// the ids, status codes, counts, flags and times a support engineer reads.
// Every other value is cleared: NULL where the column allows it, else an
// empty value of its kind, or the row's number where the column must stay
// unique. A column nobody listed, one a later schema script adds among them,
// is cleared too. Tables whose rows are all about patients lose their rows.
//
// Full-text indexes are made anew from what is left, triggers are kept but
// do not fire while the copy is cleared, and a VACUUM leaves no freed page
// with the old values. Runs on a plaintext copy only, never on the user's
// own file.
class DatabaseScrub
{
public:
    // Columns as "table.column". A URL column keeps its value without the
    // query and fragment.
    DatabaseScrub(const QStringList& keptColumns, const QStringList& emptiedTables,
                  const QStringList& urlColumns = QStringList());

    // The user's database (kivo.db) and the log database (log.db).
    static const DatabaseScrub& mainDatabase();
    static const DatabaseScrub& logDatabase();

    bool keeps(const QString& table, const QString& column) const;
    QStringList keptColumns() const;
    QStringList emptiedTables() const { return m_emptiedTables; }

    // On an open connection to the copy; the first error, empty on success.
    // Every step is tried: a copy meant to be cleared must not pass as cleared.
    QString apply(QSqlDatabase& copy) const;

private:
    QSet<QString> m_keptColumns;
    QSet<QString> m_urlColumns;
    QStringList m_emptiedTables;
};
