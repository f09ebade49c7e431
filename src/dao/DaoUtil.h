#pragma once

#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>

class DebugSqlQuery;
class QSqlQuery;

// What every desktop table-access class shares: the check of the connection a
// call is given, the form in which texts are bound, escaped LIKE patterns, id
// lists as one bound value, and the paging clauses.
class DaoUtil
{
public:
    // Whether a table-access function may run statements on `connection` from
    // the calling thread. An invalid connection is refused, since Qt would take
    // the default connection instead, which belongs to the GUI thread; so is a
    // connection that another thread opened, since a connection is used only by
    // its own thread. A debug build stops there; a release build logs the
    // caller's name and the caller returns its failure value.
    static bool usable(const QSqlDatabase& connection, const char* function);

    // A named value of a statement.
    struct Binding
    {
        const char* placeholder;
        QVariant value;
    };
    // Prepares the statement on the query, binds the values and runs it.
    static bool exec(DebugSqlQuery* query, const QString& sql, std::initializer_list<Binding> values = {});

    // The first column of every row of a statement, as a set; empty when the
    // connection is refused or the statement fails (logged by the query).
    static QSet<QString> selectTextSet(QSqlDatabase db, const char* function, const QString& sql,
                                       std::initializer_list<Binding> values = {});

    // "INSERT INTO table (a, b) VALUES (:a, :b)", and "UPDATE table SET b = :b
    // WHERE a = :a" for the key column a: every column bound by its own name.
    static QString insertStatement(const QString& table, const QStringList& columns);
    static QString updateStatement(const QString& table, const QStringList& columns, const QString& key);

    // Texts are bound as texts, never NULL: a field the server left out is
    // stored as the empty text, so NOT NULL columns take it and "status !=
    // 'deleted'" still holds for it.
    static QVariant text(const QString& value);

    // The escape character of every LIKE of this layer; statements end their
    // patterns with " ESCAPE '\\'".
    static const QChar likeEscape;
    // A literal as a LIKE pattern that matches exactly it: the escape character,
    // '%' and '_' are escaped.
    static QString likeEscaped(const QString& literal);
    // A pattern matching every text that begins with the literal.
    static QString likePrefix(const QString& literal) { return likeEscaped(literal) + QLatin1Char('%'); }

    // Values as one JSON array text, bound as a single value and read in SQL
    // with "SELECT value FROM json_each(:ids)": any number of ids, one
    // statement text, nothing written into the SQL.
    static QString jsonArray(const QStringList& values);
    // Numbers stay numbers, so they compare equal to INTEGER columns.
    static QString jsonArray(const QList<int>& values);

    // " LIMIT <limit>" when the limit is above 0, followed by " OFFSET <offset>"
    // when the offset is above 0 too; the numbers are part of the text.
    static QString pagingClause(int limit, int offset);
};
