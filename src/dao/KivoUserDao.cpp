/*
 * Stores users in kivo_user and their memberships in user_group, and reads them back as KivoUser
 * objects. The key data of a user sits in a sip_contact row that SipContactDao writes, so full
 * reads join the two tables and full writes go to kivo_user first and then to SipContactDao. One
 * list of column names drives the generated statements, the conditions and the row readers; bind
 * and fillFields translate between a KivoUser and those names. The signed-in user's id, held by
 * SipContactDao, changes what status is written. Failures come back as false, an empty result, 0
 * or -1, and methods that run several statements open no transaction themselves.
 */
#include "dao/KivoUserDao.h"

#include "dao/DaoUtil.h"
#include "dao/SipContactDao.h"
#include "db/DebugSqlQuery.h"

#include <QHash>

namespace {

using Binding = DaoUtil::Binding;

// Column order of KivoUserDao::Column.
const QStringList& userColumnNames()
{
    // Position matters here: whereColumn takes the name at index column and tableColumns removes
    // the one at index PublicKey. A new column needs its enumerator at the same position, a line
    // in bind and, to be read back, one in fillFields.
    static const QStringList names = {
        QStringLiteral("kivo_id"),
        QStringLiteral("first_name"),
        QStringLiteral("last_name"),
        QStringLiteral("middle_name"),
        QStringLiteral("address"),
        QStringLiteral("city"),
        QStringLiteral("state"),
        QStringLiteral("zip"),
        QStringLiteral("mobile"),
        QStringLiteral("phone"),
        QStringLiteral("fax"),
        QStringLiteral("profession"),
        QStringLiteral("credentials"),
        QStringLiteral("taxonomy_code"),
        QStringLiteral("npi"),
        QStringLiteral("email"),
        QStringLiteral("public_key"),
        QStringLiteral("status"),
        QStringLiteral("display_name"),
        QStringLiteral("favourite"),
        QStringLiteral("avatar_url"),
        QStringLiteral("presence_status"),
        QStringLiteral("presence_message"),
        QStringLiteral("forwarding_kivo_id"),
        QStringLiteral("pager_info"),
        QStringLiteral("is_pager_only_user"),
        QStringLiteral("last_update_reason"),
    };
    return names;
}

// Columns after this one are not selectable.
constexpr int kLastSelectable = KivoUserDao::AvatarUrl;

// Also guards the list lookup in whereColumn, which needs a valid index. By the order of the names
// avatar_url is number 20, so 0 to 20 pass and presence_status, number 21, is refused.
bool isSelectable(KivoUserDao::Column column)
{
    return column >= KivoUserDao::KivoId && column <= kLastSelectable;
}

// The columns of kivo_user itself, in list order.
QStringList tableColumns()
{
    QStringList columns = userColumnNames();
    // public_key is a column of sip_contact, so naming it in a write to kivo_user would make the
    // statement fail. The 27 names become 26, and those behind the gap move down by one, so this
    // result must not be indexed by Column.
    columns.removeAt(KivoUserDao::PublicKey);
    return columns;
}

// Built on first use and then shared, since the text depends on nothing but the fixed column list.
// Its placeholders have to match the names that bind sets.
const QString& insertStatement()
{
    static const QString sql = DaoUtil::insertStatement(QStringLiteral("kivo_user"), tableColumns());
    return sql;
}

const QString& updateStatement()
{
    // The last argument names the key column, so the row is found by kivo_id; bind supplies that
    // value along with the others.
    static const QString sql =
        DaoUtil::updateStatement(QStringLiteral("kivo_user"), tableColumns(), QStringLiteral("kivo_id"));
    return sql;
}

// The favourite flag is the user's own choice, kept when the server's copy of
// a user replaces the row (NULL, read as false, for a new user).
const QString& replaceKeepingFavouriteStatement()
{
    // INSERT OR REPLACE removes the old row, so the flag is fetched from it by a subquery while
    // the new values are worked out. For kivo_id the value is ":kivo_id", for favourite it is the
    // subquery. The text has no :favourite placeholder, so the flag in the passed user is not
    // stored, and :kivo_id2 must be bound in addition to what bind sets.
    static const QString sql = [] {
        const QStringList columns = tableColumns();
        QStringList values;
        for (const QString& column : columns) {
            values << (column == QLatin1String("favourite")
                           ? QStringLiteral("(SELECT favourite FROM kivo_user WHERE kivo_id = :kivo_id2)")
                           : QLatin1Char(':') + column);
        }
        return QStringLiteral("INSERT OR REPLACE INTO kivo_user (") + columns.join(QStringLiteral(", ")) +
               QStringLiteral(") VALUES (") + values.join(QStringLiteral(", ")) + QStringLiteral(")");
    }();
    return sql;
}

// The inner join leaves out a user that has no sip_contact row, so reads built on this text do not
// find such a user even though existsWith does.
const char* const kJoinedSelect = "SELECT * FROM kivo_user u INNER JOIN sip_contact ON "
                                  "sip_contact.contact_kivo_id = u.kivo_id ";

// Reads kivo_user alone, so users without a key row are included. The rows must be read with the
// prefix "u_"; fields not listed here, such as email or phone, are left without a value from the
// row.
const char* const kContactListColumns =
    "SELECT u.kivo_id AS u_kivo_id, u.first_name AS u_first_name, u.last_name AS u_last_name, "
    "u.middle_name AS u_middle_name, u.profession AS u_profession, u.status AS u_status, "
    "u.favourite AS u_favourite, u.presence_status AS u_presence_status, "
    "u.is_pager_only_user AS u_is_pager_only_user, u.avatar_url AS u_avatar_url, "
    "u.presence_message AS u_presence_message FROM kivo_user u ";

// Service accounts are no contacts of the signed-in user: no bulk mark touches them.
const char* const kMarkDeleted =
    "UPDATE kivo_user SET status = 'deleted', last_update_reason = "
    ":last_update_reason WHERE status NOT IN ('deleted', 'kivostor', 'kivodirect') ";

// A plain insert: it does not look for an existing membership. addToGroup does that check before
// using it.
const char* const kMembershipInsert = "INSERT INTO user_group (user_kivo_id, group_kivo_id, access_type) "
                                      "VALUES (:user_kivo_id, :group_kivo_id, :access_type)";
const char* const kGroupIdsOfUser = "SELECT group_kivo_id FROM user_group WHERE user_kivo_id = :user_kivo_id";

// The condition of a selector, on the alias u of kivo_user.
QString whereColumn(KivoUserDao::Column column)
{
    // Email is compared without regard to case, so "ANN" finds "ann". SQLite's built-in lower()
    // folds ASCII letters only.
    if (column == KivoUserDao::Email)
        return QStringLiteral(" WHERE lower(u.email) = lower(:qvalue) ");
    // This condition names sip_contact and so works only behind the joined select. The existence
    // tests query kivo_user alone and therefore refuse PublicKey.
    if (column == KivoUserDao::PublicKey)
        return QStringLiteral(" WHERE sip_contact.public_key = :qvalue ");
    // The column name is put into the text because SQL cannot bind a name; it comes from the fixed
    // list, while the value stays a bound parameter. Callers check isSelectable first, as at()
    // needs an index inside the list.
    return QStringLiteral(" WHERE u.") + userColumnNames().at(column) + QStringLiteral(" = :qvalue ");
}

// Gives the status text to write, which for the signed-in user is that of Deleted whatever
// accountStatus says. The id must be set before users are written: while it is empty, the user's
// own row gets its real status and shows up in the lists.
QString storedStatus(const KivoUser& user)
{
    // The signed-in user is kept out of every list of contacts.
    const QString myId = SipContactDao::myKivoId();
    if (!myId.isEmpty() && user.kivoId == myId)
        return KivoUserDao::accountStatusToText(KivoUser::Deleted);
    return KivoUserDao::accountStatusToText(user.accountStatus);
}

// Serves the insert, the update and the replacing insert alike, so each placeholder is a colon
// followed by the column name.
void bind(QSqlQuery* query, const KivoUser& user)
{
    const auto text = [query](const char* placeholder, const QString& value) {
        query->bindValue(QLatin1String(placeholder), DaoUtil::text(value));
    };
    text(":kivo_id", user.kivoId);
    text(":first_name", user.firstName);
    text(":last_name", user.lastName);
    text(":middle_name", user.middleName);
    text(":address", user.address);
    text(":city", user.city);
    text(":state", user.state);
    text(":zip", user.zip);
    text(":mobile", user.mobile);
    text(":phone", user.phone);
    text(":fax", user.fax);
    text(":profession", user.profession);
    text(":credentials", user.credentials);
    text(":taxonomy_code", user.taxonomyCode);
    text(":npi", user.npi);
    text(":email", user.email);
    text(":status", storedStatus(user));
    // An empty stored name is replaced by the one displayName() works out, so the column gets the
    // computed name in that case.
    text(":display_name", user.storedDisplayName.isEmpty() ? user.displayName() : user.storedDisplayName);
    query->bindValue(QStringLiteral(":favourite"), user.favourite);
    text(":avatar_url", user.avatarUrl);
    query->bindValue(QStringLiteral(":presence_status"), static_cast<int>(user.presenceStatus));
    text(":presence_message", user.presenceMessage);
    text(":forwarding_kivo_id", user.forwardingKivoId);
    text(":pager_info", user.pagerInfo);
    query->bindValue(QStringLiteral(":is_pager_only_user"), user.isPagerOnlyUser ? 1 : 0);
    text(":last_update_reason", user.lastUpdateReason);
}

// The fields after the key part, read by a function giving the value of a column name.
template <typename ValueOf> void fillFields(KivoUser* user, ValueOf valueOf)
{
    // A column that the query did not select gives an invalid QVariant, which toString turns into
    // an empty string. That lets the short contact list rows go through the same code as full
    // rows.
    const auto text = [&](const char* name) { return valueOf(QLatin1String(name)).toString(); };
    user->kivoId = text("kivo_id");
    user->firstName = text("first_name");
    user->lastName = text("last_name");
    user->middleName = text("middle_name");
    user->address = text("address");
    user->city = text("city");
    user->state = text("state");
    user->zip = text("zip");
    user->mobile = text("mobile");
    user->phone = text("phone");
    user->fax = text("fax");
    user->profession = text("profession");
    user->credentials = text("credentials");
    user->taxonomyCode = text("taxonomy_code");
    user->npi = text("npi");
    user->email = text("email");
    user->accountStatus = KivoUser::parseAccountStatus(text("status"));
    user->favourite = valueOf(QLatin1String("favourite")).toBool();
    user->avatarUrl = text("avatar_url");
    // A number that presenceFromNumber does not accept becomes Offline, so an unexpected value in
    // the table does not make the read fail.
    user->presenceStatus = KivoUser::presenceFromNumber(valueOf(QLatin1String("presence_status")).toLongLong())
                               .value_or(KivoUser::Offline);
    user->presenceMessage = text("presence_message");
    user->forwardingKivoId = text("forwarding_kivo_id");
    user->pagerInfo = text("pager_info");
    // Matches the 1 or 0 that bind writes; another number or NULL reads as false.
    user->isPagerOnlyUser = valueOf(QLatin1String("is_pager_only_user")).toInt() == 1;
    user->lastUpdateReason = text("last_update_reason");
}

// Many rows: each name is looked up once, and the rows are read by position.
QList<KivoUser> readUsers(DebugSqlQuery& query, const QString& prefix)
{
    QList<KivoUser> users;
    if (!query.next())
        return users;
    const QSqlRecord first = query.record();
    QHash<QString, int> positions;
    // The key is the plain column name and the value its position in this row, or -1 when the row
    // lacks it. With the prefix "u_", first_name is found as u_first_name at position 1 of the
    // contact list columns, while address gets -1.
    for (const QString& name : userColumnNames() + SipContactDao::columnNames())
        positions.insert(name, first.indexOf(prefix + name));
    const auto valueOf = [&](const QString& name) { return query.optionalValue(positions.value(name, -1)); };
    // The first row was already fetched by the next() above, so the body has to run before the
    // next call or that row would be lost.
    do {
        KivoUser user;
        SipContactDao::queryToContactFill(&user, query, positions);
        // Set after the contact fill so that the type is User whatever the fill left there.
        user.contactType = SipContact::User;
        fillFields(&user, valueOf);
        users.append(user);
    } while (query.next());
    return users;
}

// Takes the first column of each remaining row; equal values collapse into one.
QSet<QString> readTextSet(DebugSqlQuery& query)
{
    QSet<QString> values;
    while (query.next())
        values.insert(query.value(0).toString());
    return values;
}

// Fills each user's group set. False when a statement failed.
bool fillGroupIds(QList<KivoUser>* users, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    if (!query.prepare(QLatin1String(kGroupIdsOfUser)))
        return false;
    for (KivoUser& user : *users) {
        query.bindValue(QStringLiteral(":user_kivo_id"), DaoUtil::text(user.kivoId));
        if (!query.exec())
            return false;
        user.groupIds = readTextSet(query);
    }
    return true;
}

// Keeps a failed statement, -1, apart from one that ran and matched no row, 0. SQLite counts the
// rows an UPDATE matched, even where the new values equal the old ones.
int changedRows(DebugSqlQuery& query, bool ran)
{
    return ran ? query.numRowsAffected() : -1;
}

// Loads users one by one through selectOneBy, whose empty kivoId means not found. Ids without a
// user, or whose user has no key row, are dropped without an error. The groupIds of the results
// are not loaded.
QSet<KivoUser> usersByIds(const QStringList& kivoIds, QSqlDatabase db)
{
    QSet<KivoUser> users;
    for (const QString& kivoId : kivoIds) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
        if (!user.kivoId.isEmpty())
            users.insert(user);
    }
    return users;
}

