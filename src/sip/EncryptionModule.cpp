/*
 * Takes an incoming MESSAGE through the traffic flag, the checksum, the own-copy test and
 * decryption, in that order, and an exit with a response ends the handling. A body that decrypts
 * is written back into the request, so whatever runs afterwards reads plain text. The user parts
 * of the account and To addresses are compared once, and that result gates the own-copy answer,
 * the decryption and the login notification.
 */
#include "sip/EncryptionModule.h"

#include "core/Crypto.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "sip/PjCallback.h"
#include "sip/SipIncomingRequest.h"

namespace {

const char kLoginCredentialsPrefix[] = "login_credentials-";

// The user part of a "sip:" or "sips:" URI; false for any other scheme.
bool sipUser(const QByteArray& uri, QByteArray* user)
{
    // For "sip:1234@host" the colon is at 3 and the "@" at 8, so mid(4, 4) yields "1234".
    const int colon = uri.indexOf(':');
    const QByteArray scheme = uri.left(colon).toLower();
    if (colon < 0 || (scheme != "sip" && scheme != "sips"))
        return false;
    // A URI without "@" is accepted with an empty user, which the caller has to rule out before it
    // compares two users.
    const int at = uri.indexOf('@', colon + 1);
    *user = at < 0 ? QByteArray() : uri.mid(colon + 1, at - colon - 1);
    return true;
}

void trace(const char* milestone)
{
    if (KivoSip::enableDebugSipLog())
        QLOG_SUPPO() << milestone;
}

} // namespace

EncryptionModule::EncryptionModule(KivoSip* sip, core::Crypto* crypto, const QByteArray& accountUri,
                                   const SipServiceIdentity& service, bool answerOwnCopies)
    : m_sip(sip), m_crypto(crypto), m_accountUri(accountUri), m_service(service),
      m_answerOwnCopies(answerOwnCopies)
{}

void EncryptionModule::count() const
{
    m_sip->increaseReceivedMessagesAndNotifiesCountFromSipThread();
}

void EncryptionModule::onIncomingRequest(SipIncomingRequest& request)
{
    trace("encryption_mod_on_rx_request() start");
    if (request.method() != "MESSAGE") {
        trace("encryption_mod_on_rx_request() end (not MESSAGE)");
        return;
    }
    if (KivoSip::isIgnoringTraffic()) {
        QLOG_SUPPO() << "Ignoring SIP MESSAGE due to ignore flag";
        request.respond(485);
        trace("encryption_mod_on_rx_request() end (ignore SIP traffic)");
        return;
    }
    // Raised before the checksum test, so a message refused with 406 is still in this statistic,
    // while one refused with 485 is not.
    m_sip->incrementStatReceivedMessages(1);

    const QByteArray callId = request.callId();
    const QByteArray body = request.body();
    // The checksum covers the body as it arrived, so this runs before setBody() replaces it. A
    // message without the header passes, and one with an empty value is logged and passes too.
    if (request.headerMap().contains("X-checksum")) {
        const QByteArray received = request.headerMap().value("X-checksum");
        if (received.isEmpty()) {
            QLOG_ERROR() << "Got message with X-checksum header but no value for it, Call-ID:" << callId;
        } else {
            const std::string computed =
                core::Crypto::md5(body.constData(), static_cast<unsigned>(body.size()));
            if (!core::Crypto::md5Equals(QString::fromStdString(computed), QString::fromLatin1(received))) {
                QLOG_ERROR() << "The checksum of the message does not match. Received:" << received
                             << "computed:" << computed.c_str() << "Call-ID:" << callId;
                request.respond(406, QByteArray("X-checksum mismatch"));
                return;
            }
        }
    }

    // From here on every way out calls count() once, and a new exit has to do the same.
    QByteArray accountUser;
    QByteArray toUser;
    if (!sipUser(m_accountUri, &accountUser) || !sipUser(request.toUri(), &toUser)) {
        count();
        return;
    }
    // Two URIs without a user part would compare equal as empty text, hence the test on the
    // account's user.
    const bool toUserself = !accountUser.isEmpty() && accountUser == toUser;

    // This device's own copy of a message it sent and still waits on: the
    // device holds the message already, so the copy is answered without
    // opening it again. The user's other devices read it as ever.
    if (m_answerOwnCopies && toUserself && request.echoesOwnMessage()) {
        QLOG_DEBUG() << "Answered the own copy of a message in flight, Call-ID:" << callId;
        request.respond(200);
        count();
        return;
    }

    QByteArray plain;
    bool decrypted = false;
    if (!body.isEmpty() && request.contentType() == "application/octet-stream" && toUserself) {
        trace("encryption_mod_on_rx_request() before decrypt");
        // Starts false, so without a crypto object the body is refused with 493, just as after a
        // failed decryption.
        bool ok = false;
        if (m_crypto)
            plain = m_crypto->decryptFromBase64(body, &ok);
        trace("encryption_mod_on_rx_request() after decrypt");
        if (!ok) {
            const QString from = stripSip(QString::fromUtf8(request.fromUri()));
            QLOG_ERROR() << "Cannot decrypt message from:" << from
                         << "to:" << stripSip(QString::fromUtf8(request.toUri()));
            const SipServiceIdentity::Party sender =
                m_service.partyOf(request.fromUri(), SipServiceIdentity::AddressOf::Wire);
            // A foreign sender still gets the 493 below, but the layer is not told of the message.
            if (!m_sip->isDuringMessageDump() && sender.kind != SipServiceIdentity::Party::Foreign)
                m_sip->emitUndecipherableMessageReceivedFromSipThread(sender.kivoId);
            request.respond(493);
            count();
            return;
        }
        request.setBody(plain, "text", "plain");
        decrypted = true;
    }

    // The notification stops all traffic: it is taken only from the service
    // itself, through the proxy, with a body only this user could read; a
    // message the service relays for a colleague keeps the colleague's
    // Call-ID and is not the service's word.
    if (toUserself && callId.startsWith(kLoginCredentialsPrefix)) {
        // A body that came as plain text fails here whoever sent it, because the flag is set only
        // after a successful decryption. Taken or ignored, the message goes on to be counted and
        // left to the stack.
        if (decrypted && m_service.isServicesOwn(request))
            m_sip->processLoginCredentialsChangedNotificationFromSipThread(QString::fromUtf8(plain));
        else
            QLOG_WARN() << "Ignoring a login credentials notification that is not the service's own, from:"
                        << request.fromUri() << "Call-ID:" << callId;
    }
    trace("encryption_mod_on_rx_request() before increment msg and notify count");
    count();
    trace("encryption_mod_on_rx_request() end");
}
