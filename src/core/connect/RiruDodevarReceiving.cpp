// Incoming chat messages: the routing of the SIP layer's application
// messages, and the path of one chat message into its conversation, with
// unknown parties looked up and every accepted message kept until it is
// stored.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "webclient/WebClient.h"
#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/EncryptedSipMessageDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MessageStatusLogDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/web/KxWebClient.h"
#include "models/DeliveryStatus.h"
#include "models/Metadata.h"
#include "models/RecordFields.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "sip/SipExtraHeaders.h"
#include "sip/SipHeaderMap.h"
#include "sip/SipHeaderRules.h"
#include "json/qt-json/Json.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace core::connect {

namespace {

// The members of a chat message the engine reads that are not of the type it
// reads them in, joined; empty when there is none. Read as empty, an object
// for "text" was stored as an empty message and "no" for
// "requiresAcknowledgement" asked the user for an acknowledgement.
QString mistypedChatMembers(const QVariantMap& data)
{
    QStringList misread;
    const RecordFields fields(data, &misread);
    for (const char* key : {"messageId", "conversationUuid", "toUserId", "createdAt", "recipientType",
                            "conversationSubject", "text", "type", "priority", "responseToMessageId"})
        fields.text(key);
    fields.flag("requiresAcknowledgement");
    fields.object("payload");
    fields.items("attachments");
    return misread.join(QStringLiteral(", "));
}

// How pressing a received message's sound is: urgent, then as soon as
// possible, then normal, then for your information.
int soundRank(ChatSoundPlayer::Event event)
{
    switch (event) {
    case ChatSoundPlayer::UrgentMessageEvent:
        return 3;
    case ChatSoundPlayer::AsapMessageEvent:
        return 2;
    case ChatSoundPlayer::NormalMessageEvent:
        return 1;
    default:
        return 0;
    }
}

constexpr int ProbablyUnknown = 0;
constexpr int ProbablyUser = 1;
constexpr int ProbablyGroup = 2;
constexpr int ProbablyMultiparty = 3;

const QString Yes = QStringLiteral("yes");

unsigned int secs(const QDateTime& time)
{
    return static_cast<unsigned int>(time.toSecsSinceEpoch());
}

int probableTypeOfRecipient(const QString& recipientType)
{
    if (recipientType == QLatin1String("user"))
        return ProbablyUser;
    if (recipientType == QLatin1String("group") || recipientType == QLatin1String("role"))
        return ProbablyGroup;
    if (recipientType == QLatin1String("mp"))
        return ProbablyMultiparty;
    return ProbablyUnknown;
}

// The working values of one pass, as the log lines name them.
struct Summary
{
    QString from;
    QString to;
    QString effectiveTo;
    QString uuid;
    QString conversationUuid;
};

QDebug& operator<<(QDebug& out, const Summary& s)
{
    out << ", message org from:" << s.from << "effective from:" << s.from << "org to:" << s.to
        << "effective to:" << s.effectiveTo << "call-id:" << s.uuid
        << "conversation-uuid:" << s.conversationUuid;
    return out;
}

QDateTime localTimeOfServerSecs(KivoSip* sip, qint64 serverSecs)
{
    const QDateTime server = QDateTime::fromSecsSinceEpoch(serverSecs, Qt::UTC);
    return (sip ? sip->adjustedTimeFromNetwork(server) : server).toLocalTime();
}

// Whether a message may go into the conversation its uuid names: the uuid
// travels in the message, so anyone who learnt it could otherwise file
// messages into another's conversation. The user's own copies may; so may
// the conversation's contact, and a message to the group or chat that is the
// contact (the SIP layer took it from a member only).
bool mayFileInto(const Conversation& conversation, const QString& from, const QString& to, const QString& me)
{
    return from == me || from == conversation.contactKivoId || (to != me && to == conversation.contactKivoId);
}

// Whether an answer marks the user's message it names: the id travels in
// the answer, so anyone who learnt it could otherwise mark a message of
// another conversation. Only the user's own message of the answer's
// conversation, sent to the answer's writer or to a group or chat that
// holds him, is answered.
bool isAnswerTo(const ChatMessage& original, int conversationId, const QString& writer, QSqlDatabase db)
{
    if (!original.isSentByUser() || original.conversationId != conversationId || writer.isEmpty())
        return false;
    if (original.toUserId == writer)
        return true;
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, original.toUserId, db);
    if (!group.kivoId.isEmpty())
        return KivoGroupDao::containsUser(group, writer, db);
    return MultiPartyChatDao::existsWithId(original.toUserId, db) &&
           MultiPartyChatDao::getById(original.toUserId, db).participantIds().contains(writer);
}