// Unlike readTextSet this keeps row order and duplicates.
QStringList readTexts(DebugSqlQuery& query)
{
    QStringList values;
    while (query.next())
        values.append(query.value(0).toString());
    return values;
}

// Writes kivo_user alone; the public methods add the key row afterwards.
bool insertRow(const KivoUser& user, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    if (!query.prepare(insertStatement()))
        return false;
    bind(&query, user);
    return query.exec();
}

// True means that the statement ran. An id that matches no row also gives true, so insertOrUpdate
// tests for the row before it chooses this path.
bool updateRow(const KivoUser& user, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    if (!query.prepare(updateStatement()))
        return false;
    bind(&query, user);
    return query.exec();
}

} // namespace

// The user row goes first and the key row follows only if that worked. When the key row fails, the
// user row stays unless the caller rolls back a transaction.
bool KivoUserDao::insert(const KivoUser& user, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    return insertRow(user, db) && SipContactDao::insert(user, db);
}

// Replaces the stored favourite flag with the one in the passed user, as insertOrUpdate does too.
// For data that should leave the flag alone there is insertOrUpdateWithoutFavouriteAndSipContact.
bool KivoUserDao::update(const KivoUser& user, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    return updateRow(user, db) && SipContactDao::update(user, db);
}

// Picks update or insert by the presence of the row. existsWith also answers false when its query
// fails, in which case an insert is tried.
bool KivoUserDao::insertOrUpdate(const KivoUser& user, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // Asked of kivo_user alone: a row whose key row is missing is updated,
    // and its key row written below.
    const bool written = existsWith(KivoId, user.kivoId, db) ? updateRow(user, db) : insertRow(user, db);
    return written && SipContactDao::insertOrUpdate(user, db);
}

