/*
 * Turns the MESSAGEs an answering peer has taken into readable requests, and sends encrypted
 * replies. Once the base class has answered, onAnswered() decrypts the body with the private key,
 * unpacks the JSON "Message" object, lists the result under m_requestsMutex and wakes waiters; a
 * status request may then get its reply straight away. reply() goes the other way: it wraps
 * command, subject and data in such an envelope, encrypts it for the user and sends it from the
 * peer's account. The static helpers build the data maps to pass to it.
 */
#include "ArchiveServerPeer.h"

#include "KeyForms.h"

#include "core/Crypto.h"
#include "sip/SipOutgoingRequest.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace kivo::test {

// Returns the first header that matches, whatever its case. An absent header and one with an empty
// value both give an empty array.
QByteArray ArchiveServerPeer::Request::header(const char* name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return QByteArray();
}

// The public key is derived once from the private one, so the two cannot drift apart.
ArchiveServerPeer::ArchiveServerPeer(Options options, const QString& privateKeyPem)
    : AnsweringPeer(std::move(options)), m_privateKeyPem(privateKeyPem),
      m_publicKey(QString::fromStdString(publicKeySpki(privateKeyPem.toStdString())))
{}

QString ArchiveServerPeer::publicKey() const
{
    return m_publicKey;
}

QList<ArchiveServerPeer::Request> ArchiveServerPeer::requests() const
{
    std::lock_guard<std::mutex> lock(m_requestsMutex);
    return m_requests;
}

void ArchiveServerPeer::onAnswered(const Answered& answered)
{
    Request request;
    request.callId = answered.callId;
    request.from = answered.from;
    request.code = answered.code;
    request.contentType = answered.contentType;
    request.wireBody = answered.body;
    request.headers = answered.headers;
    bool ok = false;
    // A body that does not decrypt is still recorded, with decrypted false and the type, command,
    // subject and data left empty.
    const std::string plain = core::Crypto::decryptWithKeyFromBase64(answered.body.toStdString(),
                                                                     m_privateKeyPem.toStdString(), "", &ok);
    if (ok) {
        const QJsonObject message = QJsonDocument::fromJson(QByteArray::fromStdString(plain))
                                        .object()
                                        .value(QStringLiteral("Message"))
                                        .toObject();
        // Successful decryption alone is not enough: text that is not JSON, or has no "Message"
        // object, ends up as an empty object here and leaves this false.
        request.decrypted = !message.isEmpty();
        request.type = message.value(QStringLiteral("Type")).toString();
        request.command = message.value(QStringLiteral("Command")).toString();
        request.subject = message.value(QStringLiteral("Subject")).toString();
        request.data = message.value(QStringLiteral("Data")).toObject().toVariantMap();
    }
    QString statusReplyKey;
    QVariantMap statusReplyData;
    {
        // The reply settings are copied under the same lock that lists the request, and the lock
        // is released before encrypting and sending.
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        m_requests.append(request);
        statusReplyKey = m_statusReplyKey;
        statusReplyData = m_statusReplyData;
    }
    // Comes after the append, so a woken waitFor() condition finds the request in requests().
    notifyChanged();
    // A status request that was scripted another code, such as 503, is recorded but gets no reply.
    if (request.code == 200 && !statusReplyKey.isEmpty() && request.type == QLatin1String("request") &&
        request.command == QLatin1String("status") && request.subject == QLatin1String("kivostor")) {
        // "sip:user@domain": the user's kivo id.
        const QByteArray user = request.from.mid(request.from.indexOf(':') + 1).split('@').first();
        reply(user, statusReplyKey, QStringLiteral("status"), QStringLiteral("kivostor"), statusReplyData);
    }
}

void ArchiveServerPeer::answerStatus(const QString& userPublicKey, const QVariantMap& data)
{
    // Key and data change together, so the worker thread cannot pair a new key with old data.
    std::lock_guard<std::mutex> lock(m_requestsMutex);
    m_statusReplyKey = userPublicKey;
    m_statusReplyData = data;
}

