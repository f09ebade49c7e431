/*
 * Decides whom an address or an incoming request belongs to by comparing user and host with those
 * of the service's and the account's URIs. The constructor splits both URIs once; partyOf then
 * sorts written addresses, and the other checks judge a request's From, accepting it only if the
 * request came through the proxy. Hosts are compared in lower case, users exactly as written.
 */
#include "sip/SipServiceIdentity.h"

#include "sip/SipIncomingRequest.h"

#include <algorithm>

SipServiceIdentity::SipServiceIdentity(const QByteArray& serviceUri, const QByteArray& accountUri)
{
    splitUri(serviceUri, &m_user, &m_host);
    QByteArray accountHost;
    splitUri(accountUri, &m_accountUser, &accountHost);
    // With an empty service URI m_user stays empty and nobody counts as the service, but the
    // account's host still lets verdict check the domain.
    if (m_host.isEmpty())
        m_host = accountHost;
}

// "<sip:desk@Host:5061;transport=tls>" gives the user "desk" and the host "host". Without an '@'
// the user is empty and the text counts as the host.
void SipServiceIdentity::splitUri(const QByteArray& uri, QByteArray* user, QByteArray* host)
{
    QByteArray rest = uri.trimmed();
    if (rest.startsWith('<'))
        rest = rest.mid(1);
    const int colon = rest.indexOf(':');
    if (colon >= 0 && rest.left(colon).toLower().startsWith("sip"))
        rest = rest.mid(colon + 1);
    const int at = rest.indexOf('@');
    *user = at >= 0 ? rest.left(at) : QByteArray();
    QByteArray hostPart = at >= 0 ? rest.mid(at + 1) : rest;
    for (const char end : {';', ':', '>', '?'}) {
        const int cut = hostPart.indexOf(end);
        if (cut >= 0)
            hostPart = hostPart.left(cut);
    }
    *host = hostPart.toLower();
}

SipServiceIdentity::Party SipServiceIdentity::partyOf(const QByteArray& address, AddressOf where) const
{
    Party party;
    const QByteArray text = address.trimmed();
    QByteArray user;
    QByteArray host;
    const bool bare = !text.isEmpty() && !text.contains('@') && !text.contains(':') && !text.contains('<') &&
                      !text.contains(';') && !text.contains(' ');
    if (bare) {
        // A bare id has no host to compare, so it counts only in a ServicesRecord; elsewhere the
        // default Party is returned.
        if (where != AddressOf::ServicesRecord)
            return party;
        user = text;
    } else {
        // The URI of a name-address: a display name is the sender's own text.
        QByteArray uri = text;
        const int open = uri.lastIndexOf('<');
        if (open >= 0)
            uri = uri.mid(open);
        splitUri(uri, &user, &host);
        // The first test keeps an address without a host from matching an unset m_host.
        if (m_host.isEmpty() || host != m_host)
            return party;
    }
    // An id is text without control characters (a NUL would end it early).
    if (user.isEmpty() ||
        std::any_of(user.cbegin(), user.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return party;
    party.kivoId = QString::fromUtf8(user);
    // The service is tested first and wins should both URIs have the same user.
    if (!m_user.isEmpty() && user == m_user)
        party.kind = Party::Service;
    else if (!m_accountUser.isEmpty() && user == m_accountUser)
        party.kind = Party::User;
    else
        party.kind = Party::Colleague;
    return party;
}

bool SipServiceIdentity::isFromService(const SipIncomingRequest& request) const
{
    if (!request.cameThroughProxy() || m_user.isEmpty())
        return false;
    QByteArray user;
    QByteArray host;
    splitUri(request.fromUri(), &user, &host);
    return user == m_user && host == m_host;
}

SipServiceIdentity::Verdict SipServiceIdentity::verdict(const SipIncomingRequest& request) const
{
    if (!request.cameThroughProxy())
        return NotThroughProxy;
    QByteArray user;
    QByteArray host;
    splitUri(request.fromUri(), &user, &host);
    // While m_host is unset every request is refused here, even one whose From has no host.
    if (m_host.isEmpty() || host != m_host)
        return ForeignDomain;
    if (!m_user.isEmpty() && user == m_user && !isFromService(request))
        return ServiceImpersonated;
    return Accepted;
}

const char* SipServiceIdentity::verdictText(Verdict verdict)
{
    switch (verdict) {
    case Accepted:
        return "accepted";
    case NotThroughProxy:
        return "did not come through the proxy";
    case ForeignDomain:
        return "From is not of the account's domain";
    case ServiceImpersonated:
        return "claims the service's identity";
    }
    return "refused";
}

// X-sender names the real sender of a relayed message, so the service speaks for itself only when
// it is absent or empty.
bool SipServiceIdentity::isServicesOwn(const SipIncomingRequest& request) const
{
    return isFromService(request) && request.headerMap().value("X-sender").isEmpty();
}

bool SipServiceIdentity::isOwnCopy(const SipIncomingRequest& request) const
{
    QByteArray user;
    QByteArray host;
    splitUri(request.fromUri(), &user, &host);
    // Only the user is compared here; the proxy and host checks come with verdict.
    return !m_accountUser.isEmpty() && user == m_accountUser && verdict(request) == Accepted;
}