bool KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(const KivoUser& user, QSqlDatabase db)
{
    return insertOrUpdateWithoutFavouriteAndSipContact(QList<KivoUser>{user}, db);
}

// Writes the users with one prepared statement and stops at the first failure, leaving the earlier
// rows written and the contact rows untouched. An empty list gives false, not true.
bool KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(const QList<KivoUser>& users, QSqlDatabase db)
{
    if (users.isEmpty() || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(replaceKeepingFavouriteStatement()))
        return false;
    for (const KivoUser& user : users) {
        bind(&query, user);
        // bind does not know this placeholder, so it is set here for each user; without it the
        // subquery would not look up the favourite flag of the user being written.
        query.bindValue(QStringLiteral(":kivo_id2"), DaoUtil::text(user.kivoId));
        if (!query.exec())
            return false;
    }
    // Runs once for the whole list, after the last user row has been replaced.
    return SipContactDao::insertOrReplaceWithoutKeys(users, db);
}

// Changes the flag and nothing else. True means the statement ran, even if no user has this id.
bool KivoUserDao::updateFavourite(const QString& kivoId, bool favourite, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(
        &query, QStringLiteral("UPDATE kivo_user SET favourite = :favourite WHERE kivo_id = :kivo_id"),
        {{":favourite", favourite}, {":kivo_id", DaoUtil::text(kivoId)}});
}

