#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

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
//   message and where replies go) are judged by SipHeaderRules: the
//   service names the writer of what it relays, and replies go only to that
//   writer. A message that carries "X-sender" is a relay, never the
//   service's own word, whatever it names.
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
    // From the service and not relayed for anyone ("X-sender" names the
    // writer of a relayed message): what only the service itself may say.
    bool isServicesOwn(const SipIncomingRequest& request) const;
    // The user's own copy: from the user's identity through the proxy.
    bool isOwnCopy(const SipIncomingRequest& request) const;
    // Whether the request may be taken at all, and why not.
    Verdict verdict(const SipIncomingRequest& request) const;
    static const char* verdictText(Verdict verdict);
    bool isEmpty() const { return m_user.isEmpty(); }
    QByteArray domain() const { return m_host; }
    QByteArray serviceUser() const { return m_user; }
    QByteArray accountUser() const { return m_accountUser; }

    // Where an address was read. The stack's requests carry URIs, which
    // belle-sip prints with their scheme: a text without one never came from
    // the wire. A kept item's sender and recipient are the service's own
    // record, which names the users of its domain by their bare ids.
    enum class AddressOf : int {
        Wire = 0,
        // Only the paged download of kept traffic, over the service's
        // verified HTTPS (KivoSip::onKeptMessageReceived): no peer writes
        // what it records, so a bare id there is a user of the domain.
        ServicesRecord,
    };

    // Who a SIP address names: the one reading of a sender (and of a
    // recipient) for every way a message comes in, live or kept.
    // "sip:user@host" (with or without "<>", parameters and a display name
    // around it) names `user` only when host is the account's domain, the
    // only one the proxy authenticates; any other domain is Foreign, never
    // the service, the user or a colleague, whatever its user part says. A
    // bare id (no scheme, no "@") names a user of the domain only in the
    // service's record; read from the wire it is Foreign. An address
    // without a user is Foreign.
    struct Party
    {
        enum Kind : int {
            Foreign = 0,
            Service,
            User, // the account's own user
            Colleague,
        };
        Kind kind = Foreign;
        QString kivoId; // empty for Foreign
    };
    Party partyOf(const QByteArray& address, AddressOf where) const;

    // "sip:user@host;params" (or "<...>") into its user and lower-case host.
    static void splitUri(const QByteArray& uri, QByteArray* user, QByteArray* host);

private:
    QByteArray m_user;
    QByteArray m_host;
    QByteArray m_accountUser;
};
