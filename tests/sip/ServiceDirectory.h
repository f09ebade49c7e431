#pragma once

#include "sip/SipContactDirectory.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class GetAnySipContactOrPrivateKeyHelper;

namespace kivo::test {

// The resolver's look-ups in the tests: the local test service's
// get_multiparty, get_contact_info, get_group_info and get_group_keypair over
// HTTPS, signed in as the layer's user; what they fetch is stored in the
// user's database (the contact's key row, the group, the group's key pair)
// before the resolver hears the outcome, as the web client does in the
// application. A transport failure is reported as -1, a service error with
// its code.
class ServiceDirectory : public QObject, public SipContactDirectory
{
public:
    ServiceDirectory(GetAnySipContactOrPrivateKeyHelper* resolver, QSqlDatabase database, const QUrl& service,
                     const QString& email, const QString& password);

    void getMultipartyChat(const QString& kivoId) override;
    void getContactInfo(const QString& kivoId, const QString& reason) override;
    void getGroupInfo(const QString& kivoId) override;
    void getGroupKeyPair(const QString& kivoId) override;

    // "operation kivo_id" of every call, in order.
    QStringList calls;

private:
    void post(const QString& operation, const QString& idKey, const QString& kivoId,
              const std::function<void(int code, const QVariantMap& data)>& done);

    GetAnySipContactOrPrivateKeyHelper* m_resolver;
    QSqlDatabase m_database;
    QUrl m_service;
    QString m_email;
    QString m_password;
    QNetworkAccessManager m_network;
};

} // namespace kivo::test