// Writes the three presence columns together, so the passed user must carry its current message
// and forwarding id: an empty one overwrites what is stored.
bool KivoUserDao::updatePresence(const KivoUser& user, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("UPDATE kivo_user SET presence_status = :presence_status, presence_message = "
                                        ":presence_message, forwarding_kivo_id = :forwarding_kivo_id WHERE kivo_id = "
                                        ":kivo_id"),
                         {{":presence_status", int(user.presenceStatus)},
                          {":presence_message", DaoUtil::text(user.presenceMessage)},
                          {":forwarding_kivo_id", DaoUtil::text(user.forwardingKivoId)},
                          {":kivo_id", DaoUtil::text(user.kivoId)}});
}

// Removes the rows for good, while updateStatusAsDeleted keeps them. Each of the three deletes is
// tried even when an earlier one failed, because the results are kept in variables and combined at
// the end.
bool KivoUserDao::delete_(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    const QVariant id = DaoUtil::text(kivoId);
    DebugSqlQuery user(db);
    const bool userDeleted = DaoUtil::exec(
        &user, QStringLiteral("DELETE FROM kivo_user WHERE kivo_id = :kivo_id"), {{":kivo_id", id}});
    DebugSqlQuery memberships(db);
    const bool membershipsDeleted =
        DaoUtil::exec(&memberships, QStringLiteral("DELETE FROM user_group WHERE user_kivo_id = :kivo_id"),
                      {{":kivo_id", id}});
    const bool keysDeleted = SipContactDao::delete_(kivoId, db);
    return userDeleted && membershipsDeleted && keysDeleted;
}

