#pragma once

#include "models/KivoGroup.h"
#include "models/KivoUser.h"

#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>

// The groups the signed-in user knows (table kivo_group), with their key rows
// (SipContactDao), their members (table user_group, written by KivoUserDao) and
// the archive server that serves each (table group_kivostor). Groups are marked
// deleted rather than removed.
//
// Every function runs on the connection it is given, on that connection's own
// thread. Writes return false when any of their statements failed, reads their
// empty value.
class KivoGroupDao
{
public:
    // Positions in the column list; reads and existence tests select by 0 to
    // 15. PrivateKey and PublicKey are columns of the joined key row.
    // Int-based, so a number past the list is a column the selectors refuse
    // rather than undefined behaviour.
    enum Column : int {
        KivoId = 0,
        ParentKivoId,
        Name,
        Address,
        City,
        State,
        Zip,
        Phone,
        Fax,
        TaxonomyCode,
        Npi,
        Acronym,
        Belongs,
        OpenMembership,
        PrivateKey,
        PublicKey,
        CanBroadcast,
        CanMessage,
        Deleted,
        Type,
    };

    static bool insert(const KivoGroup& group, QSqlDatabase db);
    // The key row is overwritten from the record only when alsoContact is true.
    static bool update(const KivoGroup& group, bool alsoContact, QSqlDatabase db);
    // Updates the row when the kivo id has one (with or without a key row),
    // else inserts it; then inserts or updates the key row.
    static bool insertOrUpdate(const KivoGroup& group, QSqlDatabase db);
    // The row, its memberships, its key row and its archive server; every step runs.
    static bool delete_(const QString& groupKivoId, QSqlDatabase db);
    // Every group deleted, without the right to message or broadcast.
    static bool setAllGroupsDeleted(QSqlDatabase db);

    // Reads of groups joined with their key rows (a group without one is not
    // returned); a selector above 15 gives the empty result without a statement.
    static KivoGroup selectOneBy(Column column, const QString& value, QSqlDatabase db);
    static QList<KivoGroup> selectBy(Column column, const QString& value, QSqlDatabase db);
    // A test on kivo_group alone.
    static bool existsWith(Column column, const QString& value, QSqlDatabase db);
    // The groups not deleted, ordered by kivo id, with their type, their keys
    // when they have a key row, and their parent's name and acronym.
    static QList<KivoGroup> allGroups(QSqlDatabase db, int limit = 0, int offset = 0);
    // Groups not deleted.
    static int count(QSqlDatabase db);
    // Groups not deleted that the user is a member of.
    static int countForUser(const QString& userKivoId, QSqlDatabase db);

    // The members with their public keys, without the signed-in user, deleted
    // users and members without a key row. The group's member list is replaced
    // by them, and returned.
    static QList<KivoUser> users(KivoGroup* group, QSqlDatabase db);
    // Members that are neither deleted nor service accounts (the signed-in
    // user's row is deleted); with an access type, only those with exactly it.
    static int memberCount(const QString& groupKivoId, const QString& accessType, QSqlDatabase db);
    static bool containsUser(const KivoGroup& group, const QString& userKivoId, QSqlDatabase db);
    static bool removeAllUsers(const QString& groupKivoId, QSqlDatabase db);
    // Whether a member that is not deleted can be reached only by pager.
    static bool hasPagerOnlyUser(const KivoGroup& group, QSqlDatabase db);

    // The group's archive server, an empty user when it has none or the server
    // has no user row.
    static KivoUser kivoStorForGroup(const QString& groupKivoId, QSqlDatabase db);
    // Replaces the group's earlier archive server.
    static bool setKivoStorForGroup(const KivoGroup& group, const KivoUser& kivoStor, QSqlDatabase db);
    static bool deleteKivoStorForGroup(const KivoGroup& group, QSqlDatabase db);
    // The groups the archive server serves that have a row and a key row.
    static QSet<KivoGroup> groupsForKivoStor(const KivoUser& kivoStor, QSqlDatabase db);

    // A group from a row read with column aliases prefix + column name (the
    // empty prefix for "SELECT *"); its key part through SipContactDao, its
    // parent's name and acronym from prefix + "pg_name" and "pg_acronym".
    static KivoGroup fromRecord(const QSqlRecord& record, const QString& prefix);
};
