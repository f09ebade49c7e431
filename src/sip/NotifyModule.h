#pragma once

#include "sip/SipRequestHook.h"

#include <QByteArray>

// The NOTIFY handling of the SIP layer, on the stack's worker thread, after
// the decryption hook: every NOTIFY is answered here. While traffic is
// ignored it gets 485. Only a NOTIFY that came through the account's proxy
// from the service's own identity is the service's: its X-Event text goes to
// KivoSip::processEventValue and it is counted; any other NOTIFY is answered
// 200 like a NOTIFY of an unknown event, and nothing else happens.
class NotifyModule : public SipRequestHook
{
public:
    static constexpr int Priority = 64;

    // serviceUri: "sip:notifier@host".
    explicit NotifyModule(const QByteArray& serviceUri);

    void onIncomingRequest(SipIncomingRequest& request) override;

    // The request came through the proxy from the service's identity.
    bool isFromService(const SipIncomingRequest& request) const;

private:
    QByteArray m_serviceUser;
    QByteArray m_serviceHost;
};
