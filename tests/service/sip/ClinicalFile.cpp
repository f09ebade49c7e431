/*
 * Turns the clinical JSON into service state and into the messages each user is to receive.
 * readClinical gives each care channel a key pair, stores its chat and encounter in the state, and
 * writes the public key and opening time back into the clinical map. clinicalMessages later builds
 * one user's messages from that map, so it needs the map as readClinical left it. The state has to
 * be filled before the service starts with it.
 */
#include "service/sip/ClinicalFile.h"

#include "service/sip/ServiceSip.h"

#include <QDateTime>
#include <QJsonDocument>

namespace kivo::testservice {

// Channels enter the state one at a time, so after a false return those before the failing one are
// already there; main exits in that case.
bool readClinical(const QByteArray& json, kivo::test::ServiceState* state, QVariantMap* clinical,
                  QString* error)
{
    QJsonParseError parsed;
    *clinical = QJsonDocument::fromJson(json, &parsed).toVariant().toMap();
    if (parsed.error != QJsonParseError::NoError) {
        *error = parsed.errorString();
        return false;
    }
    // This is a copy, as is each channel below, so changes reach the caller's map only through the
    // assignments back at the end. A file without care channels gives an empty list and still
    // succeeds.
    QVariantList channels = clinical->value(QStringLiteral("care_channels")).toList();
    for (QVariant& entry : channels) {
        QVariantMap channel = entry.toMap();
        const QVariantMap encounter = channel.value(QStringLiteral("encounter")).toMap();
        const QString encounterId = encounter.value(QStringLiteral("id")).toString();
        kivo::test::TestMultiparty chat;
        chat.kivoId = channel.value(QStringLiteral("kivo_id")).toString();
        chat.name = channel.value(QStringLiteral("name")).toString();
        chat.participants = channel.value(QStringLiteral("participants")).toStringList();
        if (chat.kivoId.isEmpty() || encounterId.isEmpty() || chat.participants.isEmpty()) {
            *error =
                QStringLiteral("a care channel needs a kivo_id, participants and an encounter with an id");
            return false;
        }
        // The keys must exist before the next step, which seals the encounter with the chat's
        // public key.
        if (!kivo::test::ServiceState::makeKeyPair(QString(), &chat.publicKey, &chat.privateKey, error))
            return false;
        const QVariantMap sealed = ServiceSip::sealedStructuredAttachments(
            {QVariantMap{{QStringLiteral("type"), QStringLiteral("fhir/json")},
                         {QStringLiteral("data"), encounter}}},
            chat.publicKey.toLatin1());
        if (sealed.isEmpty()) {
            *error = QStringLiteral("cannot seal the encounter of %1").arg(chat.kivoId);
            return false;
        }
        chat.structuredAttachments << sealed;
        state->chats.multiparties.insert(chat.kivoId, chat);
        state->encounters.insert(encounterId,
                                 QJsonDocument::fromVariant(encounter).toJson(QJsonDocument::Compact));
        // clinicalMessages reads this key again for the opening message, so the message and the
        // stored chat use the same one.
        channel.insert(QStringLiteral("public_key"), chat.publicKey);
        // The channel opens now, once: every member's opening message says
        // so, whenever the member comes to receive it, and so stands before
        // what was written in the channel meanwhile.
        channel.insert(QStringLiteral("opened_at"),
                       QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        entry = channel;
    }
    clinical->insert(QStringLiteral("care_channels"), channels);
    return true;
}

QList<ClinicalMessage> clinicalMessages(const QVariantMap& clinical, const QString& user)
{
    QList<ClinicalMessage> messages;
    const QVariantMap census = clinical.value(QStringLiteral("census")).toMap();
    if (census.value(QStringLiteral("to")).toStringList().contains(user)) {
        // A long census goes in several lists: one MESSAGE must fit a UDP
        // datagram, and the client applies each list on its own.
        constexpr int patientsPerList = 40;
        const QVariantList entries = census.value(QStringLiteral("entries")).toList();
        // With 95 entries this makes lists of 40, 40 and 15, as mid() stops at the end; with none
        // it makes no message.
        for (int first = 0; first < entries.size(); first += patientsPerList) {
            const QVariantMap envelope{
                {QStringLiteral("Message"),
                 QVariantMap{{QStringLiteral("Type"), QStringLiteral("a2a")},
                             {QStringLiteral("Command"), QStringLiteral("hl7message")},
                             {QStringLiteral("Subject"), QStringLiteral("census")},
                             {QStringLiteral("Data"), entries.mid(first, patientsPerList)}}}};
            // The empty chat makes sendClinical encrypt with the user's own key instead of sending
            // a chat message. The empty Call-ID marks the message as not sent yet, and -1 lies
            // below any registration index.
            messages.append(
                {QJsonDocument::fromVariant(envelope).toJson(QJsonDocument::Compact), {}, {}, {}, {}, -1});
        }
    }
    for (const QVariant& entry : clinical.value(QStringLiteral("care_channels")).toList()) {
        const QVariantMap channel = entry.toMap();
        if (!channel.value(QStringLiteral("participants")).toStringList().contains(user))
            continue;
        const QString chat = channel.value(QStringLiteral("kivo_id")).toString();
        // The message id comes from the chat, as "mp-care-1-opening" for "mp-care-1", so it is the
        // same for every participant and on a resend, though the Call-ID changes. The conversation
        // is the encounter's id, not the chat's.
        const QVariantMap data{
            {QStringLiteral("text"), channel.value(QStringLiteral("text"))},
            {QStringLiteral("messageId"), QStringLiteral("%1-opening").arg(chat)},
            {QStringLiteral("createdAt"), channel.value(QStringLiteral("opened_at"))},
            {QStringLiteral("toUserId"), chat},
            {QStringLiteral("recipientType"), QStringLiteral("mp")},
            {QStringLiteral("conversationUuid"),
             channel.value(QStringLiteral("encounter")).toMap().value(QStringLiteral("id"))}};
        // Census lists were appended first, and sendClinical goes through the list in order, so
        // they are handed over before the opening messages.
        messages.append({ServiceSip::chatEnvelope(data),
                         chat.toLatin1(),
                         channel.value(QStringLiteral("public_key")).toByteArray(),
                         channel.value(QStringLiteral("creator")).toByteArray(),
                         {},
                         -1});
    }
    return messages;
}

} // namespace kivo::testservice
