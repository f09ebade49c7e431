#include "sip/RequestFilter.h"

#include "qslog/QsLog.h"
#include "sip/PjCallback.h"
#include "sip/SipExtraHeaders.h"
#include "sip/SipIncomingRequest.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

// The scheme and user of a URI ("sip:user@host;..."); false when the text
// has no scheme.
bool schemeAndUser(const QByteArray& uri, QByteArray* scheme, QByteArray* user)
{
    QByteArray text = uri.trimmed();
    if (text.startsWith('<'))
        text = text.mid(1);
    const int colon = text.indexOf(':');
    if (colon <= 0)
        return false;
    *scheme = text.left(colon).toLower();
    const int at = text.indexOf('@', colon + 1);
    *user = at < 0 ? QByteArray() : text.mid(colon + 1, at - colon - 1);
    return true;
}

QString idOf(const QByteArray& uri)
{
    return kivoIdFromSipUri(stripSip(QString::fromUtf8(uri)));
}

} // namespace

RequestFilter::RequestFilter(const QByteArray& accountUri, std::function<qint64()> serverNow)
    : m_accountUri(accountUri), m_serverNow(std::move(serverNow))
{}

bool RequestFilter::hasExpired(const SipIncomingRequest& request) const
{
    if (!request.headerMap().contains("X-msg-control"))
        return false;
    const QString control = QString::fromUtf8(request.headerMap().value("X-msg-control"));
    static const QRegularExpression expires(QStringLiteral("expires\\s*=\\s*(\\d+)"));
    const QRegularExpressionMatch match = expires.match(control);
    bool ok = false;
    const qint64 lifetime = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
    if (!ok) {
        if (control.contains(QLatin1String("expires")))
            QLOG_ERROR() << "Cannot parse 'expires' from X-msg-control:" << control;
        return false;
    }
    if (!request.headerMap().contains("X-created")) {
        QLOG_ERROR() << "Found X-msg-control with expires but no X-created header";
        return false;
    }
    const QByteArray created = request.headerMap().value("X-created");
    qint64 at = 0;
    // The chat engine's reading of the same header.
    if (!SipExtraHeaders::firstAtSeconds(created, &at)) {
        // The sender asked for a lifetime that cannot be checked: a fault of
        // the sender's, told in the log; the message is delivered.
        QLOG_ERROR() << "Cannot parse X-created value:" << created << "of a message with a lifetime, Call-ID:"
                     << request.callId() << "- delivering it unchecked";
        return false;
    }
    // Both on the server's clock: the local clock may be off by any amount.
    // A lifetime that reaches past the clock's end never expires.
    qint64 end = 0;
    if (__builtin_add_overflow(at, lifetime, &end) || end >= m_serverNow())
        return false;
    QLOG_WARN() << "Dropping expired message Call-ID" << request.callId() << ", created:"
                << QDateTime::fromSecsSinceEpoch(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                << ", expires:" << match.captured(1);
    return true;
}

void RequestFilter::onIncomingRequest(SipIncomingRequest& request)
{
    if (request.method() != "MESSAGE")
        return;
    if (hasExpired(request)) {
        request.respond(410, QByteArray("Message expired"));
        return;
    }
    QByteArray accountScheme, accountUser, scheme, user;
    const bool sip = schemeAndUser(m_accountUri, &accountScheme, &accountUser) &&
                     schemeAndUser(request.requestUri(), &scheme, &user) &&
                     (scheme == "sip" || scheme == "sips") &&
                     (accountScheme == "sip" || accountScheme == "sips");
    if (sip && user == accountUser)
        return;
    // Another user's message must never be shown here.
    if (sip) {
        QLOG_SUPPO() << "Received a MESSAGE with wrong RURI:" << user << "Call-ID:" << request.callId()
                     << ", From:" << idOf(request.fromUri()) << ", To:" << idOf(request.toUri())
                     << ", refusing it";
        request.respond(404);
    } else {
        QLOG_SUPPO() << "Received a MESSAGE with unparsable RURI, Call-ID:" << request.callId()
                     << ", From:" << idOf(request.fromUri()) << ", To:" << idOf(request.toUri())
                     << ", first line: '" << request.requestUri() << "', refusing it";
        request.respond(416);
    }
}
