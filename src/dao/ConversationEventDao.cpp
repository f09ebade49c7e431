/*
 * Stores, finds and deletes the rows of conversation_event and turns them into ConversationEvent
 * records. One list of column names drives everything: the insert and update statements are built
 * from it, and a caller's Column value indexes it to pick the column a lookup compares. Writes go
 * through bind, reads of whole records through select and recordToConversationEvent. No state is
 * kept between calls but the two statement texts, and failures come back as 0, false or an empty
 * result.
 */
#include "dao/ConversationEventDao.h"

#include "dao/DaoUtil.h"
#include "db/Database.h"
#include "db/DebugSqlQuery.h"

#include <QSqlRecord>
#include <QStringList>

namespace {

// Indexed by Column value, so the order matters. The id must stay first, because insert drops it
// with mid(1).
const QStringList EVENT_COLUMN_NAMES = {
    QStringLiteral("id"),      QStringLiteral("conversation_id"),
    QStringLiteral("type"),    QStringLiteral("originator_kivo_id"),
    QStringLiteral("payload"), QStringLiteral("timestamp"),
};

// A column name cannot be bound, so it is concatenated into the SQL, and at() requires a valid
// index. With six names, 5 passes while 6 and -1 are refused.
bool selectable(ConversationEventDao::Column column)
{
    return column >= 0 && column < EVENT_COLUMN_NAMES.size();
}

// Shared by insert and update. The id serves the update, since an insert leaves that column to
// SQLite.
void bind(QSqlQuery* query, const ConversationEvent& event)
{
    query->bindValue(QStringLiteral(":id"), event.id);
    query->bindValue(QStringLiteral(":conversation_id"), event.conversationId);
    query->bindValue(QStringLiteral(":type"), event.type);
    query->bindValue(QStringLiteral(":originator_kivo_id"), event.originatorKivoId);
    query->bindValue(QStringLiteral(":payload"), event.payload);
    // An invalid time is bound as a null string, which Qt writes as NULL.
    query->bindValue(QStringLiteral(":timestamp"), event.timestamp.isValid()
                                                       ? QVariant(Database::dateTimeToSqlite(event.timestamp))
                                                       : QVariant(QString()));
}

// The prefix goes before each column name, for queries that alias their columns; select passes
// none. A column absent from the record reads as 0 or an empty string.
ConversationEvent recordToConversationEvent(const QSqlRecord& record, const QString& prefix)
{
    ConversationEvent event;
    event.id = record.value(prefix + QLatin1String("id")).toInt();
    event.conversationId = record.value(prefix + QLatin1String("conversation_id")).toInt();
    event.type = record.value(prefix + QLatin1String("type")).toInt();
    event.originatorKivoId = record.value(prefix + QLatin1String("originator_kivo_id")).toString();
    event.payload = record.value(prefix + QLatin1String("payload")).toString();
    event.timestamp =
        Database::sqliteToDateTime(record.value(prefix + QLatin1String("timestamp")).toString());
    return event;
}

// Callers must have checked the column and the connection already. Ordering by id makes the single
// result of onlyFirst the matching row with the lowest id. A failed query gives the same empty
// list as no match.
QList<ConversationEvent> select(ConversationEventDao::Column column, const QVariant& value, bool onlyFirst,
                                QSqlDatabase db)
{
    QList<ConversationEvent> events;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query,
                       QStringLiteral("SELECT * FROM conversation_event WHERE ") +
                           EVENT_COLUMN_NAMES.at(column) + QStringLiteral(" = :qvalue ORDER BY id") +
                           (onlyFirst ? QStringLiteral(" LIMIT 1") : QString()),
                       {{":qvalue", value}}))
        return events;
    while (query.next())
        events.append(recordToConversationEvent(query.record(), QString()));
    return events;
}

} // namespace

int ConversationEventDao::insert(const ConversationEvent& event, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    // Every column but the id, which SQLite assigns.
    static const QString sql =
        DaoUtil::insertStatement(QStringLiteral("conversation_event"), EVENT_COLUMN_NAMES.mid(1));
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return 0;
    // Must follow prepare, which discards values bound earlier.
    bind(&query, event);
    if (!query.exec())
        return 0;
    return query.lastInsertId().toInt();
}

// Also true when no row has the event's id, since an UPDATE that matches nothing still succeeds.
bool ConversationEventDao::update(const ConversationEvent& event, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    static const QString sql = DaoUtil::updateStatement(QStringLiteral("conversation_event"),
                                                        EVENT_COLUMN_NAMES, QStringLiteral("id"));
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return false;
    bind(&query, event);
    return query.exec();
}

// An id of 0 or below skips the lookup and inserts. An event with id 42 but no such row is
// inserted under a new id, not 42, and the caller's record is left unchanged.
bool ConversationEventDao::insertOrUpdate(const ConversationEvent& event, QSqlDatabase db)
{
    if (event.id > 0 && existsWith(Id, QString::number(event.id), db))
        return update(event, db);
    return insert(event, db) != 0;
}

// A default-constructed event stands for a refused column, a failed query and no match alike.
ConversationEvent ConversationEventDao::selectOneBy(Column column, const QVariant& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return ConversationEvent();
    const QList<ConversationEvent> events = select(column, value, true, db);
    return events.isEmpty() ? ConversationEvent() : events.first();
}

QList<ConversationEvent> ConversationEventDao::selectBy(Column column, const QVariant& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return select(column, value, false, db);
}

bool ConversationEventDao::existsWith(Column column, const QString& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // The row is fetched only if the statement ran, so a failed query also answers false.
    return DaoUtil::exec(&query,
                         QStringLiteral("SELECT id FROM conversation_event WHERE ") +
                             EVENT_COLUMN_NAMES.at(column) + QStringLiteral(" = :qvalue LIMIT 1"),
                         {{":qvalue", DaoUtil::text(value)}}) &&
           query.next();
}

bool ConversationEventDao::delete_(int id, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QStringLiteral("DELETE FROM conversation_event WHERE id = :id"),
                         {{":id", id}});
}

bool ConversationEventDao::deleteAll(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return query.exec(QStringLiteral("DELETE FROM conversation_event"));
}
