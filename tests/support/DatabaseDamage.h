#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

namespace kivo::test {

// Damage only a check of every row finds: a NOT NULL column holding a NULL,
// written behind the schema's back, so every statement of the program still
// runs. Empty when done; else the statement that failed and why.
inline QString damageOnlyACheckOfEveryRowFinds(const QSqlDatabase& db)
{
    QSqlQuery damage(db);
    if (!damage.exec(QStringLiteral("PRAGMA schema_version")) || !damage.next())
        return QStringLiteral("PRAGMA schema_version: ") + damage.lastError().text();
    const int schemaVersion = damage.value(0).toInt();
    const QStringList statements{
        QStringLiteral("CREATE TABLE damaged (a)"),
        QStringLiteral("INSERT INTO damaged VALUES (NULL)"),
        QStringLiteral("PRAGMA writable_schema = ON"),
        QStringLiteral(
            "UPDATE sqlite_master SET sql = 'CREATE TABLE damaged (a NOT NULL)' WHERE name = 'damaged'"),
        QStringLiteral("PRAGMA schema_version = %1").arg(schemaVersion + 2),
        QStringLiteral("PRAGMA writable_schema = OFF")};
    for (const QString& statement : statements) {
        if (!damage.exec(statement))
            return statement + QStringLiteral(": ") + damage.lastError().text();
    }
    return QString();
}

} // namespace kivo::test
