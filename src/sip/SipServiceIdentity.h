#pragma once

#include <QByteArray>

class SipIncomingRequest;

// The service's own SIP identity ("sip:notifier@host"), and whether a
// request is the service's: it came through the account's proxy, which
// authenticates the senders of its domain, from that identity. Anything else
// may claim the identity in its From header but is not the service.
class SipServiceIdentity
{
public:
    explicit SipServiceIdentity(const QByteArray& serviceUri);

    bool isFromService(const SipIncomingRequest& request) const;
    bool isEmpty() const { return m_user.isEmpty(); }

    // "sip:user@host;params" (or "<...>") into its user and lower-case host.
    static void splitUri(const QByteArray& uri, QByteArray* user, QByteArray* host);

private:
    QByteArray m_user;
    QByteArray m_host;
};
