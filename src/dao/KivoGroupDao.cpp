/*
 * Reads and writes groups across their own row, their key row, their memberships and their archive
 * server. Writes of a whole group bind a KivoGroup to a statement built from the column list, and
 * write the group row before the key row. Reads of groups turn a result row into a KivoGroup
 * through fromRecord, which finds columns by prefix and name, so a query's aliases and the prefix
 * passed must agree. The column list, the Column enum and bind() describe the same columns and
 * have to change together.
 */
#include "dao/KivoGroupDao.h"

#include "dao/DaoUtil.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "db/DebugSqlQuery.h"

namespace {

// Column order of KivoGroupDao::Column.
const QStringList& groupColumnNames()
{
    // Indexed directly by the enum value, so a name's position is its meaning: Npi is 10 and
    // names.at(10) is "npi". A column added to the enum needs its name at the same position here,
    // or later selectors read the wrong column.
    static const QStringList names = {
        QStringLiteral("kivo_id"),       QStringLiteral("parent_kivo_id"),
        QStringLiteral("name"),          QStringLiteral("address"),
        QStringLiteral("city"),          QStringLiteral("state"),
        QStringLiteral("zip"),           QStringLiteral("phone"),
        QStringLiteral("fax"),           QStringLiteral("taxonomy_code"),
        QStringLiteral("npi"),           QStringLiteral("acronym"),
        QStringLiteral("belongs"),       QStringLiteral("open_membership"),
        QStringLiteral("private_key"),   QStringLiteral("public_key"),
        QStringLiteral("can_broadcast"), QStringLiteral("can_message"),
        QStringLiteral("deleted"),       QStringLiteral("type"),
    };
    return names;
}

// Has to pass before a column is used as an index into groupColumnNames(), because at() requires
// an index inside the list. The range is 0 to 15, so CanBroadcast (16) and what follows are
// refused, as is a negative number.
bool isSelectable(KivoGroupDao::Column column)
{
    return column >= KivoGroupDao::KivoId && column <= KivoGroupDao::PublicKey;
}

// These two names stand in the list for the sake of selectors, but they belong to sip_contact.
// They therefore need the other table's qualifier in a join and have no place in a statement on
// kivo_group.
bool isKeyColumn(KivoGroupDao::Column column)
{
    return column == KivoGroupDao::PrivateKey || column == KivoGroupDao::PublicKey;
}

// The columns of kivo_group itself, in list order.
QStringList tableColumns()
{
    QStringList columns = groupColumnNames();
    // The higher position goes first: removing 15 leaves 14 where it was. In the other order,
    // public_key would have moved down to 14 and removing 15 would take can_broadcast instead.
    columns.removeAt(KivoGroupDao::PublicKey);
    columns.removeAt(KivoGroupDao::PrivateKey);
    return columns;
}

// Built on first use and kept, since the column list never changes while the program runs. The
// placeholders have to match the names that bind() fills in.
const QString& insertStatement()
{
    static const QString sql = DaoUtil::insertStatement(QStringLiteral("kivo_group"), tableColumns());
    return sql;
}

// The row to change is found by kivo_id, so an update cannot give a group a new kivo id; it would
// address another row instead.
const QString& updateStatement()
{
    static const QString sql =
        DaoUtil::updateStatement(QStringLiteral("kivo_group"), tableColumns(), QStringLiteral("kivo_id"));
    return sql;
}

// A column name cannot be bound in SQL, so it is taken from the fixed list and only the value is
// left as :qvalue. Name ends the statement in "g.name = :qvalue", PublicKey in
// "sip_contact.public_key = :qvalue". The qualifier keeps a name that both tables have from being
// ambiguous. The caller must have checked the column with isSelectable.
QString joinedSelectWhere(KivoGroupDao::Column column)
{
    const QString table = isKeyColumn(column) ? QStringLiteral("sip_contact.") : QStringLiteral("g.");
    return QStringLiteral(
               "SELECT * FROM kivo_group g INNER JOIN sip_contact ON sip_contact.contact_kivo_id = "
               "g.kivo_id WHERE ") +
           table + groupColumnNames().at(column) + QStringLiteral(" = :qvalue");
}

// Fills the placeholders of both the insert and the update, which share one column list. The
// private and public key are not bound here, since SipContactDao writes them.
void bind(QSqlQuery* query, const KivoGroup& group)
{
    const auto text = [query](const char* placeholder, const QString& value) {
        query->bindValue(QLatin1String(placeholder), DaoUtil::text(value));
    };
    text(":kivo_id", group.kivoId);
    text(":parent_kivo_id", group.parentKivoId);
    text(":name", group.name);
    text(":address", group.address);
    text(":city", group.city);
    text(":state", group.state);
    text(":zip", group.zip);
    text(":phone", group.phone);
    text(":fax", group.fax);
    text(":taxonomy_code", group.taxonomyCode);
    text(":npi", group.npi);
    text(":acronym", group.acronym);
    query->bindValue(QStringLiteral(":belongs"), group.belongs);
    query->bindValue(QStringLiteral(":open_membership"), group.openMembership);
    query->bindValue(QStringLiteral(":can_broadcast"), group.canBroadcast);
    query->bindValue(QStringLiteral(":can_message"), group.canMessage);
    // Written as 1 or 0 because the listing and the counts compare the column with the number 0.
    query->bindValue(QStringLiteral(":deleted"), group.deleted ? 1 : 0);
    query->bindValue(QStringLiteral(":type"), group.groupType);
}

// True means that the statement ran, not that a row changed: an update for a kivo id without a row
// matches nothing and still succeeds.
bool writeRow(const QString& sql, const KivoGroup& group, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return false;
    bind(&query, group);
    return query.exec();
}

// The query must have been executed and not yet stepped, since the first next() moves to the first
// row. The prefix is the one its column aliases carry, empty for "SELECT *".
QList<KivoGroup> readGroups(DebugSqlQuery& query, const QString& prefix)
{
    QList<KivoGroup> groups;
    while (query.next())
        groups.append(KivoGroupDao::fromRecord(query.record(), prefix));
    return groups;
}

// The outcome of running the query comes in as an argument, so the statement has been executed by
// the time the row is read here. A failed statement gives 0, which a caller cannot tell from a
// true count of 0.
int readCount(DebugSqlQuery& query, bool ran)
{
    return ran && query.next() ? query.value(0).toInt() : 0;
}

} // namespace

