#pragma once

#include "models/KivoUser.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Whether each archive server (kivoSTOR account) of a sent message has
// archived it (table message_kivostor_status): one row per message and
// server, keyed by both. Status 0: still to be archived there; 1: the server
// confirmed it; -1: archiving failed.
//
// Every function runs on the connection it is given, on that connection's own
// thread, every value bound.
class MessageKivoStorStatusDao
{
public:
    enum Status : int {
        Failed = -1,
        Pending = 0,
        Archived = 1,
    };

    // False for a message id of 0 or below.
    static bool hasRowsForMessageId(int messageId, QSqlDatabase db);
    // True also when the message has no row for that server.
    static bool setStatus(int messageId, const QString& kivoStorKivoId, int status, QSqlDatabase db);
    static bool deleteRowsForMessageId(int messageId, QSqlDatabase db);
    // That server's rows of every message.
    static bool deleteForKivoStorId(const QString& kivoStorKivoId, QSqlDatabase db);

    // The two set writes are all or nothing. Alone they run in a transaction of
    // their own; inside one the caller holds on the connection they join it,
    // so a failure undoes only their rows and the caller decides the rest.
    // Writes a pending row per server; fails, writing nothing, when one of the
    // servers already has a row for the message. True for an empty set.
    static bool insertRowsForMessageId(int messageId, const QSet<KivoUser>& kivoStors, QSqlDatabase db);
    // Writes a row per server with the status, replacing a stored one.
    static bool insertOrUpdateRowsForMessageId(int messageId, const QSet<KivoUser>& kivoStors, int status,
                                               QSqlDatabase db);

    // The servers of the message whose status is, or is not, the given one,
    // in the order SQLite gives them; empty on failure.
    static QStringList kivoStorIdsForMessageAndStatus(int messageId, int status, QSqlDatabase db);
    static QStringList kivoStorIdsForMessageAndStatusNotEqual(int messageId, int status, QSqlDatabase db);
};
