#include "sip/SipTrustBoundary.h"

#include "qslog/QsLog.h"
#include "sip/SipIncomingRequest.h"

SipTrustBoundary::SipTrustBoundary(const SipServiceIdentity& identity) : m_identity(identity) {}

void SipTrustBoundary::onIncomingRequest(SipIncomingRequest& request)
{
    const SipServiceIdentity::Verdict verdict = m_identity.verdict(request);
    if (verdict == SipServiceIdentity::Accepted)
        return;
    QLOG_WARN() << "Refusing a SIP" << request.method() << "that" << SipServiceIdentity::verdictText(verdict)
                << "from:" << request.fromUri() << "source:" << request.sourceHost() << request.sourcePort()
                << "Call-ID:" << request.callId();
    request.respond(403);
}
