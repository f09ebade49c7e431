#pragma once

#include "models/KivoUser.h"

#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVector>

// The users the signed-in user can see (table kivo_user), with their key rows
// (SipContactDao) and their group memberships (table user_group). Users are
// marked deleted rather than removed; the signed-in user's own row is always
// stored as deleted, so every list that skips deleted users skips it.
//
// Every function runs on the connection it is given, on that connection's own
// thread (paged reads take the limit and offset after it; a limit of 0 or less
// reads every row). Writes return false when any of their statements failed,
// reads their empty value.
class KivoUserDao
{
public:
    // Positions in the column list; reads and existence tests select by 0 to
    // 20. PublicKey is a column of the joined key row.
    // Int-based, so a number past the list is a column the selectors refuse
    // rather than undefined behaviour.
    enum Column : int {
        KivoId = 0,
        FirstName,
        LastName,
        MiddleName,
        Address,
        City,
        State,
        Zip,
        Mobile,
        Phone,
        Fax,
        Profession,
        Credentials,
        TaxonomyCode,
        Npi,
        Email, // compared without regard to ASCII case
        PublicKey,
        Status,
        DisplayName,
        Favourite,
        AvatarUrl,
        PresenceStatus,
        PresenceMessage,
        ForwardingKivoId,
        PagerInfo,
        IsPagerOnlyUser,
        LastUpdateReason,
    };

    // Rows of users. The record is never changed; an empty display name is
    // stored as the user's displayName().
    static bool insert(const KivoUser& user, QSqlDatabase db);
    static bool update(const KivoUser& user, QSqlDatabase db);
    // Updates the row when the kivo id has one (with or without a key row),
    // else inserts it; then inserts or updates the key row.
    static bool insertOrUpdate(const KivoUser& user, QSqlDatabase db);
    // Replaces the row but keeps its stored favourite flag, and of the key row
    // writes only the contact type. The list form stops at the first failure;
    // false for an empty list.
    static bool insertOrUpdateWithoutFavouriteAndSipContact(const KivoUser& user, QSqlDatabase db);
    static bool insertOrUpdateWithoutFavouriteAndSipContact(const QList<KivoUser>& users, QSqlDatabase db);
    static bool updateFavourite(const QString& kivoId, bool favourite, QSqlDatabase db);
    // The presence the user set: status, message and forwarding contact.
    static bool updatePresence(const KivoUser& user, QSqlDatabase db);
    // The row, its memberships and its key row; every step runs.
    static bool delete_(const QString& kivoId, QSqlDatabase db);

    // Reads of whole users (joined with their key rows: a user without one is
    // not returned); a selector above 20 gives the empty result without a statement.
    static KivoUser selectOneBy(Column column, const QString& value, QSqlDatabase db);
    static KivoUser selectOneByEmailNotDeleted(const QString& email, QSqlDatabase db);
    // With each user's group set.
    static QList<KivoUser> selectBy(Column column, const QString& value, QSqlDatabase db, int limit = 0,
                                    int offset = 0);
    static QList<KivoUser> getAllNotDeletedUsers(QSqlDatabase db, int limit = 0, int offset = 0);
    // Only kivo id, names, profession, status, favourite, presence status and
    // message, pager-only flag and avatar URL are filled.
    static QList<KivoUser> getAllNotDeletedUsersForContactList(QSqlDatabase db, int limit = 0,
                                                               int offset = 0);
    // One user with those columns and the presence message, whatever its
    // status, from kivo_user alone (a user without a key row is found).
    static KivoUser selectContactListRow(const QString& kivoId, QSqlDatabase db);
    // Everyone the recipient field may offer, ordered by first and then last
    // name without regard to case: deleted users and archive servers never.
    // Columns as above.
    static QList<KivoUser> getCompletionCandidates(QSqlDatabase db);
    // The signed-in user's row; an empty user before login.
    static KivoUser me(QSqlDatabase db);

