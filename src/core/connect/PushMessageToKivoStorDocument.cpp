// The archived copy of a chat message as the archive servers store it, and
// the names it carries. Keys whose condition is not met are left out, never
// written empty.
#include "core/connect/PushMessageToKivoStorHelper.h"

#include "core/connect/ChatEnvelope.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MessageStatusLogDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "models/Conversation.h"
#include "models/Metadata.h"
#include "models/MultiPartyChat.h"
#include "models/SipContact.h"
#include "qslog/QsLog.h"
#include "util/DateTimeUtil.h"

#include <QVariantList>

#include <algorithm>

namespace core::connect {

namespace {

// An empty result means no word for this type: messageToKivoStorDoc then leaves out recipientType,
// and with it the participants and the extra header.
QString recipientTypeWord(int contactType)
{
    switch (contactType) {
    case SipContact::User:
        return QStringLiteral("user");
    case SipContact::Group:
        return QStringLiteral("group");
    case SipContact::Multiparty:
        return QStringLiteral("mp");
    default:
        return QString();
    }
}

// The url, file name and mime type go in even when empty. The other fields are added only when
// set, so a missing size stands for a stored 0, not for a file known to be empty.
QVariantMap attachmentObject(const ChatMessageAttachment& attachment)
{
    // Logged but not refused: the object is still built, so the archived message keeps the rest of
    // what is known about the attachment.
    if (attachment.url.isEmpty())
        QLOG_ERROR() << "The attachment.url for a pushed message is empty";
    QVariantMap object{{QStringLiteral("url"), attachment.url},
                       {QStringLiteral("fileName"), attachment.fileName},
                       {QStringLiteral("mime"), attachment.mime}};
    if (!attachment.checksum.isEmpty())
        object.insert(QStringLiteral("checksum"), attachment.checksum);
    if (attachment.encryptionMethod != 0)
        object.insert(QStringLiteral("encryptionMethod"), attachment.encryptionMethod);
    if (!attachment.encryptionKey.isEmpty())
        object.insert(QStringLiteral("key"), attachment.encryptionKey);
    if (attachment.fileSize != 0)
        object.insert(QStringLiteral("size"), attachment.fileSize);
    if (!attachment.thumbnail.isEmpty())
        object.insert(QStringLiteral("thumbnail"), attachment.thumbnail);
    return object;
}

} // namespace

QString PushMessageToKivoStorHelper::dateTimeToString(const QDateTime& dateTime)
{
    return DateTimeUtil::toIsoStringWithTz(dateTime);
}

// fromSecsSinceEpoch gives local time, so the same second reads differently on machines in
// different time zones, though the offset keeps it the same instant.
QString PushMessageToKivoStorHelper::timestampToString(unsigned int seconds)
{
    return dateTimeToString(QDateTime::fromSecsSinceEpoch(seconds));
}

// The signed-in user is answered from memory without a query. For others, a result with an empty
// kivoId means no record was found, and callers must test for that.
KivoUser PushMessageToKivoStorHelper::userForKivoId(const QString& kivoId) const
{
    if (kivoId == m_myUser.kivoId)
        return m_myUser;
    return KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, m_db);
}

// Gives an empty string for an id that cannot be named; messageToKivoStorDoc then leaves the name
// key out. The signed-in user needs no contact row, everyone else is looked up by contact type
// first.
QString PushMessageToKivoStorHelper::displayNameForKivoId(const QString& kivoId) const
{
    if (kivoId == m_myUser.kivoId)
        return m_myUser.displayName();
    const SipContact contact = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, m_db);
    // A contact with an empty kivoId is one that was not found. It is turned into Unknown here so
    // that whatever type the blank record holds cannot select a case.
    switch (contact.kivoId.isEmpty() ? int(SipContact::Unknown) : contact.contactType) {
    case SipContact::User: {
        // The contact and the user record are separate lookups, so a known contact can still be
        // without a name.
        const KivoUser user = userForKivoId(kivoId);
        return user.kivoId.isEmpty() ? QString() : user.displayName();
    }
    case SipContact::Group: {
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, m_db);
        if (group.kivoId.isEmpty())
            return QString();
        // A subgroup reads "Group: Parent - Child", the parent by its acronym
        // as the roster shows it.
        const KivoGroup parent =
            group.parentKivoId.isEmpty()
                ? KivoGroup()
                : KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, group.parentKivoId, m_db);
        // With parent acronym "ENG" and group name "Night" this gives "Group: ENG - Night". A
        // parent id whose record is not found is treated like no parent: "Group: Night".
        return QStringLiteral("Group: ") +
               (parent.kivoId.isEmpty() ? group.name : parent.acronym + QStringLiteral(" - ") + group.name);
    }
    case SipContact::Multiparty: {
        const MultiPartyChat chat = MultiPartyChatDao::getById(kivoId, m_db);
        QStringList names;
        // Participants without a user record are skipped, so the list may name fewer people than
        // the chat has. If none has one, the result is empty, as for an unknown contact.
        for (const kx::Multiparty::Participant& participant : chat.participants) {
            const KivoUser user = userForKivoId(QString::fromStdString(participant.kivoId));
            if (!user.kivoId.isEmpty())
                names << user.displayName();
        }
        return names.join(QStringLiteral(", "));
    }
    default:
        return QString();
    }
}