// Deleted users are found too. A refused column, a failed query and no match all give a default
// KivoUser, so callers test for an empty kivoId. groupIds is not loaded here, unlike in selectBy.
KivoUser KivoUserDao::selectOneBy(Column column, const QString& value, QSqlDatabase db)
{
    if (!isSelectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return KivoUser();
    DebugSqlQuery query(db);
    if (DaoUtil::exec(&query, QLatin1String(kJoinedSelect) + whereColumn(column) + QStringLiteral(" LIMIT 1"),
                      {{":qvalue", DaoUtil::text(value)}}) &&
        query.next())
        return fromRecord(query.record(), QString());
    return KivoUser();
}

// A signed-in user whose row was written after setMyId is not found here, because storedStatus
// saved it as deleted. A row with a NULL status does not match either, since a comparison with
// NULL is not true in SQL.
KivoUser KivoUserDao::selectOneByEmailNotDeleted(const QString& email, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return KivoUser();
    DebugSqlQuery query(db);
    if (DaoUtil::exec(
            &query,
            QLatin1String(kJoinedSelect) +
                QStringLiteral(" WHERE lower(u.email) = lower(:qvalue) AND u.status != 'deleted' LIMIT 1"),
            {{":qvalue", DaoUtil::text(email)}}) &&
        query.next())
        return fromRecord(query.record(), QString());
    return KivoUser();
}

// Finds users of whatever status, deleted ones included, and loads their group sets. An empty list
// stands for no match as well as for a failure.
QList<KivoUser> KivoUserDao::selectBy(Column column, const QString& value, QSqlDatabase db, int limit,
                                      int offset)
{
    QList<KivoUser> users;
    if (!isSelectable(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return users;
    DebugSqlQuery query(db);
    if (!query.prepare(QLatin1String(kJoinedSelect) + whereColumn(column) +
                       DaoUtil::pagingClause(limit, offset)))
        return users;
    query.bindValue(QStringLiteral(":qvalue"), DaoUtil::text(value));
    if (!query.exec())
        return users;
    users = readUsers(query, QString());
    if (users.isEmpty())
        return users;
    // Returning the list with some sets unfilled would make users look as if they belonged to no
    // group, so a failure here gives an empty list.
    if (!fillGroupIds(&users, db))
        return QList<KivoUser>();
    return users;
}

// Goes through the join, so users without a key row are missing, and runs one more query per user
// for the groups. The contact list variant below avoids both.
QList<KivoUser> KivoUserDao::getAllNotDeletedUsers(QSqlDatabase db, int limit, int offset)
{
    QList<KivoUser> users;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return users;
    DebugSqlQuery query(db);
    if (!query.prepare(QLatin1String(kJoinedSelect) + QStringLiteral(" WHERE u.status != 'deleted'") +
                       DaoUtil::pagingClause(limit, offset)))
        return users;
    if (!query.exec())
        return users;
    users = readUsers(query, QString());
    if (!fillGroupIds(&users, db))
        return QList<KivoUser>();
    return users;
}

// A single query without join or group sets, so keys and groupIds are not filled from the
// database.
QList<KivoUser> KivoUserDao::getAllNotDeletedUsersForContactList(QSqlDatabase db, int limit, int offset)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QList<KivoUser>();
    DebugSqlQuery query(db);
    if (!query.prepare(QLatin1String(kContactListColumns) + QStringLiteral("WHERE u.status != 'deleted'") +
                       DaoUtil::pagingClause(limit, offset)))
        return QList<KivoUser>();
    if (!query.exec())
        return QList<KivoUser>();
    return readUsers(query, QStringLiteral("u_"));
}

// Gives one user in the same shape as the contact list rows. The status is not tested, so a
// deleted user is returned as well and the caller has to look at accountStatus.
KivoUser KivoUserDao::selectContactListRow(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return KivoUser();
    DebugSqlQuery query(db);
    if (DaoUtil::exec(&query, QLatin1String(kContactListColumns) + QStringLiteral("WHERE u.kivo_id = :kivo_id"),
                      {{":kivo_id", DaoUtil::text(kivoId)}}) &&
        query.next())
        return fromRecord(query.record(), QStringLiteral("u_"));
    return KivoUser();
}

QList<KivoUser> KivoUserDao::getCompletionCandidates(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QList<KivoUser>();
    // Both names sort without regard to case, so "johnny" follows "John".
    DebugSqlQuery query(db);
    // Has to be set before the query runs. readUsers only steps forward with next(), so the driver
    // need not keep earlier rows for going back.
    query.setForwardOnly(true);
    if (!query.prepare(QLatin1String(kContactListColumns) +
                       QStringLiteral("WHERE u.status NOT IN ('deleted', 'kivostor') "
                                      "ORDER BY u.first_name COLLATE NOCASE, u.last_name COLLATE NOCASE")))
        return QList<KivoUser>();
    if (!query.exec())
        return QList<KivoUser>();
    return readUsers(query, QStringLiteral("u_"));
}

// Looks up by id without a status condition, which is needed because the user's own row is stored
// as deleted. The result is a default KivoUser while no id is set or if the row or its key row is
// missing.
KivoUser KivoUserDao::me(QSqlDatabase db)
{
    const QString myId = myKivoId();
    if (myId.isEmpty())
        return KivoUser();
    return selectOneBy(KivoId, myId, db);
}

// A missing user, an empty address and a failed query all give an empty string.
QString KivoUserDao::selectAvatarUrlByKivoId(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QString();
    DebugSqlQuery query(db);
    if (DaoUtil::exec(&query,
                      QStringLiteral("SELECT avatar_url FROM kivo_user WHERE kivo_id = :kivo_id LIMIT 1"),
                      {{":kivo_id", DaoUtil::text(kivoId)}}) &&
        query.next())
        return query.value(0).toString();
    return QString();
}

// Deleted users count as existing, which insertOrUpdate needs so that it updates their row and
// does not insert a second one. A failed query also gives false.
bool KivoUserDao::existsWith(Column column, const QString& value, QSqlDatabase db)
{
    // The public key is a column of the key row, which this test does not read.
    if (!isSelectable(column) || column == PublicKey || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("SELECT u.kivo_id FROM kivo_user u") + whereColumn(column) +
                             QStringLiteral(" LIMIT 1"),
                         {{":qvalue", DaoUtil::text(value)}}) &&
           query.next();
}

bool KivoUserDao::existsNotDeletedWith(Column column, const QString& value, QSqlDatabase db)
{
    if (!isSelectable(column) || column == PublicKey || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // whereColumn already supplies the WHERE, so the status test is joined to it with AND.
    return DaoUtil::exec(&query,
                         QStringLiteral("SELECT u.kivo_id FROM kivo_user u") + whereColumn(column) +
                             QStringLiteral(" AND u.status != 'deleted' LIMIT 1"),
                         {{":qvalue", DaoUtil::text(value)}}) &&
           query.next();
}

// The inner LIMIT 2 ends the scan after two rows, so a table of 5000 users yields 2 and one of a
// single user yields 1. Rows of every status count, the signed-in user's own included.
bool KivoUserDao::hasMoreThenOneUser(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query, QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM kivo_user LIMIT 2)")) &&
           query.next() && query.value(0).toInt() >= 2;
}

// Leaves out deleted rows, and with them the signed-in user's own row when it was stored as
// deleted. 0 can also mean that the query failed.
int KivoUserDao::count(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    if (DaoUtil::exec(&query, QStringLiteral("SELECT COUNT(*) FROM kivo_user WHERE status != 'deleted'")) &&
        query.next())
        return query.value(0).toInt();
    return 0;
}

QSet<QString> KivoUserDao::getAllNotDeletedUserIds(QSqlDatabase db)
{
    return DaoUtil::selectTextSet(db, Q_FUNC_INFO,
                                  QStringLiteral("SELECT kivo_id FROM kivo_user WHERE status != 'deleted'"));
}

// Keeps the row, its memberships and its keys. Unlike the bulk marks it has no status condition,
// so it also marks a service account or replaces the reason on a user already deleted.
bool KivoUserDao::updateStatusAsDeleted(const QString& kivoId, const QString& reason, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(
        &query,
        QStringLiteral("UPDATE kivo_user SET status = 'deleted', last_update_reason = "
                       ":last_update_reason WHERE kivo_id = :kivo_id"),
        {{":last_update_reason", DaoUtil::text(reason)}, {":kivo_id", DaoUtil::text(kivoId)}});
}

int KivoUserDao::updateStatusAsDeletedForUsersWithoutSharedGroups(const QString& myKivoId,
                                                                  const QString& reason, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return -1;
    DebugSqlQuery query(db);
    const bool ran = DaoUtil::exec(
        &query,
        QLatin1String(kMarkDeleted) +
            QStringLiteral(
                "AND kivo_id IN (SELECT DISTINCT user_kivo_id FROM user_group WHERE group_kivo_id NOT "
                "IN (SELECT group_kivo_id FROM user_group WHERE user_kivo_id = :my_kivo_id) AND "
                "user_kivo_id NOT IN (SELECT DISTINCT user_kivo_id FROM user_group WHERE group_kivo_id "
                "IN (SELECT group_kivo_id FROM user_group WHERE user_kivo_id = :my_kivo_id2)))"),
        {{":last_update_reason", DaoUtil::text(reason)},
         {":my_kivo_id", DaoUtil::text(myKivoId)},
         {":my_kivo_id2", DaoUtil::text(myKivoId)}});
    return changedRows(query, ran);
}

// Must run while the memberships of the group are still stored, as it works from them. For G1 it
// marks a user in G1 alone and leaves one in G1 and G2. HAVING keeps users with a single
// membership row, so the group_kivo_id that SQLite returns for them is the one of that row.
int KivoUserDao::updateStatusAsDeletedForUsersBelongingToThisGroupOnly(const QString& groupKivoId,
                                                                       const QString& reason, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return -1;
    DebugSqlQuery query(db);
    const bool ran = DaoUtil::exec(
        &query,
        QLatin1String(kMarkDeleted) +
            QStringLiteral(
                "AND kivo_id IN (SELECT user_kivo_id FROM (SELECT user_kivo_id, group_kivo_id FROM "
                "user_group GROUP BY user_kivo_id HAVING COUNT(group_kivo_id) = 1) WHERE group_kivo_id "
                "= :group_kivo_id)"),
        {{":last_update_reason", DaoUtil::text(reason)}, {":group_kivo_id", DaoUtil::text(groupKivoId)}});
    return changedRows(query, ran);
}

int KivoUserDao::setAllOtherActiveUserStatusAsDeleted(const QSet<QString>& keepKivoIds, const QString& reason,
                                                      QSqlDatabase db)
{
    // NOT IN an empty list is true for each row, so running the statement would mark everyone but
    // the service accounts. This test comes before the connection check, so an empty set gives 0
    // and not -1.
    if (keepKivoIds.isEmpty())
        return 0;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return -1;
    // Users already deleted are marked again, with this reason.
    DebugSqlQuery query(db);
    // The ids travel as one JSON array that json_each turns into rows, so a large set needs a
    // single parameter and does not run into SQLite's limit on bound variables.
    const bool ran = DaoUtil::exec(
        &query,
        QStringLiteral(
            "UPDATE kivo_user SET status = 'deleted', last_update_reason = :last_update_reason WHERE "
            "status NOT IN ('kivostor', 'kivodirect') AND kivo_id NOT IN (SELECT value FROM "
            "json_each(:keep_kivo_ids))"),
        {{":last_update_reason", DaoUtil::text(reason)},
         {":keep_kivo_ids", DaoUtil::jsonArray(QStringList(keepKivoIds.begin(), keepKivoIds.end()))}});
    return changedRows(query, ran);
}

// Makes sure that one membership exists with the given access type: a missing row is inserted, a
// differing one updated and an equal one left alone. The group id enters user->groupIds before the
// statements run and stays there if one fails.
bool KivoUserDao::addToGroup(KivoUser* user, const QString& groupKivoId, const QString& accessType,
                             QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    user->groupIds.insert(groupKivoId);
    const std::initializer_list<Binding> membership = {{":user_kivo_id", DaoUtil::text(user->kivoId)},
                                                       {":group_kivo_id", DaoUtil::text(groupKivoId)},
                                                       {":access_type", DaoUtil::text(accessType)}};
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(
            &query,
            QStringLiteral("SELECT access_type FROM user_group WHERE user_kivo_id = :user_kivo_id AND "
                           "group_kivo_id = :group_kivo_id LIMIT 1"),
            membership))
        return false;
    // The insert and the update use their own query objects, as the first one still holds the row
    // whose access type is read below.
    if (!query.next()) {
        DebugSqlQuery insert(db);
        return DaoUtil::exec(&insert, QLatin1String(kMembershipInsert), membership);
    }
    if (query.value(0).toString() == accessType)
        return true;
    DebugSqlQuery update(db);
    return DaoUtil::exec(
        &update,
        QStringLiteral("UPDATE user_group SET access_type = :access_type WHERE user_kivo_id = "
                       ":user_kivo_id AND group_kivo_id = :group_kivo_id"),
        membership);
}

// Inserts without looking for an existing membership; addToGroup is the one to use when the user
// may already be in the group.
bool KivoUserDao::insertToGroup(KivoUser* user, const QString& groupKivoId, const QString& accessType,
                                QSqlDatabase db)
{
    return insertToGroups(user, {KivoUser::GroupAndAccessType{groupKivoId, accessType}}, db);
}

// Adds the group ids to the user object first, so they are there even if some inserts fail. No
// groups at all counts as success.
bool KivoUserDao::insertToGroups(KivoUser* user, const QVector<KivoUser::GroupAndAccessType>& groups,
                                 QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    for (const KivoUser::GroupAndAccessType& group : groups)
        user->groupIds.insert(group.groupKivoId);
    if (groups.isEmpty())
        return true;
    DebugSqlQuery query(db);
    if (!query.prepare(QLatin1String(kMembershipInsert)))
        return false;
    bool allWritten = true;
    for (const KivoUser::GroupAndAccessType& group : groups) {
        query.bindValue(QStringLiteral(":user_kivo_id"), DaoUtil::text(user->kivoId));
        query.bindValue(QStringLiteral(":group_kivo_id"), DaoUtil::text(group.groupKivoId));
        query.bindValue(QStringLiteral(":access_type"), DaoUtil::text(group.accessType));
        // exec() stands first so that it runs for each group. The other way round, && would skip
        // the remaining groups after one failure.
        allWritten = query.exec() && allWritten;
    }
    return allWritten;
}

// Takes the memberships from user.groups and leaves the user objects as they are. If a user's G1
// fails, that user's G2 is skipped, the next user's G3 is still written, and the result is false.
bool KivoUserDao::insertToGroups(const QList<KivoUser>& users, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(QLatin1String(kMembershipInsert)))
        return false;
    int written = 0;
    bool failed = false;
    for (const KivoUser& user : users) {
        for (const KivoUser::GroupAndAccessType& group : user.groups) {
            query.bindValue(QStringLiteral(":user_kivo_id"), DaoUtil::text(user.kivoId));
            query.bindValue(QStringLiteral(":group_kivo_id"), DaoUtil::text(group.groupKivoId));
            query.bindValue(QStringLiteral(":access_type"), DaoUtil::text(group.accessType));
            if (!query.exec()) {
                failed = true;
                break; // the next user's memberships are still written
            }
            ++written;
        }
    }
    // At least one row must have been written, so an empty list or users without groups give
    // false, unlike in the overload for a single user.
    return written > 0 && !failed;
}

