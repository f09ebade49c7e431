#pragma once

#include "core/kivostor/KivoStorClient.h"

#include <QMap>
#include <QString>

namespace core {

class KivoStoreQueryDelegate;
class KivoStoreUpdateDelegate;

// One archive request, owned by the client from its creation until it is
// finished.
struct RequestDescriptor
{
    // The archive server's kivo id: the SIP recipient.
    QString to;
    // The envelope's Subject, the document collection ("chat-message").
    QString subject;
    // The document an update writes; empty for a query.
    QString uuid;
    QString requestId;
    // The counter part of the request id, unique in the process: the SIP
    // layer hands it back with the request's status, so that a status is
    // matched to its request by id, never by an address that may have been
    // freed and given to another request meanwhile.
    quint32 serial = 0;
    // Query: pages announced by the server, and the last page accepted.
    int pageCount = 0;
    int lastPage = 0;
    int status = KivoStorClient::Pending;
    // Who hears the outcome: the one that matches the type. Not owned; set
    // to null when the delegate goes first.
    KivoStoreUpdateDelegate* updateDelegate = nullptr;
    KivoStoreQueryDelegate* queryDelegate = nullptr;
    KivoStorClient::RequestType type = KivoStorClient::Update;
    // The whole SIP body: the envelope text.
    QString body;
    // Sent with the update, also when it went out of the queue.
    QMap<QString, QString> extraHeaders;
    // The archive database recorded for (subject, to, operation) when the
    // request was made; empty when none.
    QString databaseUuid;
};

} // namespace core
