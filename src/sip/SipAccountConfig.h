#pragma once

#include "sip/SipHeaderList.h"

#include <QByteArray>

// The one account of a SIP stack: where it registers, how it authenticates
// and how the registration is kept.
struct SipAccountConfig
{
    // "sip:user@domain": From and To of the REGISTER and of every request sent.
    QByteArray accountUri;
    // "sip:domain": request-URI of the REGISTER.
    QByteArray registrarUri;
    // Every request leaves through this outbound proxy, with its transport
    // parameter: "sip:host:port;lr;transport=tcp".
    QByteArray proxyUri;

    // Digest credentials, given for challenges of this realm only.
    QByteArray realm;
    QByteArray username;
    QByteArray password;

    int registrationExpirySeconds = 600;
    // After a failed registration the stack tries again after the first
    // interval, then after the other one until a registration succeeds.
    int firstRetryIntervalMs = 10000;
    int retryIntervalMs = 30000;
    // "\r\n\r\n" on every connection of the transport at this interval;
    // 0 or less: none.
    int keepAliveIntervalMs = 90000;

    // Extra headers of every REGISTER, in this order.
    SipHeaderList registrationHeaders;
    // "<urn:uuid:...>" as the Contact's "+sip.instance"; empty: none.
    QByteArray instanceId;
};
