/*
 * Checks a typed statement, runs it on a short-lived connection and turns single values into SQL
 * text. run() opens a connection under a fresh name, lets runOn() fill the Result, then closes and
 * unregisters the connection, so overlapping runs share only the name counter. A failure to open,
 * execute or fetch comes back as text in Result::error. run() does not call isAccepted() itself;
 * that check is up to the caller.
 */
#include "debug/dbview/SqlConsole.h"

#include "db/DatabaseHelper.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <atomic>

namespace {

// Each run takes a fresh name: runs may overlap on different pool threads.
QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("SqlConsole-%1").arg(++counter);
}

void runOn(QSqlDatabase database, const QString& statement, SqlConsole::Result* result)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA query_only = ON"))) {
        result->error = query.lastError().text();
        return;
    }
    // Has to be set before exec(); the rows are then read once, front to back.
    query.setForwardOnly(true);
    if (!query.exec(statement)) {
        result->error = query.lastError().text();
        return;
    }
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i)
        result->columns << record.fieldName(i);
    while (query.next()) {
        QVector<QVariant> row(record.count());
        for (int i = 0; i < record.count(); ++i)
            row[i] = query.value(i);
        result->rows << row;
    }
    // next() also returns false on an error midway; the rows read until then stay in the result
    // beside the error text.
    if (query.lastError().isValid())
        result->error = query.lastError().text();
}

} // namespace

bool SqlConsole::isAccepted(const QString& statement)
{
    const QString lower = statement.toLower();
    if (!lower.startsWith(QLatin1String("select ")) && !lower.startsWith(QLatin1String("pragma ")))
        return false;
    // "select 1;" has size 9 and its semicolon at 8, so it passes; "select 1; select 2" has it at
    // 8 of 18 and is refused.
    const int semicolon = lower.indexOf(QLatin1Char(';'));
    return semicolon < 0 || semicolon == lower.size() - 1;
}

SqlConsole::Result SqlConsole::run(const QString& databasePath, const QString& hexKey, const QString& statement)
{
    Result result;
    QElapsedTimer timer;
    timer.start();
    const QString name = nextConnectionName();
    {
        QSqlDatabase database;
        QString error;
        if (!DatabaseHelper::openDatabase(&database, databasePath, hexKey, name, true, false, &error)) {
            result.error = error;
        } else {
            runOn(database, statement, &result);
            database.close();
        }
    }
    // removeDatabase() wants every QSqlDatabase and QSqlQuery on this name gone, hence the inner
    // block above and the copy that ends with runOn().
    QSqlDatabase::removeDatabase(name);
    result.seconds = timer.nsecsElapsed() / 1e9;
    return result;
}

QString SqlConsole::literal(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QByteArray:
        return QStringLiteral("X'%1'").arg(QString::fromLatin1(value.toByteArray().toHex()));
    default:
        // O'Brien becomes 'O''Brien'.
        return QLatin1Char('\'') + value.toString().replace(QLatin1Char('\''), QLatin1String("''")) +
               QLatin1Char('\'');
    }
}