bool KivoGroupDao::insert(const KivoGroup& group, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // The key row is tried only after the group row was written. When false comes from the second
    // step, the group row is already there, and since no transaction is opened here, undoing it is
    // up to the caller.
    return writeRow(insertStatement(), group, db) && SipContactDao::insert(group, db);
}

bool KivoGroupDao::update(const KivoGroup& group, bool alsoContact, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    if (!writeRow(updateStatement(), group, db))
        return false;
    // Without alsoContact the result is that of the group row alone, and the stored keys stay as
    // they are even when the record carries others.
    return !alsoContact || SipContactDao::update(group, db);
}

// A kivo id that has a row takes the update, any other the insert. existsWith is also false when
// its own statement fails, in which case the insert is tried.
bool KivoGroupDao::insertOrUpdate(const KivoGroup& group, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // Asked of kivo_group alone: a row whose key row is missing is updated,
    // and its key row written below.
    const bool written =
        writeRow(existsWith(KivoId, group.kivoId, db) ? updateStatement() : insertStatement(), group, db);
    return written && SipContactDao::insertOrUpdate(group, db);
}

bool KivoGroupDao::delete_(const QString& groupKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    const QVariant id = DaoUtil::text(groupKivoId);
    DebugSqlQuery group(db);
    // Each outcome is kept in its own variable and combined only at the end. Chaining the calls
    // with && would stop at the first failure and leave the later tables untouched.
    const bool groupDeleted = DaoUtil::exec(
        &group, QStringLiteral("DELETE FROM kivo_group WHERE kivo_id = :kivo_id"), {{":kivo_id", id}});
    DebugSqlQuery members(db);
    const bool membersDeleted =
        DaoUtil::exec(&members, QStringLiteral("DELETE FROM user_group WHERE group_kivo_id = :kivo_id"),
                      {{":kivo_id", id}});
    const bool keysDeleted = SipContactDao::delete_(groupKivoId, db);
    // deleteKivoStorForGroup reads only the kivo id, so a group with nothing else set is enough.
    KivoGroup deleted;
    deleted.kivoId = groupKivoId;
    const bool kivoStorDeleted = deleteKivoStorForGroup(deleted, db);
    return groupDeleted && membersDeleted && keysDeleted && kivoStorDeleted;
}

