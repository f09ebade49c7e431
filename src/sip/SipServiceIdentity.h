#pragma once

#include <QByteArray>

class SipIncomingRequest;

// Who an incoming request may say it is from: one rule for every reader of
// the SIP layer (the trust boundary, the decryption hook, the NOTIFY
// handling and the bridge).
// - Where a request came from is what the stack saw of its connection or UDP
//   peer (SipIncomingRequest::cameThroughProxy), never a header. Only the
//   account's proxy may reach us: it authenticates the users of the
//   account's domain before it relays their requests.
// - The proxy relays a foreign From domain unauthenticated, so a sender is
//   known only when the From host is the account's SIP domain (the host the
//   registration uses); its kivo id is then the user part of From.
// - The service's identity ("notifier" at that domain) is given only to a
//   request that came through the proxy with exactly that From.
// - "X-sender" and "X-redirect" (someone else's words for who wrote the
//   message and where replies go) are believed from the service only, or on
//   the user's own copy where they name the user.
class SipServiceIdentity
{
public:
    enum Verdict {
        Accepted = 0,
        NotThroughProxy,
        ForeignDomain,
        ServiceImpersonated,
    };

    // serviceUri: "sip:notifier@domain"; accountUri: "sip:user@domain" of
    // the layer's account (its host is the domain).
    explicit SipServiceIdentity(const QByteArray& serviceUri, const QByteArray& accountUri = QByteArray());

    bool isFromService(const SipIncomingRequest& request) const;
    // Whether the request may be taken at all, and why not.
    Verdict verdict(const SipIncomingRequest& request) const;
    static const char* verdictText(Verdict verdict);
    // Whether "X-sender" or "X-redirect" with that value is believed for the
    // request.
    bool believesSender(const SipIncomingRequest& request, const QByteArray& sender) const;
    bool isEmpty() const { return m_user.isEmpty(); }
    QByteArray domain() const { return m_host; }

    // "sip:user@host;params" (or "<...>") into its user and lower-case host.
    static void splitUri(const QByteArray& uri, QByteArray* user, QByteArray* host);

private:
    QByteArray m_user;
    QByteArray m_host;
    QByteArray m_accountUser;
};
