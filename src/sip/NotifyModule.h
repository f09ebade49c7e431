#pragma once

#include "sip/SipRequestHook.h"
#include "sip/SipServiceIdentity.h"

class KivoSip;

// The NOTIFY handling of the SIP layer, on the stack's worker thread, after
// the decryption hook: every NOTIFY is answered here. While traffic is
// ignored it gets 485. Only a NOTIFY that came through the account's proxy
// from the service's own identity is the service's: its X-Event text goes to
// the layer's event processing and it is counted; any other NOTIFY (a
// colleague's, relayed by the proxy) is refused with 403 and nothing else
// happens.
class NotifyModule : public SipRequestHook
{
public:
    static constexpr int Priority = 64;

    NotifyModule(KivoSip* sip, const SipServiceIdentity& service);

    void onIncomingRequest(SipIncomingRequest& request) override;

private:
    KivoSip* m_sip;
    SipServiceIdentity m_service;
};