// The time a received message shows and is ordered by. The writer's claim
// of when he wrote it orders his messages as his own page does, and may be
// earlier than the arrival, as a message the service kept for a while
// truly is; it is never later than the message reached this device.
// Without a claim, the arrival.
unsigned int shownTime(const QDateTime& claimed, unsigned int arrived)
{
    if (!claimed.isValid())
        return arrived;
    const qint64 at = claimed.toSecsSinceEpoch();
    return at < 0 ? arrived : static_cast<unsigned int>(std::min<qint64>(at, arrived));
}

} // namespace

// Senders write "at=<seconds>;" or leave the ";" off: both are one time, read
// with the request filter's reading of "X-created" ("at=" may also end a
// longer key here).
QDateTime parseAtTimeFromExtraHeader(KivoSip* sip, const QVariantMap& extraHeaders, const QString& name)
{
    qint64 seconds = 0;
    if (!SipExtraHeaders::firstAtSeconds(SipHeaderMap::value(extraHeaders, name).toUtf8(), &seconds) ||
        seconds > qint64(std::numeric_limits<quint32>::max()))
        return QDateTime();
    return localTimeOfServerSecs(sip, seconds);
}

// --- routing ---

void RiruDodevar::onMessageReceived(QString to, QString from, QVariantMap message, QVariantMap extraHeaders)
{
    const QString command = message.value(QStringLiteral("Command")).toString();
    const QString subject = message.value(QStringLiteral("Subject")).toString();
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    if (command == QLatin1String("extended-im") && subject == QLatin1String("text"))
        d->processExtendedChatMessage(to, from, data, extraHeaders);
    else if (command == QLatin1String("invitation") && subject == QLatin1String("text"))
        d->processInvitation(from, data);
    // Every other command belongs to the other receivers of the signal.
    d->resendIfOwed();
}

// The bytes are the text of an ordinary envelope that travelled as
// "application/x-binary"; a chat message in it is not to be lost for its
// MIME type, so it takes the same route.
void RiruDodevar::onBinaryMessageReceived(QString to, QString from, QByteArray message,
                                          QVariantMap extraHeaders)
{
    bool ok = false;
    const QVariantMap root = Json::parse(QString::fromUtf8(message), ok).toMap();
    const QVariantMap envelope = root.value(QStringLiteral("Message")).toMap();
    if (!ok || envelope.isEmpty()) {
        QLOG_ERROR() << "A binary message that is no envelope received from:" << from << "to:" << to
                     << "Call-ID:" << SipHeaderMap::value(extraHeaders, "Call-ID")
                     << "size:" << message.size();
        d->resendIfOwed();
        return;
    }
    onMessageReceived(to, from, envelope, extraHeaders);
}

// --- one chat message ---

void RiruDodevar::Private::processExtendedChatMessage(QString to, const QString& from,
                                                      const QVariantMap& data, QVariantMap extraHeaders)
{
    IncomingChatMessage message;
    message.to = to;
    message.from = from;
    message.data = data;
    message.extraHeaders = extraHeaders;
    processIncoming(message, db(), false);
}

void RiruDodevar::Private::processExtendedChatMessageWithDatabase(QString to, const QString& from,
                                                                  const QVariantMap& data,
                                                                  QVariantMap extraHeaders, QSqlDatabase db)
{
    IncomingChatMessage message;
    message.to = to;
    message.from = from;
    message.data = data;
    message.extraHeaders = extraHeaders;
    processIncoming(message, db, true);
}