bool KivoUserDao::removeFromGroup(const KivoUser& user, const QString& groupKivoId, QSqlDatabase db)
{
    return removeFromGroups(user, QSet<QString>{groupKivoId}, db);
}

// Deletes rows only: the passed user is const, so its groupIds still holds the removed groups.
// Being in none of the groups is no failure, and an empty set gives true.
bool KivoUserDao::removeFromGroups(const KivoUser& user, const QSet<QString>& groupKivoIds, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    if (groupKivoIds.isEmpty())
        return true;
    DebugSqlQuery query(db);
    if (!query.prepare(QStringLiteral(
            "DELETE FROM user_group WHERE user_kivo_id = :user_kivo_id AND group_kivo_id = :group_kivo_id")))
        return false;
    bool allRan = true;
    for (const QString& groupKivoId : groupKivoIds) {
        query.bindValue(QStringLiteral(":user_kivo_id"), DaoUtil::text(user.kivoId));
        query.bindValue(QStringLiteral(":group_kivo_id"), DaoUtil::text(groupKivoId));
        // As in insertToGroups, exec() comes first so that one failure does not keep the other
        // groups from being removed.
        allRan = query.exec() && allRan;
    }
    return allRan;
}

bool KivoUserDao::removeGroupMembershipsForUser(const KivoUser& user, QSqlDatabase db)
{
    return removeGroupMembershipsForUsers(QList<KivoUser>{user}, db);
}