// There is no WHERE, so this reaches every row. Afterwards allGroups and count find nothing until
// a later write stores a group with deleted at 0, while selectOneBy and selectBy still return the
// marked groups.
bool KivoGroupDao::setAllGroupsDeleted(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(
        &query,
        QStringLiteral(
            "UPDATE kivo_group SET can_message = :can_message, can_broadcast = :can_broadcast, deleted = "
            ":deleted"),
        {{":can_message", false}, {":can_broadcast", false}, {":deleted", 1}});
}

// Groups marked deleted are found too, so a caller that wants live groups has to look at the
// deleted field. When several rows match, which one is returned is left to SQLite, as there is no
// ordering.
KivoGroup KivoGroupDao::selectOneBy(Column column, const QString& value, QSqlDatabase db)
{
    if (!isSelectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return KivoGroup();
    DebugSqlQuery query(db);
    // The limit can simply be appended because the joined statement ends in its WHERE condition.
    if (DaoUtil::exec(&query, joinedSelectWhere(column) + QStringLiteral(" LIMIT 1"),
                      {{":qvalue", DaoUtil::text(value)}}) &&
        query.next())
        return fromRecord(query.record(), QString());
    return KivoGroup();
}

// An empty list stands for no match, a refused column and a failed statement alike. Like
// selectOneBy, it does not leave out groups marked deleted.
QList<KivoGroup> KivoGroupDao::selectBy(Column column, const QString& value, QSqlDatabase db)
{
    if (!isSelectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return QList<KivoGroup>();
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, joinedSelectWhere(column), {{":qvalue", DaoUtil::text(value)}}))
        return QList<KivoGroup>();
    return readGroups(query, QString());
}

// Differs from testing selectOneBy for an empty result: a group without a key row exists here but
// is not returned there. Groups marked deleted count as existing.
bool KivoGroupDao::existsWith(Column column, const QString& value, QSqlDatabase db)
{
    // The keys are columns of the key row, which this test does not read.
    if (!isSelectable(column) || isKeyColumn(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("SELECT kivo_id FROM kivo_group WHERE ") +
                             groupColumnNames().at(column) + QStringLiteral(" = :qvalue LIMIT 1"),
                         {{":qvalue", DaoUtil::text(value)}}) &&
           query.next();
}

QList<KivoGroup> KivoGroupDao::allGroups(QSqlDatabase db, int limit, int offset)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QList<KivoGroup>();
    // The key row is joined outside: a group is listed whether it has keys or not.
    DebugSqlQuery query(db);
    // The three joined tables share column names, so each column gets its own alias, and the "g_"
    // in front is the prefix handed to readGroups. The parent's name is "g_pg_name", which
    // fromRecord looks up as "g_" followed by "pg_name". The parent is joined without a test of
    // its deleted column, so a group keeps its parent's name when the parent is marked deleted. A
    // group without a parent row gets empty parent texts.
    if (!query.prepare(
            QStringLiteral(
                "SELECT g.kivo_id AS g_kivo_id, g.parent_kivo_id AS g_parent_kivo_id, g.name AS g_name, "
                "g.address AS g_address, g.city AS g_city, g.state AS g_state, g.zip AS g_zip, g.phone AS "
                "g_phone, g.fax AS g_fax, g.taxonomy_code AS g_taxonomy_code, g.npi AS g_npi, g.acronym AS "
                "g_acronym, g.belongs AS g_belongs, g.open_membership AS g_open_membership, g.can_broadcast "
                "AS "
                "g_can_broadcast, g.can_message AS g_can_message, g.deleted AS g_deleted, g.type AS g_type, "
                "c.private_key AS g_private_key, c.public_key AS g_public_key, pg.name AS g_pg_name, "
                "pg.acronym AS g_pg_acronym FROM kivo_group g LEFT OUTER JOIN kivo_group pg ON "
                "(g.parent_kivo_id = pg.kivo_id) LEFT OUTER JOIN sip_contact c ON (c.contact_kivo_id = "
                "g.kivo_id) WHERE g.deleted = 0 ORDER BY g.kivo_id, g.name") +
            DaoUtil::pagingClause(limit, offset)))
        return QList<KivoGroup>();
    if (!query.exec())
        return QList<KivoGroup>();
    return readGroups(query, QStringLiteral("g_"));
}