PushMessageToKivoStorHelper::Document
PushMessageToKivoStorHelper::messageToKivoStorDoc(const ChatMessage& message) const
{
    QVariantMap document;
    QMap<QString, QString> headers;

    // The fresh metadata gets the message's own uuid, the same one the update is sent under, and a
    // fixed version 1. The message's other metadata is not copied.
    core::Metadata metadata = core::Metadata::createNew();
    metadata.uuid = message.metadata.uuid;
    metadata.version = 1;
    QVariantMap metadataMap = metadata.toMap();
    metadataMap.remove(QStringLiteral("seq"));
    metadataMap.remove(QStringLiteral("rev"));

    const Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, message.conversationId, m_db);
    if (!conversation.conversationUuid.isEmpty())
        document.insert(QStringLiteral("conversationUuid"), conversation.conversationUuid);
    // A redirected conversation is archived under the id it was redirected to. Everything below
    // that concerns the recipient, its type, participants and name, must use this local id and not
    // message.toUserId.
    const QString toUserId =
        conversation.redirectKivoId.isEmpty() ? message.toUserId : conversation.redirectKivoId;

    // These keys have no condition: an empty text or subject is written as an empty string.
    document.insert(QStringLiteral("toUserId"), toUserId);
    document.insert(QStringLiteral("fromUserId"), message.fromUserId);
    document.insert(QStringLiteral("text"), message.text);
    document.insert(QStringLiteral("uuid"), message.metadata.uuid);
    document.insert(QStringLiteral("subject"), message.subject);
    document.insert(QStringLiteral("requiresAck"), message.ackRequired);
    document.insert(QStringLiteral("metadata"), metadataMap);
    // Priority 0 is expressed by leaving the key out; other values go as a word, not as the
    // number.
    if (message.priority != 0)
        document.insert(QStringLiteral("priority"), ChatEnvelope::priorityWord(message.priority));
    if (message.type != ChatMessage::NormalType)
        document.insert(QStringLiteral("type"),
                        ChatMessage::typeToString(static_cast<ChatMessage::Type>(message.type)));

    const SipContact recipient = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, toUserId, m_db);
    const QString recipientType =
        recipient.kivoId.isEmpty() ? QString() : recipientTypeWord(recipient.contactType);
    if (!recipientType.isEmpty())
        document.insert(QStringLiteral("recipientType"), recipientType);
    // Participants are sorted so that the same chat yields the same list each time, whatever order
    // its ids come in.
    if (recipientType == QLatin1String("mp")) {
        QStringList participants = MultiPartyChatDao::getById(toUserId, m_db).participantIds().values();
        participants.sort();
        document.insert(QStringLiteral("participants"), participants);
        // For a chat with id "abc" the header value is "abc;type=mp;". Other recipient types leave
        // the headers empty.
        headers.insert(QStringLiteral("X-original-to"), recipient.kivoId + QStringLiteral(";type=mp;"));
    }

    const QString toUserName = displayNameForKivoId(toUserId);
    if (!toUserName.isEmpty())
        document.insert(QStringLiteral("toUserName"), toUserName);
    const QString fromUserName = displayNameForKivoId(message.fromUserId);
    if (!fromUserName.isEmpty())
        document.insert(QStringLiteral("fromUserName"), fromUserName);

    // The log is read as it stands when the document is built, before the first server of this
    // round is tried. The entries that the round itself adds on success are therefore not in it.
    const MessageStatusLog log = MessageStatusLogDao::selectOneById(message.id, m_db);
    if (!log.isEmpty()) {
        QVariantList entries;
        for (const MessageStatusLog::Entry& entry : log.entries) {
            // The text is worked out from the status and the message's recipient count, so the
            // plain status number is kept beside it as code.
            QVariantMap object{
                {QStringLiteral("time"), timestampToString(entry.timestamp)},
                {QStringLiteral("status"), entry.statusText(message.totalRecipientCount, m_db)},
                {QStringLiteral("code"), entry.status}};
            if (!entry.kivoId.isEmpty())
                object.insert(QStringLiteral("kivoId"), entry.kivoId);
            entries.append(object);
        }
        document.insert(QStringLiteral("statusLog"), entries);
    }

    // Exactly one of the two keys is present, which tells a reader the direction of the message as
    // well as the device.
    document.insert(message.isSentByUser() ? QStringLiteral("sentFromDevice")
                                           : QStringLiteral("receivedOnDevice"),
                    QLatin1String(Device));
    document.insert(QStringLiteral("deliveryStatus"), message.deliveryErrorString());
    if (message.failedAttempts > 0)
        document.insert(QStringLiteral("failedAttempts"), message.failedAttempts);
    // Any non-zero recall status becomes a plain true; which status it was is not archived.
    if (message.recallStatus != 0)
        document.insert(QStringLiteral("recalled"), true);

    if (message.hasAttachment) {
        QVariantList attachments;
        for (const ChatMessageAttachmentSharedPtr& attachment : message.attachments()) {
            // The list may hold null pointers. If nothing usable is left, the attachments key is
            // omitted even though the message is flagged as having some.
            if (attachment)
                attachments.append(attachmentObject(*attachment));
        }
        if (!attachments.isEmpty())
            document.insert(QStringLiteral("attachments"), attachments);
    }
    if (!message.responseToMessageUuid.isEmpty())
        document.insert(QStringLiteral("responseToMessageId"), message.responseToMessageUuid);
    if (!message.payload.isEmpty())
        document.insert(QStringLiteral("payload"), message.payload);
    return Document(document, headers);
}

} // namespace core::connect
