#pragma once

#include "sip/SipRequestHook.h"
#include "sip/SipServiceIdentity.h"

#include <QByteArray>

class KivoSip;

namespace core {
class Crypto;
}

// The SIP layer's hook for incoming MESSAGE requests, on the stack's worker
// thread, before the NOTIFY handling and before the stack answers a MESSAGE
// with 200. For each MESSAGE it
// - refuses it with 485 while traffic is ignored;
// - checks "X-checksum" (the MD5 of the body as received) and refuses a
//   mismatch with 406 "X-checksum mismatch";
// - answers this device's own copy of a MESSAGE it sent and still waits on
//   with 200 and hands it no further: the device holds the message already
//   (the layer's duplicate check would drop it), and opening it costs a
//   private-key operation per block;
// - decrypts an "application/octet-stream" body addressed to the user with
//   the user's private key, so that everything after it sees text/plain, or
//   refuses a body it cannot decrypt with 493 (and tells the layer of the
//   undecipherable message, unless the message dump runs);
// - hands the service's login-credentials notification to the layer's
//   check on the GUI thread, but only one that came through the proxy from
//   the service's identity and whose body decrypted for the user;
// - counts it, once, towards the message dump.
// Group and multiparty messages (addressed to another id) pass unchanged.
class EncryptionModule : public SipRequestHook
{
public:
    static constexpr int Priority = 63;

    // accountUri: "sip:user@host" of the layer's account; crypto holds the
    // user's key pair and outlives the stack.
    EncryptionModule(KivoSip* sip, core::Crypto* crypto, const QByteArray& accountUri,
                     const SipServiceIdentity& service, bool answerOwnCopies = true);

    void onIncomingRequest(SipIncomingRequest& request) override;

private:
    void count() const;

    KivoSip* m_sip;
    core::Crypto* m_crypto;
    QByteArray m_accountUri;
    SipServiceIdentity m_service;
    bool m_answerOwnCopies;
};