void RiruDodevar::Private::processIncoming(IncomingChatMessage incoming, QSqlDatabase db,
                                           bool givenConnection)
{
    const QString& from = incoming.from;
    const QString& to = incoming.to;
    const QVariantMap& data = incoming.data;
    QVariantMap& headers = incoming.extraHeaders;
    const QString me = myKivoId();
    if (incoming.arrivedAt == 0)
        incoming.arrivedAt = nowSecs();
    const QString mistyped = mistypedChatMembers(data);
    if (!mistyped.isEmpty()) {
        QLOG_ERROR() << "Refusing a chat message from" << from << ":" << mistyped << "of the wrong type";
        forgetKept(incoming, db);
        return;
    }

    Summary summary;
    summary.from = from;
    summary.to = to;
    summary.uuid = data.value(QStringLiteral("messageId")).toString();
    if (summary.uuid.isEmpty())
        summary.uuid = SipHeaderMap::value(headers, "Call-ID");
    summary.conversationUuid = data.value(QStringLiteral("conversationUuid")).toString();
    if (summary.conversationUuid.isEmpty())
        summary.conversationUuid = SipHeaderMap::value(headers, "X-conversation-uuid");
    // A role named as the message's source makes it the user's own copy:
    // believed as the header rule believes it (the user wrote it, or a
    // holder of the role the database knows sent it to that role), whatever
    // reached the engine.
    QString sourceUser = SipHeaderMap::value(headers, "X-sourceuser");
    if (!sourceUser.isEmpty() && from != me &&
        (to == me || sourceUser != to || !SipHeaderRules::holdsRole(to, from, db))) {
        QLOG_WARN() << "Not believing 'X-sourceuser'" << sourceUser << "of a message from" << from << "to" << to
                    << "Call-ID:" << SipHeaderMap::value(headers, "Call-ID");
        headers.remove(QStringLiteral("X-sourceuser"));
        sourceUser.clear();
    }

    // Sender sync, effective recipient and conversation contact. A message
    // written by the user (the service's copy of it names the user as its
    // sender) is the user's own: it is never an outgoing one still to send.
    bool senderSynced = from == me || (!sourceUser.isEmpty() && to != me);
    QString conversationContact;
    if (to != me) {
        summary.effectiveTo = to;
        conversationContact = to;
    } else if (from != me) {
        summary.effectiveTo = me;
        conversationContact = from;
    } else {
        summary.effectiveTo = data.value(QStringLiteral("toUserId")).toString();
        conversationContact = summary.effectiveTo;
        if (summary.effectiveTo.isEmpty()) {
            QLOG_ERROR() << "BUG: toUserId is empty" << summary;
            forgetKept(incoming, db);
            return;
        }
        headers.insert(QStringLiteral("X-sender-sync"), Yes);
        senderSynced = true;
    }

    QLOG_DEBUG() << "Received chat message" << summary;

    QDateTime created = parseAtTimeFromExtraHeader(sip, headers, QStringLiteral("X-created"));
    if (!created.isValid()) {
        const QDateTime createdAt =
            QDateTime::fromString(data.value(QStringLiteral("createdAt")).toString(), Qt::ISODate);
        if (createdAt.isValid())
            created = (sip ? sip->adjustedTimeFromNetwork(createdAt) : createdAt).toLocalTime();
    }

    const int messageRetentionPeriod = retention->period();
    if (messageRetentionPeriod > 0 && created.isValid()) {
        const QDateTime limit = QDateTime::currentDateTime().addSecs(-messageRetentionPeriod);
        if (created < limit) {
            QLOG_SUPPO() << "Just received message" << summary.uuid << "created at"
                         << created.toString(Qt::ISODate)
                         << qPrintable(QStringLiteral("is already beyond retention period (%1). Dropping it")
                                           .arg(messageRetentionPeriod / 86400));
            forgetKept(incoming, db);
            return;
        }
    }

    // Parties without a key row are looked up first. One whose look-up
    // answered that it is stored counts as known even when its row is still
    // missing: asking again would only loop.
    auto known = [&](const QString& kivoId) {
        return incoming.resolved.contains(kivoId) ||
               SipContactDao::existsWith(SipContactDao::ContactKivoId, kivoId, db);
    };
    if (!known(from)) {
        QLOG_SUPPO() << "Cannot get 'from' contact:" << from << "calling webservice and returning";
        resolveParty(incoming, "from", from, ProbablyUser);
        return;
    }
    if (!sourceUser.isEmpty() && !known(sourceUser)) {
        QLOG_SUPPO() << "Cannot get 'X-sourceuser' contact:" << sourceUser
                     << "calling webservice and returning";
        resolveParty(incoming, "X-sourceuser", sourceUser, ProbablyGroup);
        return;
    }
    if (!known(summary.effectiveTo)) {
        const int type = probableTypeOfRecipient(data.value(QStringLiteral("recipientType")).toString());
        QLOG_SUPPO() << "Cannot get 'to' contact:" << summary.effectiveTo
                     << "calling webservice and returning";
        resolveParty(incoming, "to", summary.effectiveTo, type);
        return;
    }
    for (const QString& party : {from, sourceUser, summary.effectiveTo}) {
        if (!party.isEmpty() && incoming.resolved.contains(party) &&
            !SipContactDao::existsWith(SipContactDao::ContactKivoId, party, db))
            QLOG_ERROR() << "The contact of" << party
                         << "was looked up but is not stored; storing its message" << summary;
    }

    const QString subject = data.value(QStringLiteral("conversationSubject")).toString();
    const QString text = data.value(QStringLiteral("text")).toString();
    bool ackRequired = data.value(QStringLiteral("requiresAcknowledgement")).toBool();
    const QString typeWord = data.value(QStringLiteral("type")).toString();

    const int type = ChatMessage::typeFromString(typeWord);
    if (type < 0) {
        QLOG_ERROR() << "A chat message with unknown type received: " << typeWord << summary;
        forgetKept(incoming, db);
        return;
    }

    const int priority = ChatMessage::priorityFromString(data.value(QStringLiteral("priority")).toString());
    if (priority == ChatMessage::Urgent)
        ackRequired = true;

    // Duplicates: the stored message stays as it is.
    if (const ChatMessagePtr existing = DBHelperConversation::getMessageWithUuid(summary.uuid, db)) {
        if (existing->fromUserId == from && existing->subject == subject && existing->text == text) {
            QLOG_SUPPO() << "Ignoring incoming chat message duplicate" << summary;
        } else {
            // Message texts stay out of the log: their lengths tell the
            // versions apart.
            QLOG_ERROR() << "Received a different message with an existing uuid" << summary.uuid << "new from"
                         << from << "existing from" << existing->fromUserId << "new to" << to << "existing to"
                         << existing->toUserId << "new subject" << subject << "existing subject"
                         << existing->subject << "new text length" << text.size() << "existing text length"
                         << existing->text.size();
        }
        forgetKept(incoming, db);
        return;
    }

    int conversationId = 0;
    if (!summary.conversationUuid.isEmpty()) {
        const Conversation named =
            ConversationDao::selectOneBy(ConversationDao::ConversationUuid, summary.conversationUuid, db);
        if (named.id > 0 && !mayFileInto(named, from, to, me)) {
            QLOG_WARN() << "A message names the conversation of" << named.contactKivoId
                        << "; filed with its own contact" << summary;
            summary.conversationUuid.clear();
        } else {
            conversationId = named.id;
        }
    }
    if (summary.conversationUuid.isEmpty())
        conversationId = ConversationDao::lastUpdatedConversationId(conversationContact, subject, db);
    // The user's own copies and the service's own messages speak for the
    // user: muting is the user's choice, and a colleague's word on it is not
    // taken.
    const bool userOrService =
        from == me || (sip && !sip->serviceUser().isEmpty() && from == sip->serviceUser());
    const bool muted = userOrService && SipHeaderMap::value(headers, "X-conversation-muted") == Yes;
    if (conversationId <= 0) {
        Conversation conversation;
        conversation.contactKivoId = conversationContact;
        conversation.subject = subject;
        conversation.createdAt = QDateTime::currentDateTime();
        conversation.lastUpdated = conversation.createdAt;
        conversation.conversationUuid = summary.conversationUuid;
        conversation.redirectKivoId = SipHeaderMap::value(headers, "X-redirect");
        conversation.isMuted = muted;
        conversation.status = Conversation::Active;
        conversation.broadcastType = Conversation::NotBroadcast;
        if (SipHeaderMap::value(headers, "X-group-broadcast") == Yes) {
            if (!senderSynced) {
                conversation.broadcastType = Conversation::ReceivedBroadcast;
                conversation.redirectKivoId = from;
            } else {
                conversation.broadcastType =
                    SipHeaderMap::value(headers, "Content-Type") == KivoSip::mimeTypePlain()
                        ? Conversation::SentPlainTextBroadcast
                        : Conversation::SentBroadcast;
            }
        }
        if (SipExtraHeaders::isGroupMessage(headers)) {
            const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, to, db);
            if (group.groupType == KivoGroup::RoleGroup) {
                conversation.broadcastType =
                    Conversation::RoleBroadcast;
                conversation.contactKivoId = from;
                conversation.redirectKivoId = to;
            }
        } else if (!sourceUser.isEmpty()) {
            const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, sourceUser, db);
            if (group.groupType == KivoGroup::RoleGroup) {
                conversation.broadcastType =
                    Conversation::RoleBroadcast;
                conversation.contactKivoId = to;
                conversation.redirectKivoId = sourceUser;
            }
        }
        conversationId = ConversationDao::insert(conversation, db);
        if (conversationId <= 0) {
            // Stored without its conversation, no reader would ever show it.
            parkIncoming(incoming, QStringLiteral("the conversation could not be stored"));
            return;
        }
    } else {
        ConversationDao::setStatus(conversationId, Conversation::Active, db);
        if (userOrService)
            owner->setConversationMuted(conversationId, summary.conversationUuid, muted, false);
        if (!summary.conversationUuid.isEmpty() && senderSynced) {
            Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, conversationId, db);
            if (conversation.id > 0 && conversation.conversationUuid.isEmpty()) {
                conversation.conversationUuid = summary.conversationUuid;
                ConversationDao::update(conversation, db);
                QLOG_SUPPO() << "Updated conversation uuid for sender synced message, conv id:"
                             << conversationId << "uuid" << summary.conversationUuid;
            }
        }
        if (!summary.conversationUuid.isEmpty() && to != me) {
            Conversation conversation =
                ConversationDao::selectOneBy(ConversationDao::ConversationUuid, summary.conversationUuid, db);
            if (conversation.id > 0 &&
                SipContactDao::typeForKivoId(conversation.contactKivoId, db) == SipContact::User &&
                SipContactDao::typeForKivoId(to, db) == SipContact::Multiparty) {
                QLOG_SUPPO() << "SP to MP upgrade detected for conversation:" << summary.conversationUuid;
                conversation.contactKivoId = to;
                ConversationDao::update(conversation, db);
                emit owner->singlePartyChangedToMultiparty(conversation.id);
            }
        }
    }

    // The writer's claim stays his: it decided the lifetime above, and the
    // page shows no time later than the arrival for it.
    const unsigned int shownAt = shownTime(created, incoming.arrivedAt);
    ChatMessage message;
    message.conversationId = conversationId;
    message.fromUserId = from;
    message.toUserId = summary.effectiveTo;
    message.text = text;
    message.subject = subject;
    message.timestamp = shownAt;
    message.receivedAt = incoming.arrivedAt;
    message.lastSentAt = shownAt;
    message.ackRequired = ackRequired;
    message.priority = priority;
    message.type = type;
    message.serverContext = SipHeaderMap::value(headers, "X-server-context");
    message.metadata = core::Metadata::createNew();
    message.metadata.uuid = summary.uuid;
    message.metadata.setRevisionDirty(false);
    message.responseToMessageUuid = data.value(QStringLiteral("responseToMessageId")).toString();
    message.payload = data.value(QStringLiteral("payload")).toMap();

    // Attachments, written after the message row below.
    ChatMessageAttachmentList attachments;
    for (const QVariant& element : data.value(QStringLiteral("attachments")).toList()) {
        const QVariantMap map = element.toMap();
        if (map.isEmpty())
            continue;
        ChatMessageAttachmentSharedPtr attachment(
            new ChatMessageAttachment(ChatMessageAttachment::fromMap(map)));
        attachment->uuid = summary.uuid;
        attachment->status = ChatMessageAttachment::ToDownload;
        if (attachment->fileName.isEmpty())
            attachment->fileName =
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh:mm:ss"));
        if (!attachment->fileName.contains(QLatin1Char('.')))
            attachment->fileName += extensionForMimeType(attachment->mime);
        if (attachment->url.isEmpty())
            message.setDeliveryStatus(DeliveryStatus::MissingUrl);
        message.hasAttachment = true;
        attachments.push_back(attachment);
    }

    const QDateTime opened = parseAtTimeFromExtraHeader(sip, headers, QStringLiteral("X-opened"));
    const QDateTime received = parseAtTimeFromExtraHeader(sip, headers, QStringLiteral("X-received"));
    // Only a normal chat message that arrived unread counts as unread.
    bool arrivedRead = false;
    if (senderSynced) {
        message.selfDeliveryStatus = DeliveryStatus::Synced;
        message.readAt = message.timestamp;
        message.lastSentAt = message.timestamp;
        message.setDeliveryStatus(DeliveryStatus::Synced);
        // The user's own message: nobody is owed an opened status for it.
        message.openedSent = true;
    } else if (opened.isValid()) {
        message.readAt = secs(opened);
        message.openedSent = true;
        arrivedRead = true;
    } else if (!message.isNormalChatMessage()) {
        message.readAt = message.receivedAt;
        message.openedSent = true;
    }
    if (!senderSynced && received.isValid())
        message.receivedAt = secs(received);

    // The message, its attachments, its history and the conversation's
    // time, all or nothing.
    const QString noText = givenConnection ? QStringLiteral("") : QString();
    auto history = [&](int messageId, unsigned int time, int status, const QString& kivoId) {
        return MessageStatusLogDao::insert(messageId, time, status, kivoId.isNull() ? noText : kivoId, noText,
                                           db) > 0;
    };
    bool stored = false;
    CountChange arrivalCounts;
    bool ackedElsewhere = false;
    QDateTime acked;
    {
        DaoTransaction transaction(db, DaoTransaction::JoinOpen);
        bool ok = transaction.isActive();
        if (ok) {
            message.id = DBHelperConversation::addMessage(message, db);
            ok = message.id > 0;
        }
        for (const ChatMessageAttachmentSharedPtr& attachment : attachments) {
            if (!ok)
                break;
            ok = DBHelperConversation::insertAttachment(attachment, db);
            if (ok)
                message.addAttachment(attachment);
        }
        if (ok && arrivedRead)
            ok = history(message.id, secs(opened), MessageStatusLog::Read, QString());
        // The history lists what this device and the service saw: a
        // colleague's claim of when he wrote it is not among them.
        if (ok && created.isValid() && userOrService)
            ok = history(message.id, shownAt, MessageStatusLog::Created, QString());
        const QDateTime sent = parseAtTimeFromExtraHeader(sip, headers, QStringLiteral("X-sent"));
        if (ok && sent.isValid())
            ok = history(message.id, secs(sent), MessageStatusLog::Sent, QString());
        QString pushes = SipHeaderMap::value(headers, "X-pushnotifies-sent-at");
        pushes.remove(QLatin1Char(' '));
        for (const QString& part : pushes.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!ok)
                break;
            ok = history(message.id, secs(localTimeOfServerSecs(sip, part.toLongLong())),
                         MessageStatusLog::Sent, QString());
        }
        if (ok && !senderSynced) {
            ok = history(message.id, message.receivedAt,
                         received.isValid() ? MessageStatusLog::ReceivedByAnotherDevice
                                            : MessageStatusLog::ReceivedByThisDevice,
                         QString());
            acked = parseAtTimeFromExtraHeader(sip, headers, QStringLiteral("X-acked"));
            ackedElsewhere = acked.isValid();
            if (ok && received.isValid())
                ok = history(message.id, nowSecs(), MessageStatusLog::ReceivedByThisDevice, QString());
        } else if (ok) {
            ok = history(message.id, nowSecs(), DeliveryStatus::Synced, QString());
        }
        if (ok)
            ok = ConversationDao::setLastUpdated(conversationId, QDateTime::currentDateTime(), db);
        if (ok && !message.responseToMessageUuid.isEmpty()) {
            const ChatMessagePtr original =
                DBHelperConversation::getMessageWithUuid(message.responseToMessageUuid, db);
            if (original && isAnswerTo(*original, conversationId, from, db))
                ok = history(original->id, message.receivedAt, MessageStatusLog::ResponseReceived, from);
        }
        // The counts take the message with its commit, under their lock: a
        // recount on the database thread sees both or neither.
        const std::unique_lock<std::mutex> lock = counts->lock();
        stored = ok && transaction.commit();
        if (stored) {
            arrivalCounts = counts->countsOf(message);
            counts->apply(arrivalCounts);
        } else {
            transaction.rollback();
        }
    }
    // A dump's messages move the badge once, at its end.
    if (isDuringMessageDump() && (arrivalCounts.conversations || arrivalCounts.careChannels || arrivalCounts.urgent)) {
        holdDumpNotices();
        dumpNotices.counts = dumpNotices.counts + arrivalCounts;
        dumpNotices.countsMoved = true;
    } else {
        counts->announce(arrivalCounts);
    }
    if (!stored) {
        message.id = 0;
        parkIncoming(incoming, QStringLiteral("the message could not be stored"));
        return;
    }
    QLOG_DEBUG() << "Saved new chat message in db" << summary;
    forgetKept(incoming, db);

    // Acknowledged on another of the user's devices: told after the rows are
    // committed, and the record read back with what that changed.
    if (ackedElsewhere) {
        owner->onMessageAcked(summary.uuid, me, 1, 1, secs(acked));
        if (ChatMessagePtr reread = DBHelperConversation::getMessageWithUuid(summary.uuid, db)) {
            for (const ChatMessageAttachmentSharedPtr& attachment : attachments)
                reread->addAttachment(attachment);
            message = *reread;
        }
    }

    emit owner->chatMessagesReceived(message);
    emit owner->newChatMessagesReceived();

    // Presence of a sender stored as offline.
    const KivoUser sender = KivoUserDao::selectOneBy(KivoUserDao::KivoId, from, db);
    if (!sender.kivoId.isEmpty() && sender.presenceStatus == KivoUser::Offline && requestPresence(from))
        QLOG_SUPPO() << "Received message from offline contact:" << from
                     << "so calling get_presence_status now";

    bool silent = SipHeaderMap::value(headers, "X-nosound") == Yes || !soundPlayer ||
                  !soundPlayer->appNotificationsEnabled();
    if (givenConnection && sip && sip->isDuringMessageDump())
        silent = true;
    if (!senderSynced && message.isNormalChatMessage() && !silent) {
        const ChatSoundPlayer::Event event = ChatSoundPlayer::eventForPriority(message.priority);
        // One sound for a dump, the most pressing of its messages', at its end.
        if (isDuringMessageDump()) {
            holdDumpNotices();
            if (!dumpNotices.sound || soundRank(event) > soundRank(ChatSoundPlayer::Event(*dumpNotices.sound)))
                dumpNotices.sound = event;
        } else {
            soundPlayer->playSound(event);
        }
    }

    // Attachment downloads, unless the contact download runs.
    if (!attachments.empty() && !(webClient && webClient->isGetPagedContactsInProcess())) {
        for (const ChatMessageAttachmentSharedPtr& attachment : attachments)
            owner->downloadAttachment(attachment);
    }
}

