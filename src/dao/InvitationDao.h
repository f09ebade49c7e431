#pragma once

#include "models/Invitation.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// The invitations the user sent and received (table invitation), one row per
// invitation. Nothing in the table keeps a uuid unique: insert adds a row
// whatever is stored, and insertOrUpdate is the write that keeps one row per
// uuid.
//
// Of the invited or inviting person only the names, e-mail address, mobile
// number, kivo id and avatar URL are stored; an empty one is stored as NULL,
// so a lookup by an empty value finds nothing. Times are kept as
// "yyyy-MM-dd hh:mm:ss" in local time. Every function runs on the connection it
// is given, on that connection's own thread, every value bound.
class InvitationDao
{
public:
    // Int-based, so a number past the list is a column the selectors refuse
    // rather than undefined behaviour.
    enum Column : int {
        Uuid = 0,
        Url = 1,
        InvitedAt = 2,
        Status = 3,
        FirstName = 4,
        LastName = 5,
        Email = 6,
        Mobile = 7,
        KivoId = 8,
        // Not selectable: the selector operations refuse it.
        AvatarUrl = 9,
    };

    static bool insert(const Invitation& invitation, QSqlDatabase db);
    // Every row with the invitation's uuid; true also when there is none.
    static bool update(const Invitation& invitation, QSqlDatabase db);
    // Updates the rows with the invitation's uuid when there are any, else
    // inserts. An invitation without a uuid is refused (false): it could never
    // be found again.
    static bool insertOrUpdate(const Invitation& invitation, QSqlDatabase db);
    static bool removeByUuid(const QString& uuid, QSqlDatabase db);
    // Every row whose column holds the value, compared as bound; false without
    // a statement for a selector that is not selectable.
    static bool removeBy(Column column, const QVariant& value, QSqlDatabase db);

    // An invitation with an empty uuid when no row matches.
    static Invitation selectOneBy(Column column, const QString& value, QSqlDatabase db);
    static QList<Invitation> selectBy(Column column, const QString& value, QSqlDatabase db);
    // In the order SQLite gives them.
    static QList<Invitation> selectAll(QSqlDatabase db);

    // Rows whose status is not a received one; a row without a status counts
    // in neither number. 0 on failure.
    static int sentCount(QSqlDatabase db);
    static int receivedCount(QSqlDatabase db);
};