QVariantMap ArchiveServerPeer::statusData(std::optional<int> statusCode, const QString& versionName)
{
    QVariantMap data{{QStringLiteral("version_name"), versionName}};
    // Tests whether a code is present, not its value: 0 is inserted like any other, while
    // std::nullopt leaves "status_code" out.
    if (statusCode)
        data.insert(QStringLiteral("status_code"), *statusCode);
    return data;
}

bool ArchiveServerPeer::reply(const QByteArray& user, const QString& userPublicKey, const QString& command,
                              const QString& subject, const QVariantMap& data)
{
    QJsonObject message;
    message.insert(QStringLiteral("Type"), QStringLiteral("response"));
    message.insert(QStringLiteral("Command"), command);
    message.insert(QStringLiteral("Subject"), subject);
    message.insert(QStringLiteral("Data"), QJsonObject::fromVariantMap(data));
    // The compact form is {"Message":{...}}, the same nesting that onAnswered() unpacks.
    const QByteArray envelope =
        QJsonDocument(QJsonObject{{QStringLiteral("Message"), message}}).toJson(QJsonDocument::Compact);
    std::string encrypted;
    // If encryption fails, nothing has been sent yet.
    if (!core::Crypto::encryptWithKeyToBase64(envelope.toStdString(), userPublicKey.toStdString(),
                                              &encrypted))
        return false;
    SipOutgoingRequest request;
    request.method = "MESSAGE";
    request.targetUri = "sip:" + user + '@' + options().domain;
    request.contentType = "application/octet-stream";
    request.body = QByteArray::fromStdString(encrypted);
    // The checksum is the MD5, in hex, of the encrypted body, not of the readable envelope, so it
    // has to be computed after the body is set.
    request.headers.append(qMakePair(
        QByteArray("X-checksum"), QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex()));
    return sendRequest(request);
}

QVariantMap ArchiveServerPeer::updateResult(const QString& requestId, const QString& databaseUuid,
                                            const QString& uuid, const QString& rev)
{
    QVariantMap data{{QStringLiteral("requestId"), requestId},
                     {QStringLiteral("result"),
                      QVariantMap{{QStringLiteral("metadata"), QVariantMap{{QStringLiteral("uuid"), uuid},
                                                                           {QStringLiteral("rev"), rev}}}}}};
    // An empty databaseUuid leaves "databaseInfo" out altogether instead of sending an empty id.
    if (!databaseUuid.isEmpty())
        data.insert(QStringLiteral("databaseInfo"),
                    QVariantMap{{QStringLiteral("databaseUuid"), databaseUuid}});
    return data;
}

QVariantMap ArchiveServerPeer::updateError(const QString& requestId, const QString& databaseUuid, int code,
                                           const QString& message)
{
    // Carries the same requestId as a result would, with "error" in the place of "result".
    QVariantMap data{{QStringLiteral("requestId"), requestId},
                     {QStringLiteral("error"),
                      QVariantMap{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    if (!databaseUuid.isEmpty())
        data.insert(QStringLiteral("databaseInfo"),
                    QVariantMap{{QStringLiteral("databaseUuid"), databaseUuid}});
    return data;
}

QVariantMap ArchiveServerPeer::queryPage(const QString& requestId, int page, int pageCount,
                                         const QString& databaseUuid, const QVariantList& documents)
{
    // "count" is the number of documents on this page, not in the whole query: page 1 of 3 with
    // two documents has pageCount 3 and count 2. The page number is not checked against pageCount.
    QVariantMap data{{QStringLiteral("requestId"), requestId},
                     {QStringLiteral("page"), page},
                     {QStringLiteral("pageCount"), pageCount},
                     {QStringLiteral("count"), documents.size()},
                     {QStringLiteral("result"), documents}};
    if (!databaseUuid.isEmpty())
        data.insert(QStringLiteral("databaseInfo"),
                    QVariantMap{{QStringLiteral("databaseUuid"), databaseUuid}});
    return data;
}

} // namespace kivo::test
