#pragma once

#include "sip/SipRequestHook.h"

#include <QByteArray>

#include <functional>

// The first look at every incoming MESSAGE, on the stack's worker thread,
// before the decryption hook:
// - a message whose sender-set lifetime ("X-msg-control" expires=N seconds
//   after "X-created" at=T) has run out on the server's clock is answered
//   410 and goes no further, so the sender stops retransmitting and hears it
//   was not delivered;
// - a message whose request-URI names another user than the account's is
//   answered 404 (or 416 for a URI that is not sip/sips) and never shown.
// Problems reading the headers are logged and the message goes on.
class RequestFilter : public SipRequestHook
{
public:
    static constexpr int Priority = 16;

    // accountUri: "sip:user@host" of the layer's account; serverNow: the
    // server's current time, seconds since 1970.
    RequestFilter(const QByteArray& accountUri, std::function<qint64()> serverNow);

    void onIncomingRequest(SipIncomingRequest& request) override;

private:
    bool hasExpired(const SipIncomingRequest& request) const;

    QByteArray m_accountUri;
    std::function<qint64()> m_serverNow;
};
