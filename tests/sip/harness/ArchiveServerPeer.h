#pragma once

#include "AnsweringPeer.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace kivo::test {

// An archive server as the client meets it: an account registered through
// the Kamailio with a key pair of its own. It answers each MESSAGE with the
// code the test scripted (AnsweringPeer), decrypts the request with its
// private key and records it; it sends a reply only when the test tells it
// to (reply), so a test chooses between replies, wrong replies and silence.
// A status request it answers by itself once told how (answerStatus).
class ArchiveServerPeer : public AnsweringPeer
{
public:
    // A request as the peer read it.
    struct Request
    {
        QByteArray callId;
        QByteArray from;
        // The SIP code it was answered with.
        int code = 0;
        QByteArray contentType;
        // The body as it came over the wire.
        QByteArray wireBody;
        SipHeaderList headers;
        // False when the body did not decrypt to an envelope.
        bool decrypted = false;
        QString type;
        QString command;
        QString subject;
        QVariantMap data;

        QByteArray header(const char* name) const;
        QString requestId() const { return data.value(QStringLiteral("requestId")).toString(); }
    };

    // options.user and password: the archive account's; privateKeyPem: its
    // key pair (unencrypted PKCS#8).
    ArchiveServerPeer(Options options, const QString& privateKeyPem);

    QString publicKey() const;
    // A request is listed once it was answered and read, a moment after the
    // sender heard the answer: a test waits for it.
    QList<Request> requests() const;

    // A "response" envelope to the user (a kivo id of the Kamailio's
    // domain), encrypted with the user's public key as the service's
    // clients send one, with its checksum. False when it cannot be sent.
    bool reply(const QByteArray& user, const QString& userPublicKey, const QString& command,
               const QString& subject, const QVariantMap& data);

    // From now on each status request it took (200) is answered at once with
    // a "response"/"status"/"kivostor" envelope of this Data, encrypted for
    // the asking user's key; an empty key stops that, and status requests
    // go unanswered again, as at the start.
    void answerStatus(const QString& userPublicKey, const QVariantMap& data);
    // The Data of a status reply: the server's code (0 when it is well) and
    // its version; without a code when none is given.
    static QVariantMap statusData(std::optional<int> statusCode, const QString& versionName);

    // The Data of replies: an update's result, and one page of a query.
    static QVariantMap updateResult(const QString& requestId, const QString& databaseUuid,
                                    const QString& uuid, const QString& rev);
    static QVariantMap updateError(const QString& requestId, const QString& databaseUuid, int code,
                                   const QString& message);
    static QVariantMap queryPage(const QString& requestId, int page, int pageCount,
                                 const QString& databaseUuid, const QVariantList& documents);

private:
    void onAnswered(const Answered& answered) override;

    QString m_privateKeyPem;
    QString m_publicKey;
    mutable std::mutex m_requestsMutex;
    QList<Request> m_requests;
    QString m_statusReplyKey;
    QVariantMap m_statusReplyData;
};

} // namespace kivo::test
