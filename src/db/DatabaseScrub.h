#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class QSqlDatabase;

// What of a database may leave the device (a support archive, a ticket): the
// schema whole, and of the rows only the columns on the list, the ids, status
// codes, counts, flags and times a support engineer reads. Every other value
// is left out of the copy: NULL where the column allows it, else an empty
// value of its kind, or the row's number where the column must stay unique.
// A column nobody listed, one a later schema script adds among them, is left
// out too. Tables whose rows are all about patients are copied without rows.
//
// The copy is built from the kept values alone, so nothing else is ever
// written to it, not even for a moment: a crash while it is made leaves a
// file that holds no more than the finished copy would. Full-text indexes
// are made anew from what was copied, and triggers come last, so none fires
// while the rows go in.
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

    // Fills the empty database attached to `source` as `destination` (its
    // schema name) with the cleared copy of `source`'s main database. The
    // first error, empty on success; every step is tried, and a copy that
    // failed must not be used.
    QString copy(QSqlDatabase& source, const QString& destination) const;

private:
    QSet<QString> m_keptColumns;
    QSet<QString> m_urlColumns;
    QStringList m_emptiedTables;
};
