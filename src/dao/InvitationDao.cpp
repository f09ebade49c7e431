/*
 * Maps invitations to rows of the invitation table and back. The public functions check the column
 * and the connection, then hand finished SQL to the helpers above them: write binds a whole record
 * for both INSERT and UPDATE, list turns result rows into records, and count tallies by status.
 * Column names come from one shared list, indexed by the Column value, and caller values are bound
 * rather than written into the SQL. The helpers do not check the connection themselves, so a new
 * public function has to do it first.
 */
#include "dao/InvitationDao.h"

#include "dao/DaoUtil.h"
#include "db/Database.h"
#include "db/DebugSqlQuery.h"

#include <QSqlRecord>
#include <QStringList>

#include <algorithm>

namespace {

// The order is a contract: a Column value is used as an index into this list, so an entry moved
// here would make a selector search the wrong column. The names also serve as placeholders, so
// bind and recordToInvitation must spell them exactly as here, "invated_at" included.
const QStringList COLUMN_NAMES = {
    QStringLiteral("uuid"),       QStringLiteral("url"),        QStringLiteral("invated_at"),
    QStringLiteral("status"),     QStringLiteral("first_name"), QStringLiteral("last_name"),
    QStringLiteral("email"),      QStringLiteral("mobile"),     QStringLiteral("kivo_id"),
    QStringLiteral("avatar_url"),
};

// Columns appended later are not selectable through the selector operations.
bool selectable(InvitationDao::Column column)
{
    // Also the bounds check for COLUMN_NAMES.at(column), so it must come before the SQL is built.
    return column >= InvitationDao::Uuid && column <= InvitationDao::KivoId;
}

// NULL for an empty text: an empty e-mail address or kivo id must not match
// every invitation that lacks one.
QVariant optionalText(const QString& value)
{
    // A QVariant of type String without a value is null, and is bound as NULL. SQL's "=" is never
    // true for NULL, so a search for the empty text does not find these rows.
    return value.isEmpty() ? QVariant(QVariant::String) : QVariant(value);
}

// Stored in local time, whatever zone the caller's time carries, so that it
// reads back as the same instant; NULL when not valid.
QVariant storedTime(const QDateTime& time)
{
    return time.isValid() ? QVariant(Database::dateTimeToSqlite(time.toLocalTime()))
                          : QVariant(QVariant::String);
}

// Every column of COLUMN_NAMES needs a binding here, since both statements are generated from that
// list. The uuid is the one text kept as an empty text rather than NULL, because it is the key
// that rows are looked up by.
void bind(QSqlQuery* query, const Invitation& invitation)
{
    query->bindValue(QStringLiteral(":uuid"), DaoUtil::text(invitation.uuid));
    query->bindValue(QStringLiteral(":url"), optionalText(invitation.url));
    query->bindValue(QStringLiteral(":invated_at"), storedTime(invitation.invitedAt));
    query->bindValue(QStringLiteral(":status"), static_cast<int>(invitation.status));
    query->bindValue(QStringLiteral(":first_name"), optionalText(invitation.contact.firstName));
    query->bindValue(QStringLiteral(":last_name"), optionalText(invitation.contact.lastName));
    query->bindValue(QStringLiteral(":email"), optionalText(invitation.contact.email));
    query->bindValue(QStringLiteral(":mobile"), optionalText(invitation.contact.mobile));
    query->bindValue(QStringLiteral(":kivo_id"), optionalText(invitation.contact.kivoId));
    query->bindValue(QStringLiteral(":avatar_url"), optionalText(invitation.contact.avatarUrl));
}

Invitation recordToInvitation(const QSqlRecord& record, const QString& prefix)
{
    Invitation invitation;
    invitation.uuid = record.value(prefix + QLatin1String("uuid")).toString();
    invitation.url = record.value(prefix + QLatin1String("url")).toString();
    invitation.invitedAt =
        Database::sqliteToDateTime(record.value(prefix + QLatin1String("invated_at")).toString());
    // A number that stands for no known status reads as NoStatus, so the row is still returned
    // rather than lost.
    invitation.status = Invitation::statusFromNumber(record.value(prefix + QLatin1String("status")).toLongLong())
                            .value_or(Invitation::NoStatus);
    invitation.contact.firstName = record.value(prefix + QLatin1String("first_name")).toString();
    invitation.contact.lastName = record.value(prefix + QLatin1String("last_name")).toString();
    invitation.contact.email = record.value(prefix + QLatin1String("email")).toString();
    invitation.contact.mobile = record.value(prefix + QLatin1String("mobile")).toString();
    invitation.contact.kivoId = record.value(prefix + QLatin1String("kivo_id")).toString();
    invitation.contact.avatarUrl = record.value(prefix + QLatin1String("avatar_url")).toString();
    return invitation;
}

// True when the statement ran; an UPDATE that matches no row counts as success too.
bool write(const QString& sql, const Invitation& invitation, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return false;
    bind(&query, invitation);
    return query.exec();
}

// A failed statement and one without matches both give an empty list.
QList<Invitation> list(const QString& sql, std::initializer_list<DaoUtil::Binding> values, QSqlDatabase db)
{
    QList<Invitation> invitations;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, sql, values))
        return invitations;
    while (query.next())
        invitations.append(recordToInvitation(query.record(), QString()));
    return invitations;
}