// --- unknown parties and kept messages ---

void RiruDodevar::Private::resolveParty(const IncomingChatMessage& message, const char* party,
                                        const QString& kivoId, int probableType)
{
    if (!contactHelper) {
        parkIncoming(message,
                     QStringLiteral("nothing can look up '%1' %2").arg(QLatin1String(party), kivoId));
        return;
    }
    IncomingChatMessage waiting = message;
    keepInDatabase(&waiting, db());
    ++resolvingMessages;
    QPointer<RiruDodevar> guard(owner);
    const QString label = QLatin1String(party);
    const quint64 generation = incomingGeneration;
    contactHelper->getContact(
        kivoId, probableType, message.extraHeaders,
        [this, guard, message = std::move(waiting), label, generation](const QString& id, int code) mutable {
            if (!guard)
                return;
            --resolvingMessages;
            // Wiped while it waited: it is gone with the rest.
            if (generation != incomingGeneration)
                return;
            if (code != 0) {
                QLOG_ERROR() << "Could not get contact info for '" + label + "'" << id << "error:" << code
                             << "keeping the message to try again, call-id:"
                             << message.data.value(QStringLiteral("messageId")).toString();
                parkIncoming(message, QStringLiteral("the look-up of '%1' failed").arg(label));
                return;
            }
            message.resolved.insert(id);
            processIncoming(message, db(), false);
        });
}

