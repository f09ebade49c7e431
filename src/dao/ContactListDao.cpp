#include "dao/ContactListDao.h"

#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"

#include <QSqlQuery>
#include <QStringList>

namespace {

// Users who are contacts at all: not deleted, no service account.
const char* const kListedStatus = " u.status NOT IN ('deleted', 'kivostor', 'kivodirect') ";

// Word n as a pattern matching any text that contains it; for the middle
// name its dots are dropped, so "q." finds Quincy.
QString wordPlaceholder(int n)
{
    return QStringLiteral(":word%1").arg(n);
}

QString middlePlaceholder(int n)
{
    return QStringLiteral(":middle%1").arg(n);
}

QString containing(const QString& word)
{
    return QLatin1Char('%') + DaoUtil::likeEscaped(word) + QLatin1Char('%');
}

QString like(const char* column, const QString& placeholder)
{
    return QStringLiteral("u.") + QLatin1String(column) + QStringLiteral(" LIKE ") + placeholder +
           QStringLiteral(" ESCAPE '\\'");
}

// A group's name, or a word of it after a blank, begins with the filter.
QString groupNameCondition()
{
    return QStringLiteral(" AND (g.name LIKE :name_prefix ESCAPE '\\' OR g.name LIKE :word_prefix ESCAPE '\\') ");
}

void bindGroupFilter(QSqlQuery* query, const QString& myKivoId, const QString& filter)
{
    query->bindValue(QStringLiteral(":my_kivo_id"), DaoUtil::text(myKivoId));
    if (filter.isEmpty())
        return;
    query->bindValue(QStringLiteral(":name_prefix"), DaoUtil::likePrefix(filter));
    query->bindValue(QStringLiteral(":word_prefix"), QStringLiteral("% ") + DaoUtil::likePrefix(filter));
}

QString myGroupsFrom(const QString& filter)
{
    QString sql = QStringLiteral(
        " FROM kivo_group g INNER JOIN user_group ug ON (g.kivo_id = ug.group_kivo_id) WHERE ug.user_kivo_id = "
        ":my_kivo_id AND g.deleted = 0 AND (g.type = 0 OR g.type = 2) ");
    if (!filter.isEmpty())
        sql += groupNameCondition();
    return sql;
}

} // namespace

ContactListDao::UserStatements ContactListDao::userStatements(const UserCriteria& criteria)
{
    UserStatements statements;
    statements.values = criteria.extraValues;
    const QString filter = filterCondition(criteria.filterWords, &statements.values);
    QString from;
    if (!filter.isEmpty()) {
        from = QStringLiteral(" FROM kivo_user u WHERE") + QLatin1String(kListedStatus) + criteria.extraWhere +
               QStringLiteral(" AND (") + filter + QStringLiteral(") ");
    } else {
        QString join;
        QString restriction;
        if (criteria.personalGroupId > 0) {
            join = QStringLiteral(" JOIN personal_group_user ON (personal_group_user.user_kivo_id = u.kivo_id) ");
            restriction = QStringLiteral(" personal_group_user.personal_group_id = :personal_group_id AND");
            statements.values.insert(QStringLiteral(":personal_group_id"), criteria.personalGroupId);
        } else if (!criteria.groupKivoId.isEmpty()) {
            join = QStringLiteral(" JOIN user_group ON (user_group.user_kivo_id = u.kivo_id) ");
            restriction = QStringLiteral(" user_group.group_kivo_id = :group_kivo_id AND");
            statements.values.insert(QStringLiteral(":group_kivo_id"), DaoUtil::text(criteria.groupKivoId));
        }
        from = QStringLiteral(" FROM kivo_user u") + join + QStringLiteral(" WHERE") + restriction +
               QLatin1String(kListedStatus) + criteria.extraWhere;
    }
    statements.count = QStringLiteral("SELECT COUNT(*)") + from;
    statements.select = QStringLiteral("SELECT ") + userColumns() + from + userOrderBy();
    return statements;
}

QString ContactListDao::filterCondition(const QStringList& words, QVariantMap* values)
{
    if (words.isEmpty())
        return QString();
    for (int i = 0; i < words.size() && i < 3; ++i) {
        QString middle = words.at(i);
        middle.remove(QLatin1Char('.'));
        values->insert(wordPlaceholder(i + 1), containing(words.at(i)));
        values->insert(middlePlaceholder(i + 1), containing(middle));
    }
    const QString w1 = wordPlaceholder(1);
    const QString w2 = wordPlaceholder(2);
    const QString w3 = wordPlaceholder(3);
    if (words.size() == 1)
        return like("last_name", w1) + QStringLiteral(" OR ") + like("first_name", w1);
    if (words.size() == 2) {
        const QString m2 = middlePlaceholder(2);
        return QStringLiteral("(") + like("last_name", w1) + QStringLiteral(" AND (") + like("first_name", w2) +
               QStringLiteral(" OR ") + like("middle_name", m2) + QStringLiteral(")) OR (") +
               like("first_name", w1) + QStringLiteral(" AND (") + like("last_name", w2) + QStringLiteral(" OR ") +
               like("middle_name", m2) + QStringLiteral("))");
    }
    return QStringLiteral("(") + like("last_name", w1) + QStringLiteral(" AND ") + like("first_name", w2) +
           QStringLiteral(" AND ") + like("middle_name", middlePlaceholder(3)) + QStringLiteral(") OR (") +
           like("first_name", w1) + QStringLiteral(" AND ") + like("middle_name", middlePlaceholder(2)) +
           QStringLiteral(" AND ") + like("last_name", w3) + QStringLiteral(")");
}