int KivoGroupDao::count(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    return readCount(
        query, DaoUtil::exec(&query, QStringLiteral("SELECT COUNT(*) FROM kivo_group WHERE deleted = 0")));
}

// Counts membership rows whose group has a row that is not deleted. A membership that points to a
// group without a row drops out through the inner join.
int KivoGroupDao::countForUser(const QString& userKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    return readCount(query,
                     DaoUtil::exec(&query,
                                   QStringLiteral("SELECT COUNT(*) FROM kivo_group g INNER JOIN user_group "
                                                  "ug ON (g.kivo_id = ug.group_kivo_id) WHERE "
                                                  "ug.user_kivo_id = :user_kivo_id AND g.deleted = 0"),
                                   {{":user_kivo_id", DaoUtil::text(userKivoId)}}));
}

QList<KivoUser> KivoGroupDao::users(KivoGroup* group, QSqlDatabase db)
{
    // Emptied before anything can fail, so after a failure the group holds no members rather than
    // those of an earlier call.
    group->users.clear();
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return group->users;
    DebugSqlQuery query(db);
    // Inner joins drop members without a user row or without a key row. A user whose status is
    // NULL is dropped as well, since in SQL a comparison with NULL is not true.
    if (!DaoUtil::exec(
            &query,
            QStringLiteral(
                "SELECT u.kivo_id AS u_kivo_id, u.first_name AS u_first_name, u.last_name AS u_last_name, "
                "u.middle_name AS u_middle_name, u.address AS u_address, u.city AS u_city, u.state AS "
                "u_state, "
                "u.zip AS u_zip, u.mobile AS u_mobile, u.phone AS u_phone, u.fax AS u_fax, u.profession AS "
                "u_profession, u.credentials AS u_credentials, u.taxonomy_code AS u_taxonomy_code, u.npi AS "
                "u_npi, u.email AS u_email, c.public_key AS u_public_key, u.status AS u_status, u.favourite "
                "AS "
                "u_favourite, u.presence_status AS u_presence_status, u.presence_message AS "
                "u_presence_message, "
                "u.forwarding_kivo_id AS u_forwarding_kivo_id, u.pager_info AS u_pager_info, "
                "u.is_pager_only_user AS u_is_pager_only_user FROM user_group JOIN kivo_user u ON "
                "(user_group.user_kivo_id = u.kivo_id) JOIN sip_contact c ON (c.contact_kivo_id = u.kivo_id) "
                "WHERE user_group.group_kivo_id = :group_kivo_id AND u.status != 'deleted'"),
            {{":group_kivo_id", DaoUtil::text(group->kivoId)}}))
        return group->users;
    const QString myId = KivoUserDao::myKivoId();
    while (query.next()) {
        const QSqlRecord record = query.record();
        // With no signed-in id known, the test is skipped and nobody is left out.
        if (!myId.isEmpty() && record.value(QStringLiteral("u_kivo_id")).toString() == myId)
            continue;
        group->users.append(KivoUserDao::fromRecord(record, QStringLiteral("u_")));
    }
    return group->users;
}

