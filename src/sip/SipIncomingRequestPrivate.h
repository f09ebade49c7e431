#pragma once

#include "sip/SipIncomingRequest.h"

#include <belle-sip/belle-sip.h>

// The stack's side of an incoming request; worker thread only.
class SipIncomingRequest::Private
{
public:
    belle_sip_provider_t* provider = nullptr;
    belle_sip_request_t* request = nullptr;
    QByteArray userAgent;
    bool throughProxy = false;
    int answerCode = 0;
};

namespace sipstack {

// The printed form of any belle-sip object; empty for null.
QByteArray toText(const void* object);

// The host and port the stack found a request's topmost Via to come from.
QByteArray viaSourceHost(belle_sip_request_t* request);
int viaSourcePort(belle_sip_request_t* request);

} // namespace sipstack