// The received statuses as SQL numbers; constants of the record, not input.
QString receivedStatusList()
{
    QList<int> statuses;
    for (const Invitation::Status status : Invitation::receivedStatuses())
        statuses << static_cast<int>(status);
    // Sorting makes the SQL text the same whatever order the statuses are given in: 3 and 1 always
    // give "1, 3".
    std::sort(statuses.begin(), statuses.end());
    QStringList numbers;
    for (const int status : statuses)
        numbers << QString::number(status);
    return numbers.join(QStringLiteral(", "));
}

// The operator is put into the SQL as it stands, so it must be one of the two constants the
// callers below pass, IN or NOT IN. A failed query counts as 0.
int count(const QString& inOrNotIn, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM invitation WHERE ") +
                        COLUMN_NAMES.at(InvitationDao::Status) + QLatin1Char(' ') + inOrNotIn +
                        QStringLiteral(" (") + receivedStatusList() + QLatin1Char(')');
    if (query.exec(sql) && query.next())
        return query.value(0).toInt();
    return 0;
}

} // namespace

bool InvitationDao::insert(const Invitation& invitation, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // Built once, on the first call. It stays correct because the column list is constant.
    static const QString sql = DaoUtil::insertStatement(QStringLiteral("invitation"), COLUMN_NAMES);
    return write(sql, invitation, db);
}

bool InvitationDao::update(const Invitation& invitation, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // With the uuid as key, the other nine columns are all overwritten: a field left empty in the
    // record clears the stored one to NULL.
    static const QString sql =
        DaoUtil::updateStatement(QStringLiteral("invitation"), COLUMN_NAMES, COLUMN_NAMES.at(Uuid));
    return write(sql, invitation, db);
}

bool InvitationDao::insertOrUpdate(const Invitation& invitation, QSqlDatabase db)
{
    // An empty uuid is refused, as it would identify no particular invitation, and all records
    // without one would overwrite the same row.
    if (!DaoUtil::usable(db, Q_FUNC_INFO) || invitation.uuid.isEmpty())
        return false;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, QStringLiteral("SELECT uuid FROM invitation WHERE uuid = :uuid LIMIT 1"),
                       {{":uuid", invitation.uuid}}))
        return false;
    // A failed look-up stops above: inserting then could add a second row.
    return query.next() ? update(invitation, db) : insert(invitation, db);
}

bool InvitationDao::removeByUuid(const QString& uuid, QSqlDatabase db)
{
    // The connection check is left to removeBy, which makes it before running anything.
    return removeBy(Uuid, DaoUtil::text(uuid), db);
}

bool InvitationDao::removeBy(Column column, const QVariant& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // More than one row can go, for example all those with the same status. The value is bound as
    // given: a null one compares with NULL, so the statement succeeds and removes nothing.
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("DELETE FROM invitation WHERE ") + COLUMN_NAMES.at(column) +
                             QStringLiteral(" = :qvalue"),
                         {{":qvalue", value}});
}

Invitation InvitationDao::selectOneBy(Column column, const QString& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return Invitation();
    // The column name can be joined into the text because it comes from COLUMN_NAMES; only the
    // value is the caller's, and it is bound. There is no ORDER BY, so when several rows match,
    // which of them is returned is not fixed.
    const QList<Invitation> found = list(QStringLiteral("SELECT * FROM invitation WHERE ") +
                                             COLUMN_NAMES.at(column) + QStringLiteral(" = :qvalue LIMIT 1"),
                                         {{":qvalue", DaoUtil::text(value)}}, db);
    return found.isEmpty() ? Invitation() : found.first();
}

QList<Invitation> InvitationDao::selectBy(Column column, const QString& value, QSqlDatabase db)
{
    if (!selectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    // Rows come in whatever order SQLite yields them; a caller that needs an order has to sort.
    return list(QStringLiteral("SELECT * FROM invitation WHERE ") + COLUMN_NAMES.at(column) +
                    QStringLiteral(" = :qvalue"),
                {{":qvalue", DaoUtil::text(value)}}, db);
}

QList<Invitation> InvitationDao::selectAll(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return {};
    return list(QStringLiteral("SELECT * FROM invitation"), {}, db);
}

int InvitationDao::sentCount(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    // Sent means every status outside the received list, NoStatus included unless that list holds
    // it. If the list were 2 and 3, rows with 1, 2, 3 and 3 would count as one sent and three
    // received.
    return count(QStringLiteral("NOT IN"), db);
}

int InvitationDao::receivedCount(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    // The complement of sentCount over the same status list, so a row with a status is counted by
    // exactly one of the two.
    return count(QStringLiteral("IN"), db);
}