// Unlike users(), this does not join the key rows, so members without keys are counted and the two
// numbers can differ. With five members, one deleted and one a service account, the result is 3. A
// NULL status does not pass NOT IN and is not counted.
int KivoGroupDao::memberCount(const QString& groupKivoId, const QString& accessType, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    if (!query.prepare(
            QStringLiteral("SELECT COUNT(*) FROM user_group JOIN kivo_user u ON (user_group.user_kivo_id "
                           "= u.kivo_id) WHERE user_group.group_kivo_id = :group_kivo_id AND u.status "
                           "NOT IN (:deleted_status, :kivostor_status, :kivodirect_status)") +
            (accessType.isEmpty() ? QString()
                                  : QStringLiteral(" AND user_group.access_type = :access_type"))))
        return 0;
    query.bindValue(QStringLiteral(":group_kivo_id"), DaoUtil::text(groupKivoId));
    query.bindValue(QStringLiteral(":deleted_status"), KivoUserDao::accountStatusToText(KivoUser::Deleted));
    query.bindValue(QStringLiteral(":kivostor_status"),
                    KivoUserDao::accountStatusToText(KivoUser::KivoStorService));
    query.bindValue(QStringLiteral(":kivodirect_status"),
                    KivoUserDao::accountStatusToText(KivoUser::KivoDirectService));
    query.bindValue(QStringLiteral(":access_type"), DaoUtil::text(accessType));
    return readCount(query, query.exec());
}

// Looks at the membership row alone: a user marked deleted still counts as contained while that
// row exists.
bool KivoGroupDao::containsUser(const KivoGroup& group, const QString& userKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(
               &query,
               QStringLiteral("SELECT user_kivo_id FROM user_group WHERE group_kivo_id = :group_kivo_id "
                              "AND user_kivo_id = :user_kivo_id LIMIT 1"),
               {{":group_kivo_id", DaoUtil::text(group.kivoId)},
                {":user_kivo_id", DaoUtil::text(userKivoId)}}) &&
           query.next();
}

// Succeeds for a group that has no members. The group's own row, its keys and its archive server
// are left alone.
bool KivoGroupDao::removeAllUsers(const QString& groupKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("DELETE FROM user_group WHERE group_kivo_id = :group_kivo_id"),
                         {{":group_kivo_id", DaoUtil::text(groupKivoId)}});
}

// One matching member settles the answer, hence the constant column and the limit. A failed
// statement reads as false, the same as having no such member.
bool KivoGroupDao::hasPagerOnlyUser(const KivoGroup& group, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("SELECT 1 FROM user_group ug JOIN kivo_user u ON (ug.user_kivo_id = "
                                        "u.kivo_id) WHERE ug.group_kivo_id = :group_kivo_id AND "
                                        "u.is_pager_only_user = 1 AND u.status != 'deleted' LIMIT 1"),
                         {{":group_kivo_id", DaoUtil::text(group.kivoId)}}) &&
           query.next();
}

KivoUser KivoGroupDao::kivoStorForGroup(const QString& groupKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return KivoUser();
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(
            &query, QStringLiteral("SELECT kivo_id FROM group_kivostor WHERE group_kivo_id = :group_kivo_id"),
            {{":group_kivo_id", DaoUtil::text(groupKivoId)}}) ||
        !query.next())
        return KivoUser();
    // The table stores only the server's kivo id, so the user is read in a second step. An id
    // without a user row gives whatever selectOneBy returns for no match.
    return KivoUserDao::selectOneBy(KivoUserDao::KivoId, query.value(0).toString(), db);
}

