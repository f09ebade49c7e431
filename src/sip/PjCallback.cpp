#include "sip/PjCallback.h"

#include "duvoz/duvoz/model/sip/KxSipUtil.h"
#include "sip/SipIncomingRequest.h"
#include "sip/SipRequestResult.h"

QString stripSip(const QString& address)
{
    return QString::fromStdString(kx::SipUtil::stripSip(address.toStdString()));
}

QString kivoIdFromSipUri(const QString& uri)
{
    return QString::fromStdString(kx::SipUtil::kivoIdFromSipUri(uri.toStdString()));
}

PjCallback::PjCallback(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<SipRegistrationReport>();
}

void PjCallback::setAccountId(int accountId)
{
    m_accountId.store(accountId);
}

QVariantMap PjCallback::extraHeaders(const SipIncomingRequest& request)
{
    QVariantMap headers;
    for (const auto& header : request.headers()) {
        // Names as they arrived; only "X-" in this case is ours.
        if (header.first.startsWith("X-"))
            headers.insert(QString::fromLatin1(header.first), QString::fromUtf8(header.second));
        else if (header.first == "Call-ID")
            headers.insert(QStringLiteral("Call-ID"), QString::fromUtf8(request.callId()));
        else if (header.first == "Content-Type")
            headers.insert(QStringLiteral("Content-Type"), QString::fromLatin1(request.contentType()));
    }
    headers.insert(QStringLiteral("CSeq"), request.cseq());
    return headers;
}

void PjCallback::onIncomingMessage(const SipIncomingRequest& request)
{
    // The parsed URIs, never the display names: a display name is the
    // sender's own text.
    const QString to = kivoIdFromSipUri(stripSip(QString::fromUtf8(request.toUri())));
    const QString from = kivoIdFromSipUri(stripSip(QString::fromUtf8(request.fromUri())));
    emit new_im2(to, from, QString::fromUtf8(request.body()), QString::fromLatin1(request.contentType()),
                 extraHeaders(request), true);
}

void PjCallback::onRequestCompleted(const SipRequestResult& result)
{
    if (result.method == "MESSAGE") {
        emit pagerStatusChanged2(QString::fromUtf8(result.callId),
                                 kivoIdFromSipUri(stripSip(QString::fromUtf8(result.targetUri))),
                                 QString::fromUtf8(result.body), result.statusCode, result.userData);
        return;
    }
    emit requestCompleted(m_accountId.load(), result.method, result.callId, result.statusCode);
}

void PjCallback::onRegistrationState(const SipRegistrationReport& report)
{
    emit registrationStateChanged(m_accountId.load(), report);
}

void PjCallback::onTransportState(bool connected)
{
    emit transportStateChanged(m_accountId.load(), connected);
}

void PjCallback::onKeepAliveSent(int connections)
{
    emit keepAliveSent(m_accountId.load(), connections);
}