void RiruDodevar::Private::parkIncoming(IncomingChatMessage message, const QString& reason)
{
    keepInDatabase(&message, db());
    message.parkId = ++nextParkId;
    ++message.parkings;
    const int delay =
        parkedRetryDelaysMs.isEmpty()
            ? 0
            : parkedRetryDelaysMs.at(std::min(message.parkings, int(parkedRetryDelaysMs.size())) - 1);
    QLOG_ERROR() << "Keeping a received chat message for a later try (" << reason
                 << "), from:" << message.from << "to:" << message.to
                 << "call-id:" << SipHeaderMap::value(message.extraHeaders, "Call-ID") << "try"
                 << message.parkings << "in" << delay << "ms";
    const quint64 id = message.parkId;
    parkedMessages.append(message);
    QTimer::singleShot(delay, owner, [this, id] { retryParked(id); });
}

void RiruDodevar::Private::retryParked(quint64 parkId)
{
    for (int i = 0; i < parkedMessages.size(); ++i) {
        if (parkedMessages.at(i).parkId != parkId)
            continue;
        IncomingChatMessage message = parkedMessages.takeAt(i);
        processIncoming(message, db(), false);
        return;
    }
}

// Kept rows share the table of parked encrypted messages under a recipient
// no kivo id has, so the SIP layer's look-ups by recipient never meet them.
namespace {

const QString KeptPrefix = QStringLiteral("chat-engine:");
const QString KeptMime = QStringLiteral("application/x-kivo-chat-data");

} // namespace

