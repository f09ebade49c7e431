/*
 * Turns each look-up into one JSON POST to the test service and passes the outcome to the
 * resolver. The four look-ups share post(), which builds the request and reduces the reply to a
 * code and a Data map; their continuations store what came and then call the matching finished
 * method. A look-up returns once its request is sent, and the continuation runs later from the
 * event loop. The resolver is a plain pointer, so it must be alive whenever a reply finishes.
 */
#include "ServiceDirectory.h"

#include "dao/KivoGroupDao.h"
#include "dao/SipContactDao.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kivo::test {

ServiceDirectory::ServiceDirectory(GetAnySipContactOrPrivateKeyHelper* resolver, QSqlDatabase database,
                                   const QUrl& service, const QString& email, const QString& password)
    : m_resolver(resolver), m_database(std::move(database)), m_service(service), m_email(email),
      m_password(password)
{}

// The id's key varies by operation: get_multiparty wants it as multiparty_kivo_id,
// get_group_keypair as group_kivo_id, the other two as kivo_id.
void ServiceDirectory::post(const QString& operation, const QString& idKey, const QString& kivoId,
                            const std::function<void(int code, const QVariantMap& data)>& done)
{
    // Recorded before anything is sent, so look-ups that fail are in the list too.
    calls.append(operation + QLatin1Char(' ') + kivoId);
    const QVariantMap data{{QStringLiteral("username"), m_email},
                           {QStringLiteral("password"), QString::fromLatin1(m_password.toUtf8().toBase64())},
                           {idKey, kivoId}};
    const QVariantMap envelope{{QStringLiteral("Message"), QVariantMap{{QStringLiteral("Data"), data}}}};
    // The leading slash makes the path absolute: a service URL ending in /app still gives
    // /services/get_group_info.
    QNetworkRequest request(m_service.resolved(QUrl(QStringLiteral("/services/") + operation)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply =
        m_network.post(request, QJsonDocument::fromVariant(envelope).toJson(QJsonDocument::Compact));
    // With this object as context the handler is disconnected when the object goes. The reply and
    // done are captured by value because post() has returned by then.
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        const QVariantMap message = QJsonDocument::fromJson(reply->readAll())
                                        .toVariant()
                                        .toMap()
                                        .value(QStringLiteral("Message"))
                                        .toMap();
        // Checked before the body's Error, and Qt sets error() for HTTP statuses from 400 up as
        // well. A service error sent with such a status therefore arrives as -1, without its own
        // code.
        if (reply->error() != QNetworkReply::NoError) {
            done(-1, QVariantMap());
            return;
        }
        if (message.contains(QStringLiteral("Error"))) {
            done(message.value(QStringLiteral("Error")).toMap().value(QStringLiteral("error_code")).toInt(),
                 QVariantMap());
            return;
        }
        done(0, message.value(QStringLiteral("Data")).toMap());
    });
}

void ServiceDirectory::getMultipartyChat(const QString& kivoId)
{
    // The answer's data is ignored and nothing is stored: only the code matters here.
    post(QStringLiteral("get_multiparty"), QStringLiteral("multiparty_kivo_id"), kivoId, [this, kivoId](int code, const QVariantMap&) {
        m_resolver->onGetMultipartyChatFinished(kivoId, code, QString());
    });
}

void ServiceDirectory::getContactInfo(const QString& kivoId, const QString&)
{
    post(QStringLiteral("get_contact_info"), QStringLiteral("kivo_id"), kivoId, [this, kivoId](int code, const QVariantMap& data) {
        if (code == 0) {
            const QVariantMap user = data.value(QStringLiteral("user")).toMap();
            SipContact contact(SipContact::User);
            contact.kivoId = user.value(QStringLiteral("kivo_id")).toString();
            contact.publicKey = user.value(QStringLiteral("public_key")).toString();
            // Stored under the id the service answered for, as the web client does.
            if (!SipContactDao::insertOrUpdate(contact, m_database))
                code = -1;
        }
        // The resolver hears the id it asked for, even if the answer's row was stored under
        // another.
        m_resolver->onGetContactInfoFinished(kivoId, code);
    });
}

void ServiceDirectory::getGroupInfo(const QString& kivoId)
{
    post(QStringLiteral("get_group_info"), QStringLiteral("kivo_id"), kivoId, [this, kivoId](int code, const QVariantMap& data) {
        // The insert is tried only on code 0. A failed insert becomes -1, the same code as a
        // transport failure.
        if (code == 0 && !KivoGroupDao::insertOrUpdate(
                             KivoGroup::fromMap(data), m_database))
            code = -1;
        m_resolver->onGetGroupInfoFinished(kivoId, code);
    });
}

void ServiceDirectory::getGroupKeyPair(const QString& kivoId)
{
    post(QStringLiteral("get_group_keypair"), QStringLiteral("group_kivo_id"), kivoId, [this, kivoId](int code, const QVariantMap& data) {
        // Read ahead of the code check because the resolver gets both keys as well; after an error
        // the data is empty and so are they.
        const QString publicKey = data.value(QStringLiteral("public_key")).toString();
        const QString privateKey = data.value(QStringLiteral("private_key")).toString();
        if (code == 0) {
            SipContact contact(SipContact::Group);
            contact.kivoId = kivoId;
            contact.publicKey = publicKey;
            contact.privateKey = privateKey;
            if (!SipContactDao::insertOrUpdate(contact, m_database))
                code = -1;
        }
        m_resolver->onGetGroupKeyPairFinished(kivoId, publicKey, privateKey, code);
    });
}

} // namespace kivo::test
