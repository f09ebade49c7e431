#pragma once

#include "sip/SipHeaderList.h"

#include <QByteArray>

// An out-of-dialog request of the account (MESSAGE, NOTIFY, LOGOUT, ...),
// sent through the account's proxy.
struct SipOutgoingRequest
{
    QByteArray method;
    // Request-URI and To.
    QByteArray targetUri;
    // A To of its own (a server relaying a group's message to a member
    // keeps the group as its recipient); empty: the target.
    QByteArray toUri;
    // Empty: the stack makes one.
    QByteArray callId;
    // "type/subtype"; with an empty body no Content-Type is sent.
    QByteArray contentType;
    // Any bytes; sent as they are.
    QByteArray body;
    // Extra headers, in this order.
    SipHeaderList headers;
    // A Contact of the account, with its instance id when it has one.
    bool withContact = false;
    // Handed back with the final status.
    void* userData = nullptr;
};
