#pragma once

#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class DebugSqlQuery;
class QSqlQuery;

// The statements behind the contact lists: users narrowed by typed words, by
// a condition of the program, by a group or by a personal group, counted
// first and then read a page at a time; and the signed-in user's groups,
// narrowed by the beginning of a word of their names.
//
// Every value is bound: typed words are literals (their '%', '_' and '\'
// match only themselves), and ids never become SQL text. Deleted users and
// the service accounts (archive servers, direct gateways) are never listed.
// User rows have the columns of userColumns(), in display order.
class ContactListDao
{
public:
    struct UserCriteria
    {
        // Typed words; the first three count. With words, the group and the
        // personal group do not restrict the list.
        QStringList filterWords;
        // A condition written by the program, never from data, beginning with
        // "AND "; the values of its placeholders are in extraValues.
        QString extraWhere;
        QVariantMap extraValues;
        QString groupKivoId;
        // Restricts the list when above 0, in place of the group.
        int personalGroupId = 0;
    };

    // The count and the row statement of a list, and the values both bind
    // (each binds the ones it names). The row statement has no page of its
    // own: pageOf() gives the text that reads one.
    struct UserStatements
    {
        QString count;
        QString select;
        QVariantMap values;
    };

    static UserStatements userStatements(const UserCriteria& criteria);
    // The condition of the typed words, empty without words; their patterns
    // go into `values`.
    static QString filterCondition(const QStringList& words, QVariantMap* values);

    // The display name ("Last, First M.", empty for a user without names),
    // kivo id, profession, presence status and message, pager-only flag,
    // avatar URL, status, e-mail and mobile (what a nameless user is shown
    // by): without "SELECT " and without a FROM clause; the table is "u".
    static QString userColumns();
    static QString userOrderBy();

    // Binds each value whose placeholder the prepared statement names.
    static void bind(QSqlQuery* query, const QVariantMap& values);
    // The row statement reading the page of `rows` rows beginning at
    // `firstRow` (0 is the first). The numbers are part of the text: bound
    // ones would make SQLite compile the statement again on every run, while
    // a text is compiled once and kept.
    static QString pageOf(const QString& select, int firstRow, int rows);

    // Runs the statement on the query: the members of a personal group, the
    // users of the ids, in display order. False when it failed (logged).
    static bool selectPersonalGroupMembers(int personalGroupId, DebugSqlQuery* query);
    static bool selectUsers(const QSet<QString>& kivoIds, DebugSqlQuery* query);

    // The signed-in user's groups and role groups that are not deleted, each
    // child group after its parent. With a filter, only those whose name or a
    // word of it after a blank begins with it (ASCII case ignored).
    // Row columns: display name ("ACR · Name" for a child group), kivo id,
    // belongs, open membership, can broadcast, can message.
    // The count is 0 when the statement fails.
    static int countMyGroups(const QString& myKivoId, const QString& filter, QSqlDatabase db);
    static bool selectMyGroups(const QString& myKivoId, const QString& filter, DebugSqlQuery* query);
};
