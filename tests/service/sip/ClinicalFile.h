#pragma once

#include "service/ServiceState.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

// The clinical side of the test service program's --clinical file: care
// channels (each a multiparty chat holding its FHIR encounter) and a census
// list, and the MESSAGEs the service's notifier sends each user of it.
namespace kivo::testservice {

// Reads the file into the service's state: each care channel's chat (a key
// pair of its own, the encounter sealed with it) and its encounter; each
// channel opens as it is read. False with the reason.
bool readClinical(const QByteArray& json, kivo::test::ServiceState* state, QVariantMap* clinical,
                  QString* error);

// One MESSAGE of --clinical to one user: sent again, with a new Call-ID, at
// the user's next registration until it is answered 2xx. The first
// registration may be a short session that logs out while the lists arrive.
struct ClinicalMessage
{
    QByteArray envelope;
    // A care channel's opening: the chat, its public key and the creator.
    QByteArray chat;
    QByteArray chatPublicKey;
    QByteArray sender;
    QByteArray callId;
    // The index of the registration it was last sent under.
    int sentUnder = -1;
};

// What the notifier sends a user of --clinical once the user registered.
QList<ClinicalMessage> clinicalMessages(const QVariantMap& clinical, const QString& user);

} // namespace kivo::testservice
