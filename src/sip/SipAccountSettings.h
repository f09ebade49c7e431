#pragma once

#include "models/KivoUser.h"

#include <QString>

// The SIP account of a session as the application hands it to the SIP layer
// before start, from the SIP server of the login reply.
struct SipAccountSettings
{
    int serverId = 0;
    // Server host: also the digest realm, the domain of the account and the
    // target of the keep-alive ping.
    QString host;
    quint16 port = 0;
    // "UDP", "TCP" or "TLS", or an IPv6 form ("UDP6", "TCP6", "TLS6").
    QString transport;
    bool multiDevice = false;
    // The signed-in user: its kivo id is the SIP user name.
    KivoUser user;
    // The SIP password (derived by the web client from the login password).
    QString password;
};
