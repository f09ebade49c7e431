#include "sip/SipBackpressure.h"

#include "qslog/QsLog.h"
#include "sip/SipIncomingRequest.h"

SipBackpressure::SipBackpressure(int limit, std::function<int()> waiting)
    : m_limit(limit), m_waiting(std::move(waiting))
{}

void SipBackpressure::onIncomingRequest(SipIncomingRequest& request)
{
    const QByteArray method = request.method();
    if (method != "MESSAGE" && method != "NOTIFY")
        return;
    const int waiting = m_waiting();
    if (waiting < m_limit) {
        if (m_full.exchange(false))
            QLOG_SUPPO() << "SIP reports for the GUI thread below their bound again:" << waiting;
        return;
    }
    if (!m_full.exchange(true))
        QLOG_ERROR() << "SIP reports for the GUI thread reached their bound of" << m_limit
                     << "; answering 503 until they drain";
    request.respond(503, QByteArray(), {{"Retry-After", QByteArray::number(RetryAfterSeconds)}});
}