bool KivoGroupDao::setKivoStorForGroup(const KivoGroup& group, const KivoUser& kivoStor, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // The table has only these two columns, so a replaced row loses nothing.
    DebugSqlQuery query(db);
    // SQLite replaces a row only where a uniqueness constraint is violated, so keeping one server
    // per group depends on group_kivo_id being unique in this table.
    return DaoUtil::exec(
        &query,
        QStringLiteral("INSERT OR REPLACE INTO group_kivostor (group_kivo_id, kivo_id) VALUES "
                       "(:group_id, :user_id)"),
        {{":group_id", DaoUtil::text(group.kivoId)}, {":user_id", DaoUtil::text(kivoStor.kivoId)}});
}

// Uses nothing of the group but its kivo id, and succeeds when no server was set.
bool KivoGroupDao::deleteKivoStorForGroup(const KivoGroup& group, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QStringLiteral("DELETE FROM group_kivostor WHERE group_kivo_id = :group_id"),
                         {{":group_id", DaoUtil::text(group.kivoId)}});
}

QSet<KivoGroup> KivoGroupDao::groupsForKivoStor(const KivoUser& kivoStor, QSqlDatabase db)
{
    QSet<KivoGroup> groups;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return groups;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query,
                       QStringLiteral("SELECT group_kivo_id FROM group_kivostor WHERE kivo_id = :kivo_id"),
                       {{":kivo_id", DaoUtil::text(kivoStor.kivoId)}}))
        return groups;
    // The ids are collected before any group is read, so the loop over this query is finished when
    // the lookups start statements of their own on the same connection.
    QStringList groupIds;
    while (query.next())
        groupIds.append(query.value(0).toString());
    for (const QString& groupId : groupIds) {
        const KivoGroup group = selectOneBy(KivoId, groupId, db);
        // An id without a group row or without a key row comes back as an empty group, which must
        // not enter the set as if it were one the server serves.
        if (!group.kivoId.isEmpty())
            groups.insert(group);
    }
    return groups;
}

KivoGroup KivoGroupDao::fromRecord(const QSqlRecord& record, const QString& prefix)
{
    // A column the row does not have gives an invalid QVariant, which converts to empty text,
    // false or 0. That is why one function can serve several queries: a "SELECT *" row has no
    // pg_name, so the parent's name just stays empty.
    const auto valueOf = [&](const char* name) { return record.value(prefix + QLatin1String(name)); };
    KivoGroup group;
    // Runs before the assignments below, so the group's own values have the last word on fields
    // that both set, the contact type among them.
    SipContactDao::recordToContactFill(&group, record, prefix);
    group.kivoId = valueOf("kivo_id").toString();
    group.parentKivoId = valueOf("parent_kivo_id").toString();
    group.name = valueOf("name").toString();
    group.address = valueOf("address").toString();
    group.city = valueOf("city").toString();
    group.state = valueOf("state").toString();
    group.zip = valueOf("zip").toString();
    group.phone = valueOf("phone").toString();
    group.fax = valueOf("fax").toString();
    group.taxonomyCode = valueOf("taxonomy_code").toString();
    group.npi = valueOf("npi").toString();
    group.acronym = valueOf("acronym").toString();
    group.belongs = valueOf("belongs").toBool();
    group.openMembership = valueOf("open_membership").toBool();
    group.canBroadcast = valueOf("can_broadcast").toBool();
    group.canMessage = valueOf("can_message").toBool();
    group.deleted = valueOf("deleted").toBool();
    // A joined row's "type" is the group's own column (the first of that
    // name), not the key row's: the contact type follows from the group type,
    // as it does for a group the server describes.
    group.groupType = valueOf("type").toInt();
    group.contactType = group.groupType == KivoGroup::RoleGroup ? SipContact::Role : SipContact::Group;
    group.parentName = valueOf("pg_name").toString();
    group.parentAcronym = valueOf("pg_acronym").toString();
    return group;
}
