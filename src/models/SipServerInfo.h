#pragma once

#include <QString>
#include <QtGlobal>

// The SIP server the service named at the last login, as the database keeps it
// (one row of sip_server_info). An empty fqdn means no server is known.
struct SipServerInfo
{
    int id = 0;
    QString fqdn;
    quint16 port = 0;
    QString transport;
    bool multiDevice = false;
};