// Clears the memberships of the listed users in whatever group. It stops at the first failure,
// with earlier users already cleared, and gives false for an empty list.
bool KivoUserDao::removeGroupMembershipsForUsers(const QList<KivoUser>& users, QSqlDatabase db)
{
    if (users.isEmpty() || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(QStringLiteral("DELETE FROM user_group WHERE user_kivo_id = :user_kivo_id")))
        return false;
    for (const KivoUser& user : users) {
        query.bindValue(QStringLiteral(":user_kivo_id"), DaoUtil::text(user.kivoId));
        if (!query.exec())
            return false;
    }
    return true;
}

// Reads the stored memberships, which can differ from user.groupIds; that set is neither used nor
// changed.
QSet<QString> KivoUserDao::getGroupIds(const KivoUser& user, QSqlDatabase db)
{
    return DaoUtil::selectTextSet(db, Q_FUNC_INFO, QLatin1String(kGroupIdsOfUser),
                                  {{":user_kivo_id", DaoUtil::text(user.kivoId)}});
}

// Includes groups flagged as deleted; getAllNotDeletedGroupIds filters those out.
QSet<QString> KivoUserDao::getAllGroupIds(QSqlDatabase db)
{
    return DaoUtil::selectTextSet(db, Q_FUNC_INFO, QStringLiteral("SELECT kivo_id FROM kivo_group"));
}