    static QString selectAvatarUrlByKivoId(const QString& kivoId, QSqlDatabase db);
    // Tests on kivo_user alone (a user without a key row is found).
    static bool existsWith(Column column, const QString& value, QSqlDatabase db);
    static bool existsNotDeletedWith(Column column, const QString& value, QSqlDatabase db);
    static bool hasMoreThenOneUser(QSqlDatabase db);
    // Users not deleted.
    static int count(QSqlDatabase db);
    static QSet<QString> getAllNotDeletedUserIds(QSqlDatabase db);

    // Deletion marks: status "deleted" and the reason. The bulk marks return
    // the number of rows changed, -1 when the statement failed, and never touch
    // service accounts (archive servers and direct gateways).
    static bool updateStatusAsDeleted(const QString& kivoId, const QString& reason, QSqlDatabase db);
    // Users in some group the signed-in user is not in, and in none they are in.
    static int updateStatusAsDeletedForUsersWithoutSharedGroups(const QString& myKivoId,
                                                                const QString& reason, QSqlDatabase db);
    // Users whose only membership is this group.
    static int updateStatusAsDeletedForUsersBelongingToThisGroupOnly(const QString& groupKivoId,
                                                                     const QString& reason, QSqlDatabase db);
    // Everyone not in the set (those already deleted again); 0 without a
    // statement for an empty set.
    static int setAllOtherActiveUserStatusAsDeleted(const QSet<QString>& keepKivoIds, const QString& reason,
                                                    QSqlDatabase db);

    // Memberships. The forms given a user add the group ids to its group set.
    // One membership per group, its access type updated when it differs.
    static bool addToGroup(KivoUser* user, const QString& groupKivoId, const QString& accessType,
                           QSqlDatabase db);
    // Another row whatever is stored.
    static bool insertToGroup(KivoUser* user, const QString& groupKivoId, const QString& accessType,
                              QSqlDatabase db);
    static bool insertToGroups(KivoUser* user, const QVector<KivoUser::GroupAndAccessType>& groups,
                               QSqlDatabase db);
    // Every user's memberships; a failure ends that user's. True when every
    // row was written, false when there was none.
    static bool insertToGroups(const QList<KivoUser>& users, QSqlDatabase db);
    static bool removeFromGroup(const KivoUser& user, const QString& groupKivoId, QSqlDatabase db);
    // True for an empty set; a failure does not stop the others.
    static bool removeFromGroups(const KivoUser& user, const QSet<QString>& groupKivoIds, QSqlDatabase db);
    static bool removeGroupMembershipsForUser(const KivoUser& user, QSqlDatabase db);
    // Stops at the first failure; false for an empty list.
    static bool removeGroupMembershipsForUsers(const QList<KivoUser>& users, QSqlDatabase db);
    static QSet<QString> getGroupIds(const KivoUser& user, QSqlDatabase db);
    static QSet<QString> getAllGroupIds(QSqlDatabase db);
    static QSet<QString> getAllNotDeletedGroupIds(QSqlDatabase db);
    static QStringList usersWithoutSharedGroups(const QString& myKivoId, QSqlDatabase db);
    static int countUsersWithoutSharedGroups(const QString& myKivoId, QSqlDatabase db);

    // Archive servers serving the user's groups, or the group; only those with
    // a user row and a key row.
    static QSet<KivoUser> kivoStorsForUser(const QString& userKivoId, QSqlDatabase db);
    static QSet<KivoUser> kivoStorsForGroup(const QString& groupKivoId, QSqlDatabase db);

    // The signed-in user's kivo id, for any thread (kept by SipContactDao).
    static void setMyId(const QString& kivoId);
    static QString myKivoId();
    // The stored word of a status; empty for a value outside the enumeration.
    static QString accountStatusToText(KivoUser::AccountStatus status);

    // A user from a row read with column aliases prefix + column name (the
    // empty prefix for "SELECT *"); its key part through SipContactDao. The
    // display name is never read.
    static KivoUser fromRecord(const QSqlRecord& record, const QString& prefix);
};
