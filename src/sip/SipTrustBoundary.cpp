/*
 * Judges each incoming request in two steps, its sender and then its headers, and answers the
 * first failure itself.
 */
#include "sip/SipTrustBoundary.h"

#include "qslog/QsLog.h"
#include "sip/SipIncomingRequest.h"

SipTrustBoundary::SipTrustBoundary(const SipServiceIdentity& identity) : m_identity(identity) {}

void SipTrustBoundary::onIncomingRequest(SipIncomingRequest& request)
{
    const SipServiceIdentity::Verdict verdict = m_identity.verdict(request);
    if (verdict != SipServiceIdentity::Accepted) {
        QLOG_WARN() << "Refusing a SIP" << request.method() << "that"
                    << SipServiceIdentity::verdictText(verdict) << "from:" << request.fromUri()
                    << "source:" << request.sourceHost() << request.sourcePort()
                    << "Call-ID:" << request.callId();
        // The return keeps a refused sender to this one answer: without it, a repeated header
        // would bring a 400 on top.
        request.respond(403);
        return;
    }
    // An empty list ends the check with no response, which leaves the request to whatever comes
    // next.
    const QList<QByteArray> repeated = request.headerMap().repeated();
    if (repeated.isEmpty())
        return;
    QLOG_WARN() << "Refusing a SIP" << request.method() << "that says" << repeated.join(", ")
                << "more than once, from:" << request.fromUri() << "Call-ID:" << request.callId();
    request.respond(400, QByteArray("Repeated header"));
}
