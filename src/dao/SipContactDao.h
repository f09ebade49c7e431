#pragma once

#include "models/SipContact.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

class DebugSqlQuery;
class KivoUser;

// The key rows (table sip_contact): per kivo id of a user, group, multiparty
// chat or role group its public key, the shared private key of a group or chat,
// and the kind of party. The user and group stores write and delete a party's
// key row with the party's own row. Also keeps the signed-in user's kivo id for
// the whole process.
//
// Every function runs on the connection it is given, on that connection's own
// thread; writes return false when a statement failed, reads their empty value.
class SipContactDao
{
public:
    // Int-based, so a number past the list is a column the selectors refuse
    // rather than undefined behaviour.
    enum Column : int {
        ContactKivoId = 0,
        PrivateKey = 1,
        PublicKey = 2,
        Type = 3,
    };

    static bool insert(const SipContact& contact, QSqlDatabase db);
    // Writes the contact type; the stored keys (and the unused sip_uri) stay.
    // A new kivo id gets a row without keys.
    static bool insertOrReplaceWithoutKeys(const SipContact& contact, QSqlDatabase db);
    // The same per user, in list order, stopping at the first failure; false
    // for an empty list.
    static bool insertOrReplaceWithoutKeys(const QList<KivoUser>& users, QSqlDatabase db);
    // Both keys and the type of the row with the contact's kivo id.
    static bool update(const SipContact& contact, QSqlDatabase db);
    // True only when a row took the key.
    static bool updatePublicKey(const QString& kivoId, const QString& publicKey, QSqlDatabase db);
    static bool insertOrUpdate(const SipContact& contact, QSqlDatabase db);
    static bool delete_(const QString& kivoId, QSqlDatabase db);

    // A selector outside the enumeration gives the empty result without a statement.
    static SipContact selectOneBy(Column column, const QString& value, QSqlDatabase db);
    static QList<SipContact> selectBy(Column column, const QString& value, QSqlDatabase db);
    static bool existsWith(Column column, const QString& value, QSqlDatabase db);
    // `pattern` is a LIKE pattern, '\' its escape character (ASCII letters match
    // in either case); a literal from input goes through DaoUtil::likeEscaped.
    static bool existsWithLike(Column column, const QString& pattern, QSqlDatabase db);
    static QString privateKeyForKivoId(const QString& kivoId, QSqlDatabase db);
    // 0 when there is no row.
    static int typeForKivoId(const QString& kivoId, QSqlDatabase db);

    // The signed-in user's kivo id, for any thread; set at login
    // (KivoUserDao::setMyId), empty before.
    static void setMyId(const QString& kivoId);
    static QString myKivoId();
    // The signed-in user's key row; empty before login.
    static SipContact me(QSqlDatabase db);

    // The names of the columns, in Column order.
    static const QStringList& columnNames();
    // Fills the key part of a record from a row another store read: the
    // columns named prefix + column name.
    static void recordToContactFill(SipContact* target, const QSqlRecord& record, const QString& prefix);
    // The same from the current row of a query, by the positions of the
    // column names (a name the map lacks reads empty).
    static void queryToContactFill(SipContact* target, const DebugSqlQuery& query,
                                   const QHash<QString, int>& positions);
};
