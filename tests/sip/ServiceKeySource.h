#pragma once

#include "sip/SipKeySource.h"

#include <QNetworkAccessManager>
#include <QSqlDatabase>
#include <QString>
#include <QUrl>

class KivoSip;

namespace kivo::test {

// The key downloads of a SIP layer in the tests: get_contact_pubkey of the
// local test service over HTTPS, signed in as the layer's user, with the key
// stored in the user's contact-key row and handed to the layer, as the web
// client does in the application. Groups and multiparty chats are not
// served: they fail with 1012.
class ServiceKeySource : public QObject, public SipKeySource
{
public:
    ServiceKeySource(KivoSip* sip, QSqlDatabase database, const QUrl& service, const QString& email,
                     const QString& password);

    void requestKey(const QString& kivoId, KeyKind kind) override;
    int requestCount() const { return m_requests; }

private:
    KivoSip* m_sip;
    QSqlDatabase m_database;
    QUrl m_service;
    QString m_email;
    QString m_password;
    QNetworkAccessManager m_network;
    int m_requests = 0;
};

} // namespace kivo::test
