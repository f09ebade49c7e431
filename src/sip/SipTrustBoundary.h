#pragma once

#include "sip/SipRequestHook.h"
#include "sip/SipServiceIdentity.h"

// The first hook of the SIP layer, on the stack's worker thread: a request
// that did not come through the account's proxy, or whose From is not a
// sender the proxy vouches for (see SipServiceIdentity), is answered 403 and
// logged; one that says a header the layer or the chat engine acts on more
// than once, in any letter case (SipHeaderMap::repeated), is answered 400:
// its readers could not agree on what it says. No later hook and nothing of
// the layer sees either, so nothing of it is stored or believed.
class SipTrustBoundary : public SipRequestHook
{
public:
    static constexpr int Priority = 8;

    explicit SipTrustBoundary(const SipServiceIdentity& identity);

    void onIncomingRequest(SipIncomingRequest& request) override;

private:
    SipServiceIdentity m_identity;
};