QSet<QString> KivoUserDao::getAllNotDeletedGroupIds(QSqlDatabase db)
{
    return DaoUtil::selectTextSet(db, Q_FUNC_INFO,
                                  QStringLiteral("SELECT kivo_id FROM kivo_group WHERE deleted = 0"));
}

// DISTINCT lists a user once however many membership rows match. The condition is the same as in
// countUsersWithoutSharedGroups, so a change to one belongs in both.
QStringList KivoUserDao::usersWithoutSharedGroups(const QString& myKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QStringList();
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(
            &query,
            QStringLiteral("SELECT DISTINCT user_kivo_id FROM user_group WHERE group_kivo_id NOT IN "
                           "(SELECT group_kivo_id FROM user_group WHERE user_kivo_id = :my_kivo_id)"),
            {{":my_kivo_id", DaoUtil::text(myKivoId)}}))
        return QStringList();
    return readTexts(query);
}

// Counts in the database and builds no list. A failed query gives 0, the same as no match.
int KivoUserDao::countUsersWithoutSharedGroups(const QString& myKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    if (DaoUtil::exec(
            &query,
            QStringLiteral("SELECT COUNT(DISTINCT user_kivo_id) FROM user_group WHERE group_kivo_id NOT "
                           "IN (SELECT group_kivo_id FROM user_group WHERE user_kivo_id = :my_kivo_id)"),
            {{":my_kivo_id", DaoUtil::text(myKivoId)}}) &&
        query.next())
        return query.value(0).toInt();
    return 0;
}

// Goes from the user's groups to the ids in group_kivostor and from there to the users. An id
// attached to two of the groups is read twice, and the returned set keeps it once.
QSet<KivoUser> KivoUserDao::kivoStorsForUser(const QString& userKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QSet<KivoUser>();
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query,
                       QStringLiteral("SELECT kivo_id FROM group_kivostor WHERE group_kivo_id IN (SELECT "
                                      "group_kivo_id FROM user_group WHERE user_kivo_id = :user_kivo_id)"),
                       {{":user_kivo_id", DaoUtil::text(userKivoId)}}))
        return QSet<KivoUser>();
    // The ids are read to the end before the lookups start, so the lookups do not run inside an
    // open result.
    return usersByIds(readTexts(query), db);
}

QSet<KivoUser> KivoUserDao::kivoStorsForGroup(const QString& groupKivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QSet<KivoUser>();
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query,
                       QStringLiteral("SELECT kivo_id FROM group_kivostor WHERE group_kivo_id = :kivo_id"),
                       {{":kivo_id", DaoUtil::text(groupKivoId)}}))
        return QSet<KivoUser>();
    return usersByIds(readTexts(query), db);
}

// The id has one home, in SipContactDao, so both classes see the same value. Set it before users
// are written or me() is called, since storedStatus and me() depend on it.
void KivoUserDao::setMyId(const QString& kivoId)
{
    SipContactDao::setMyId(kivoId);
}

QString KivoUserDao::myKivoId()
{
    return SipContactDao::myKivoId();
}

// A number outside the range from Pending to Inactive gives a null string. The test relies on
// these two being the lowest and highest enumerators, so a new status has to go between them.
QString KivoUserDao::accountStatusToText(KivoUser::AccountStatus status)
{
    if (status < KivoUser::Pending || status > KivoUser::Inactive)
        return QString();
    return KivoUser::accountStatusToString(status);
}

// The counterpart of readUsers for a single row: it looks each name up in the record, which is
// fine once but would be repeated work over many rows. The prefix must match the aliases of the
// select, and groupIds is not filled.
KivoUser KivoUserDao::fromRecord(const QSqlRecord& record, const QString& prefix)
{
    KivoUser user;
    SipContactDao::recordToContactFill(&user, record, prefix);
    user.contactType = SipContact::User;
    fillFields(&user, [&](const QString& name) { return record.value(prefix + name); });
    return user;
}
