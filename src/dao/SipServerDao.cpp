/*
 * Stores and reads SIP server rows, converting between SipServerInfo and table columns in bind and
 * recordToServer. Selectors check their column with isColumn before selectWhere builds the SQL,
 * and insertOrUpdate picks between the two writes by looking the id up first. Reads give a default
 * SipServerInfo or an empty list both when nothing matches and when the statement fails.
 */
#include "dao/SipServerDao.h"

#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"

#include <QSqlRecord>

namespace {

// Column order of SipServerDao::Column.
const char* const kColumnNames[] = {"id", "fqdn", "port", "transport", "multi_device"};

// Guards the plain array kColumnNames, which has no bounds check of its own: 5 would read past its
// last name.
bool isColumn(SipServerDao::Column column)
{
    return column >= SipServerDao::Id && column <= SipServerDao::MultiDevice;
}

// Serves both writes. The insert has no :id placeholder, so the id bound here matters only to the
// update's WHERE clause.
void bind(QSqlQuery* query, const SipServerInfo& info)
{
    query->bindValue(QStringLiteral(":id"), info.id);
    query->bindValue(QStringLiteral(":fqdn"), DaoUtil::text(info.fqdn));
    query->bindValue(QStringLiteral(":port"), static_cast<int>(info.port));
    query->bindValue(QStringLiteral(":transport"), DaoUtil::text(info.transport));
    query->bindValue(QStringLiteral(":multi_device"), info.multiDevice ? 1 : 0);
}

SipServerInfo recordToServer(const QSqlRecord& record, const QString& prefix)
{
    SipServerInfo info;
    info.id = record.value(prefix + QLatin1String("id")).toInt();
    info.fqdn = record.value(prefix + QLatin1String("fqdn")).toString();
    // The cast keeps the low 16 bits, so a stored 70000 would read as 4464; NULL reads as 0.
    info.port = static_cast<quint16>(record.value(prefix + QLatin1String("port")).toInt());
    info.transport = record.value(prefix + QLatin1String("transport")).toString();
    // Any number other than 0 counts as true, while NULL counts as false.
    info.multiDevice = record.value(prefix + QLatin1String("multi_device")).toInt() != 0;
    return info;
}

// The column must have passed isColumn. The text ends after the condition so that selectOneBy can
// append its LIMIT.
QString selectWhere(SipServerDao::Column column)
{
    return QStringLiteral("SELECT * FROM sip_server_info WHERE ") + QLatin1String(kColumnNames[column]) +
           QStringLiteral(" = :qvalue");
}

} // namespace

int SipServerDao::insert(const SipServerInfo& info, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    if (!query.prepare(
            QStringLiteral("INSERT INTO sip_server_info (fqdn, port, transport, multi_device) VALUES "
                           "(:fqdn, :port, :transport, :multi_device)")))
        return 0;
    bind(&query, info);
    // SQLite numbers new rows from 1 in an ordinary table, which leaves 0 free to mean failure.
    return query.exec() ? query.lastInsertId().toInt() : 0;
}

// True means the statement ran, even when no row has the id.
bool SipServerDao::update(const SipServerInfo& info, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(QStringLiteral("UPDATE sip_server_info SET fqdn = :fqdn, port = :port, transport = "
                                      ":transport, multi_device = :multi_device WHERE id = :id")))
        return false;
    bind(&query, info);
    return query.exec();
}

bool SipServerDao::insertOrUpdate(const SipServerInfo& info, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // Whether the row exists, not whether it names a server: a stored row with
    // an empty fqdn is updated, never joined by a second row.
    if (info.id > 0 && selectOneBy(Id, QString::number(info.id), db).id == info.id)
        return update(info, db);
    // Reached for an id of 0 or below and for an id without a row. The new row gets its own id,
    // and the caller's record, being const, keeps the old one.
    return insert(info, db) != 0;
}

// The value is bound as text even for numeric columns. SQLite converts it for a column with
// integer affinity, so "7" finds id 7, which the lookup in insertOrUpdate relies on.
SipServerInfo SipServerDao::selectOneBy(Column column, const QString& value, QSqlDatabase db)
{
    if (!isColumn(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return SipServerInfo();
    DebugSqlQuery query(db);
    if (DaoUtil::exec(&query, selectWhere(column) + QStringLiteral(" LIMIT 1"),
                      {{":qvalue", DaoUtil::text(value)}}) &&
        query.next())
        return recordToServer(query.record(), QString());
    return SipServerInfo();
}

// Without an ORDER BY, which row comes first is defined only while the table holds a single one.
SipServerInfo SipServerDao::selectFirst(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return SipServerInfo();
    DebugSqlQuery query(db);
    if (DaoUtil::exec(&query, QStringLiteral("SELECT * FROM sip_server_info LIMIT 1")) && query.next())
        return recordToServer(query.record(), QString());
    return SipServerInfo();
}

QList<SipServerInfo> SipServerDao::selectBy(Column column, const QString& value, QSqlDatabase db)
{
    QList<SipServerInfo> servers;
    if (!isColumn(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return servers;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, selectWhere(column), {{":qvalue", DaoUtil::text(value)}}))
        return servers;
    while (query.next())
        servers.append(recordToServer(query.record(), QString()));
    return servers;
}
