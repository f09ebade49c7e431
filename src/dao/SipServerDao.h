#pragma once

#include "models/SipServerInfo.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

// The stored SIP server (table sip_server_info, kept at one row by its
// callers): compared at each login with the one the service names.
//
// Every function runs on the connection it is given, on that connection's own
// thread; writes return their failure value when the statement failed.
class SipServerDao
{
public:
    // Int-based, so a number past the list is a column the selectors refuse
    // rather than undefined behaviour.
    enum Column : int {
        Id = 0,
        Fqdn,
        Port,
        Transport,
        MultiDevice,
    };

    // The id SQLite gave the new row (the record's id is not written), 0 on failure.
    static int insert(const SipServerInfo& info, QSqlDatabase db);
    // The row with the record's id.
    static bool update(const SipServerInfo& info, QSqlDatabase db);
    // Updates the row with the record's id when there is one, whatever it
    // holds; else inserts a row.
    static bool insertOrUpdate(const SipServerInfo& info, QSqlDatabase db);

    // A selector outside the enumeration gives the empty result without a statement.
    static SipServerInfo selectOneBy(Column column, const QString& value, QSqlDatabase db);
    static SipServerInfo selectFirst(QSqlDatabase db);
    static QList<SipServerInfo> selectBy(Column column, const QString& value, QSqlDatabase db);
};