QString ContactListDao::userColumns()
{
    // The display name as KivoUser::displayName() writes it; a user without
    // names is shown by e-mail, mobile or id, taken from the last columns.
    // Names are stored as empty texts rather than NULL.
    return QStringLiteral(
        " coalesce(u.last_name, '') || CASE WHEN coalesce(u.first_name, '') = '' THEN '' ELSE (CASE WHEN "
        "coalesce(u.last_name, '') = '' THEN '' ELSE ', ' END) || u.first_name || CASE WHEN coalesce(u.middle_name, "
        "'') = '' THEN '' ELSE ' ' || substr(u.middle_name, 1, 1) || '.' END END,  u.kivo_id as u_kivo_id,  "
        "u.profession as u_profession,  u.presence_status as u_presence_status,  u.presence_message as "
        "u_presence_message,  u.is_pager_only_user as u_is_pager_only_user,  u.avatar_url as u_avatar_url,  "
        "u.status as u_status,  u.email as u_email,  u.mobile as u_mobile ");
}

QString ContactListDao::userOrderBy()
{
    return QStringLiteral(" ORDER BY u.last_name COLLATE NOCASE, u.first_name COLLATE NOCASE ");
}

void ContactListDao::bind(QSqlQuery* query, const QVariantMap& values)
{
    // Qt ignores a name the statement does not hold.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        query->bindValue(it.key(), it.value());
}

QString ContactListDao::pageOf(const QString& select, int firstRow, int rows)
{
    return select + QStringLiteral("LIMIT %1 OFFSET %2").arg(rows).arg(firstRow);
}

bool ContactListDao::selectPersonalGroupMembers(int personalGroupId, DebugSqlQuery* query)
{
    return DaoUtil::exec(query,
                         QStringLiteral("SELECT ") + userColumns() +
                             QStringLiteral(" FROM kivo_user u JOIN personal_group_user ON "
                                            "(personal_group_user.user_kivo_id = u.kivo_id) WHERE "
                                            "personal_group_user.personal_group_id = :personal_group_id AND") +
                             QLatin1String(kListedStatus) + userOrderBy(),
                         {{":personal_group_id", personalGroupId}});
}

bool ContactListDao::selectUsers(const QSet<QString>& kivoIds, DebugSqlQuery* query)
{
    return DaoUtil::exec(query,
                         QStringLiteral("SELECT ") + userColumns() +
                             QStringLiteral(" FROM kivo_user u WHERE u.kivo_id IN (SELECT value FROM "
                                            "json_each(:ids)) AND") +
                             QLatin1String(kListedStatus) + userOrderBy(),
                         {{":ids", DaoUtil::jsonArray(QStringList(kivoIds.cbegin(), kivoIds.cend()))}});
}

int ContactListDao::countMyGroups(const QString& myKivoId, const QString& filter, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    if (!query.prepare(QStringLiteral("SELECT COUNT(*)") + myGroupsFrom(filter)))
        return 0;
    bindGroupFilter(&query, myKivoId, filter);
    if (!query.exec() || !query.next())
        return 0;
    return query.value(0).toInt();
}

bool ContactListDao::selectMyGroups(const QString& myKivoId, const QString& filter, DebugSqlQuery* query)
{
    // Groups sort by their parent's name, or their own without a parent
    // (as stored, case counts), so a parent comes before its children, and
    // children by their names without regard to case.
    if (!query->prepare(
            QStringLiteral(
                "SELECT COALESCE((SELECT acronym FROM kivo_group WHERE kivo_id = g.parent_kivo_id) || ' \u00B7 ', "
                "'') || g.name, g.kivo_id, g.belongs, g.open_membership, g.can_broadcast, g.can_message, (SELECT "
                "name FROM kivo_group WHERE kivo_id = g.parent_kivo_id) AS parent_name") +
            myGroupsFrom(filter) +
            QStringLiteral(" ORDER BY COALESCE(parent_name, g.name), CASE COALESCE(parent_name, '') WHEN '' THEN '' "
                           "ELSE g.name END COLLATE NOCASE ")))
        return false;
    bindGroupFilter(query, myKivoId, filter);
    return query->exec();
}
