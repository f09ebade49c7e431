#pragma once

#include "sip/SipRegistrationReport.h"
#include "sip/SipRequestResult.h"

class SipIncomingRequest;

// What a SIP stack reports. Every call runs on the stack's worker thread and
// must not block; work for another thread is handed over from here.
class SipStackListener
{
public:
    virtual ~SipStackListener() = default;

    // A REGISTER of the account ended.
    virtual void onRegistrationState(const SipRegistrationReport& report) { (void)report; }
    // A request sent with SipStack::sendRequest ended.
    virtual void onRequestCompleted(const SipRequestResult& result) { (void)result; }
    // A MESSAGE that no hook answered; the stack answers 200 before this call.
    virtual void onIncomingMessage(const SipIncomingRequest& request) { (void)request; }
    // A connection of the transport failed (false), or traffic passed again
    // after such a failure (true).
    virtual void onTransportState(bool connected) { (void)connected; }
    // The keep-alive timer sent "\r\n\r\n" on this many connections.
    virtual void onKeepAliveSent(int connections) { (void)connections; }
};
