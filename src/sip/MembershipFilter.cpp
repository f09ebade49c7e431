#include "sip/MembershipFilter.h"

#include "qslog/QsLog.h"
#include "sip/SipIncomingRequest.h"

#include "json/qt-json/Json.h"

MembershipFilter::MembershipFilter(const QByteArray& accountUri, const SipServiceIdentity& service, Lookup lookup)
    : m_service(service), m_lookup(std::move(lookup))
{
    QByteArray host;
    SipServiceIdentity::splitUri(accountUri, &m_accountUser, &host);
}

bool MembershipFilter::mustComeEncrypted(const QByteArray& body)
{
    // Read with the parser of the receive path: what this judges is what the
    // chat engine will act on, not another reading of the same bytes.
    const QVariantMap message =
        Json::parse(QString::fromUtf8(body)).toMap().value(QStringLiteral("Message")).toMap();
    const QString command = message.value(QStringLiteral("Command")).toString();
    const QString subject = message.value(QStringLiteral("Subject")).toString();
    // The engine files chats and invitations by Command and Subject and
    // never reads Type: another Type is no leave to send them in clear.
    const bool engineActsOn =
        (command == QLatin1String("extended-im") || command == QLatin1String("invitation")) &&
        subject == QLatin1String("text");
    return engineActsOn || message.value(QStringLiteral("Type")).toString() == QLatin1String("u2u");
}

void MembershipFilter::onIncomingRequest(SipIncomingRequest& request)
{
    if (request.method() != "MESSAGE")
        return;
    QByteArray from;
    QByteArray to;
    QByteArray host;
    SipServiceIdentity::splitUri(request.fromUri(), &from, &host);
    SipServiceIdentity::splitUri(request.toUri(), &to, &host);
    if (m_accountUser.isEmpty() || from == m_accountUser || m_service.isFromService(request))
        return;
    const QByteArray body = request.body();
    const bool userMessageInClear =
        !body.isEmpty() && request.contentType() != "application/octet-stream" && mustComeEncrypted(body);
    Membership membership = Unknown;
    if (to != m_accountUser && m_lookup)
        membership = m_lookup(QString::fromUtf8(to), QString::fromUtf8(from));
    if (membership == NotMember) {
        QLOG_WARN() << "Refusing a MESSAGE to" << to << "from" << from << "who is not a member, Call-ID:"
                    << request.callId();
        request.respond(403, QByteArray("Not a member"));
        return;
    }
    if (!userMessageInClear)
        return;
    // A broadcast in clear is the sender's choice: taken when it is for the
    // user, or for a group whose known member sent it.
    const bool broadcast = request.headerMap().value("X-group-broadcast") == "yes";
    if (broadcast && (to == m_accountUser || membership == Member))
        return;
    QLOG_WARN() << "Refusing an unencrypted message to" << to << "from" << from << "Call-ID:" << request.callId();
    request.respond(415, QByteArray("Message must be encrypted"));
}