void RiruDodevar::Private::keepInDatabase(IncomingChatMessage* message, QSqlDatabase db)
{
    if (!message->keptAs.isEmpty())
        return;
    QString key = message->data.value(QStringLiteral("messageId")).toString();
    if (key.isEmpty())
        key = SipHeaderMap::value(message->extraHeaders, "Call-ID");
    if (key.isEmpty())
        key = core::Metadata::generateUuid();
    EncryptedSipMessage row;
    row.from = message->from;
    row.to = KeptPrefix + key;
    row.body = Json::toJson(QVariantMap{{QStringLiteral("to"), message->to},
                                        {QStringLiteral("from"), message->from},
                                        {QStringLiteral("data"), message->data}});
    row.mime = KeptMime;
    row.timestamp =
        message->arrivedAt ? QDateTime::fromSecsSinceEpoch(message->arrivedAt) : QDateTime::currentDateTime();
    row.extraHeaders = message->extraHeaders;
    // The same message written twice (a second arrival while the first
    // waits) is one row.
    EncryptedSipMessageDao::deleteWithToKivoId(row.to, db);
    if (EncryptedSipMessageDao::insert(row, db)) {
        message->keptAs = row.to;
        keptHere.insert(row.to);
    } else
        QLOG_ERROR() << "Cannot write down the waiting chat message" << key << "; it waits in memory only";
}

