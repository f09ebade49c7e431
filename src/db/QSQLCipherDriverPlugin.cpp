/*
 * Gives Qt a SQLite driver for DatabaseDriver::name() and null for other names.
 */
#include "db/QSQLCipherDriverPlugin.h"

#include "db/DatabaseDriver.h"

#include <qsql_sqlite_p.h>

QSqlDriver* QSQLCipherDriverPlugin::create(const QString& name)
{
    if (name == QLatin1String(DatabaseDriver::name()))
        return new QSQLiteDriver();
    return nullptr;
}
