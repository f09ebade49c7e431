/*
 * Fetches a user's public key from the test service and reports to the layer through
 * onPublicKeyReceived or onPublicKeyFailedToRetrieve. Both come after requestKey has returned,
 * from the event loop. The layer is a plain pointer, so no events may be processed between
 * destroying the layer and destroying this object.
 */
#include "ServiceKeySource.h"

#include "dao/SipContactDao.h"
#include "sip/KivoSip.h"
#include "json/JsonSchemaValidator.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kivo::test {

ServiceKeySource::ServiceKeySource(KivoSip* sip, QSqlDatabase database, const QUrl& service,
                                   const QString& email, const QString& password)
    : m_sip(sip), m_database(std::move(database)), m_service(service), m_email(email), m_password(password)
{}

void ServiceKeySource::requestKey(const QString& kivoId, KeyKind kind)
{
    // Counts requests of other kinds too, which never reach the network.
    ++m_requests;
    if (kind != UserPublicKey) {
        // Queued so that the layer is not called back from inside its own requestKey call. The
        // layer is the context, so the call is dropped if it is destroyed first.
        QMetaObject::invokeMethod(
            m_sip, [sip = m_sip, kivoId] { sip->onPublicKeyFailedToRetrieve(kivoId, 1012); },
            Qt::QueuedConnection);
        return;
    }
    const QVariantMap data{{QStringLiteral("username"), m_email},
                           {QStringLiteral("password"), QString::fromLatin1(m_password.toUtf8().toBase64())},
                           {QStringLiteral("device_uuid"), QStringLiteral("test-device")},
                           {QStringLiteral("kivo_id"), kivoId}};
    const QVariantMap envelope{{QStringLiteral("Message"), QVariantMap{{QStringLiteral("Data"), data}}}};
    QNetworkRequest request(m_service.resolved(QUrl(QStringLiteral("/services/get_contact_pubkey"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply =
        m_network.post(request, QJsonDocument::fromVariant(envelope).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this, [this, reply, kivoId] {
        reply->deleteLater();
        const QVariantMap message = QJsonDocument::fromJson(reply->readAll())
                                        .toVariant()
                                        .toMap()
                                        .value(QStringLiteral("Message"))
                                        .toMap();
        const QString key =
            message.value(QStringLiteral("Data")).toMap().value(QStringLiteral("public_key")).toString();
        // Transport and service errors share 1104; the service's own code is not passed on.
        if (reply->error() != QNetworkReply::NoError || message.contains(QStringLiteral("Error"))) {
            m_sip->onPublicKeyFailedToRetrieve(kivoId, 1104);
            return;
        }
        // The layer is told of the key once it can be read from the table.
        if (!key.isEmpty() && !SipContactDao::updatePublicKey(kivoId, key, m_database)) {
            // The download worked but the table did not take the key, hence a code of its own.
            m_sip->onPublicKeyFailedToRetrieve(kivoId, 1000);
            return;
        }
        // An answer without a public_key skips the table and arrives here as an empty key, not as
        // a failure.
        m_sip->onPublicKeyReceived(kivoId, key);
    });
}

} // namespace kivo::test
