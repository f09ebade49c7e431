#include "sip/SipServiceIdentity.h"

#include "sip/SipIncomingRequest.h"

SipServiceIdentity::SipServiceIdentity(const QByteArray& serviceUri)
{
    splitUri(serviceUri, &m_user, &m_host);
}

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

bool SipServiceIdentity::isFromService(const SipIncomingRequest& request) const
{
    if (!request.cameThroughProxy() || m_user.isEmpty())
        return false;
    QByteArray user;
    QByteArray host;
    splitUri(request.fromUri(), &user, &host);
    return user == m_user && host == m_host;
}
