#include "sip/NotifyModule.h"

#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "sip/SipIncomingRequest.h"

namespace {

// "sip:user@host;params" → user and host.
void splitSipUri(const QByteArray& uri, QByteArray* user, QByteArray* host)
{
    QByteArray rest = uri;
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

} // namespace

NotifyModule::NotifyModule(const QByteArray& serviceUri)
{
    splitSipUri(serviceUri, &m_serviceUser, &m_serviceHost);
}

bool NotifyModule::isFromService(const SipIncomingRequest& request) const
{
    if (!request.cameThroughProxy() || m_serviceUser.isEmpty())
        return false;
    QByteArray user;
    QByteArray host;
    splitSipUri(request.fromUri(), &user, &host);
    return user == m_serviceUser && host == m_serviceHost;
}

void NotifyModule::onIncomingRequest(SipIncomingRequest& request)
{
    KivoSip* sip = KivoSip::instance();
    if (!sip || request.method() != "NOTIFY")
        return;
    if (KivoSip::isIgnoringTraffic()) {
        QLOG_SUPPO() << "Ignoring SIP NOTIFY due to ignore flag";
        request.respond(485);
        return;
    }
    if (!isFromService(request)) {
        QLOG_WARN() << "Ignoring a NOTIFY that is not the service's, from:" << request.fromUri()
                    << "via:" << request.sourceHost() << request.sourcePort()
                    << "Call-ID:" << request.callId();
        request.respond(200, QByteArray(""));
        return;
    }
    sip->incrementStatReceivedNotifies(1);
    const QString callId = QString::fromUtf8(request.callId());
    bool numeric = false;
    int status = request.header("Event").trimmed().toInt(&numeric);
    if (!numeric)
        status = 0;
    if (request.hasHeader("X-Event"))
        KivoSip::processEventValue(callId, QString::fromUtf8(request.header("X-Event")) + QLatin1Char(';'),
                                   status, request.cseq());
    // The answer carries an empty reason phrase, as the service expects.
    request.respond(200, QByteArray(""));
}