void RiruDodevar::Private::forgetKept(const IncomingChatMessage& message, QSqlDatabase db)
{
    if (message.keptAs.isEmpty())
        return;
    EncryptedSipMessageDao::deleteWithToKivoId(message.keptAs, db);
    keptHere.remove(message.keptAs);
}

void RiruDodevar::Private::restoreKeptMessages()
{
    const QSqlDatabase db = this->db();
    for (const QString& key : EncryptedSipMessageDao::allToKivoIds(db)) {
        if (!key.startsWith(KeptPrefix) || keptHere.contains(key))
            continue;
        keptHere.insert(key);
        for (const EncryptedSipMessage& row : EncryptedSipMessageDao::messagesWithToKivoId(key, 0, db)) {
            bool ok = false;
            const QVariantMap kept = Json::parse(row.body, ok).toMap();
            if (!ok || row.mime != KeptMime) {
                QLOG_ERROR() << "A kept chat message cannot be read back:" << key;
                continue;
            }
            IncomingChatMessage message;
            message.to = kept.value(QStringLiteral("to")).toString();
            message.from = kept.value(QStringLiteral("from")).toString();
            message.data = kept.value(QStringLiteral("data")).toMap();
            message.extraHeaders = row.extraHeaders;
            message.keptAs = key;
            if (row.timestamp.isValid() && row.timestamp.toSecsSinceEpoch() > 0)
                message.arrivedAt = static_cast<unsigned int>(row.timestamp.toSecsSinceEpoch());
            QLOG_SUPPO() << "Taking up a chat message kept by an earlier session, from:" << message.from
                         << "key:" << key;
            processIncoming(message, db, false);
        }
    }
}

void RiruDodevar::Private::dropWaitingIncoming()
{
    ++incomingGeneration;
    // Their retry timers find nothing to take up.
    parkedMessages.clear();
    keptHere.clear();
}

void RiruDodevar::restoreKeptMessages()
{
    d->restoreKeptMessages();
}

void RiruDodevar::setPresenceRequester(ChatPresenceRequester* requester)
{
    d->presenceRequester = requester;
}

void RiruDodevar::setParkedMessageRetryDelaysMs(const QList<int>& delaysMs)
{
    d->parkedRetryDelaysMs = delaysMs;
}

int RiruDodevar::parkedMessageCount() const
{
    return d->parkedMessages.size();
}

int RiruDodevar::resolvingMessageCount() const
{
    return d->resolvingMessages;
}

void RiruDodevar::retryParkedMessages()
{
    QList<quint64> ids;
    for (const IncomingChatMessage& message : d->parkedMessages)
        ids.append(message.parkId);
    for (const quint64 id : ids)
        d->retryParked(id);
}

} // namespace core::connect
