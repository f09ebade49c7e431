/*
 * Answers each NOTIFY on one of three paths: ignored, refused or accepted. An accepted one is
 * counted, has its X-Event text processed if there is one, and only then gets its 200.
 */
#include "sip/NotifyModule.h"

#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "sip/SipIncomingRequest.h"

NotifyModule::NotifyModule(KivoSip* sip, const SipServiceIdentity& service) : m_sip(sip), m_service(service)
{}

void NotifyModule::onIncomingRequest(SipIncomingRequest& request)
{
    if (request.method() != "NOTIFY")
        return;
    // Checked before the sender's identity, so while traffic is ignored even a foreign NOTIFY gets
    // 485, and none is counted.
    if (KivoSip::isIgnoringTraffic()) {
        QLOG_SUPPO() << "Ignoring SIP NOTIFY due to ignore flag";
        request.respond(485);
        return;
    }
    if (!m_service.isFromService(request)) {
        QLOG_WARN() << "Refusing a NOTIFY that is not the service's, from:" << request.fromUri()
                    << "source:" << request.sourceHost() << request.sourcePort() << "Call-ID:" << request.callId();
        request.respond(403);
        return;
    }
    m_sip->incrementStatReceivedNotifies(1);
    const QString callId = QString::fromUtf8(request.callId());
    bool numeric = false;
    int status = request.headerMap().value("Event").toInt(&numeric);
    // An Event header that is missing or not a number passes on as status 0.
    if (!numeric)
        status = 0;
    if (request.headerMap().contains("X-Event"))
        m_sip->processEvent(callId,
                            QString::fromUtf8(request.headerMap().value("X-Event")) + QLatin1Char(';'),
                            status, request.cseq());
    // The answer carries an empty reason phrase, as the service expects.
    request.respond(200, QByteArray(""));
}
