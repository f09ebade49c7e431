/*
 * Builds and runs the statements of the table-access classes. A function first passes its
 * connection through the usable check, then takes SQL text from the statement and paging builders,
 * and hands it to exec with named values, which prepares, binds and runs in that order. Nothing
 * here keeps state between calls, so a failure is told only by the return value: false, or an
 * empty set.
 */
#include "dao/DaoUtil.h"

#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>

const QChar DaoUtil::likeEscape = QLatin1Char('\\');

bool DaoUtil::usable(const QSqlDatabase& connection, const char* function)
{
    // Validity comes first because the thread test below goes through the connection's driver.
    if (!connection.isValid()) {
        QLOG_ERROR() << "BUG:" << function << "was given no connection; nothing was run";
        Q_ASSERT_X(false, function, "no connection");
        return false;
    }
    if (connection.driver()->thread() != QThread::currentThread()) {
        QLOG_ERROR() << "BUG:" << function << "was given the connection" << connection.connectionName()
                     << "of another thread; nothing was run";
        Q_ASSERT_X(false, function, "connection of another thread");
        return false;
    }
    return true;
}

bool DaoUtil::exec(DebugSqlQuery* query, const QString& sql, std::initializer_list<Binding> values)
{
    // Placeholders exist only once the statement is prepared, so binding has to follow it.
    if (!query->prepare(sql))
        return false;
    for (const Binding& binding : values)
        query->bindValue(QLatin1String(binding.placeholder), binding.value);
    return query->exec();
}

QVariant DaoUtil::text(const QString& value)
{
    // A null QString would be bound as NULL; the one built from "" is empty but not null.
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QString DaoUtil::likeEscaped(const QString& literal)
{
    QString pattern;
    pattern.reserve(literal.size() + 4);
    for (const QChar c : literal) {
        // The escape character is itself escaped, or one typed by the user would swallow the next
        // character: 5%_a becomes 5\%\_a.
        if (c == likeEscape || c == QLatin1Char('%') || c == QLatin1Char('_'))
            pattern += likeEscape;
        pattern += c;
    }
    return pattern;
}

QString DaoUtil::jsonArray(const QStringList& values)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

QString DaoUtil::jsonArray(const QList<int>& values)
{
    // The numbers 1 and 2 give [1,2], where the text overload gives ["1","2"]; an empty list gives
    // [].
    QJsonArray array;
    for (const int value : values)
        array.append(value);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QSet<QString> DaoUtil::selectTextSet(QSqlDatabase db, const char* function, const QString& sql,
                                     std::initializer_list<Binding> values)
{
    QSet<QString> texts;
    if (!usable(db, function))
        return texts;
    DebugSqlQuery query(db);
    if (!exec(&query, sql, values))
        return texts;
    while (query.next())
        texts.insert(query.value(0).toString());
    return texts;
}

QString DaoUtil::insertStatement(const QString& table, const QStringList& columns)
{
    // The first colon ends the literal and the others come from the separator, so a and b give
    // ":a, :b".
    return QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") +
           columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (:") +
           columns.join(QStringLiteral(", :")) + QStringLiteral(")");
}

QString DaoUtil::updateStatement(const QString& table, const QStringList& columns, const QString& key)
{
    QStringList assignments;
    for (const QString& column : columns) {
        // The key appears only in the WHERE clause, so a row's key is never rewritten, and one
        // binding of all columns serves both INSERT and UPDATE.
        if (column != key)
            assignments << column + QStringLiteral(" = :") + column;
    }
    return QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") +
           assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + key + QStringLiteral(" = :") +
           key;
}

// Spelt as numbers: SQLite compiles a statement again each time a value its
// plan looked at is bound anew, and it looks at a bound LIMIT, so a kept
// statement with "LIMIT :limit" was compiled on every run.
QString DaoUtil::pagingClause(int limit, int offset)
{
    if (limit <= 0)
        return QString();
    // An offset without a limit is dropped above, as SQLite takes OFFSET only after LIMIT.
    if (offset <= 0)
        return QStringLiteral(" LIMIT %1").arg(limit);
    return QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit).arg(offset);
}
