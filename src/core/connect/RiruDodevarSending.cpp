// The chat engine's outgoing path: conversations found or made for a send,
// stored messages, and the two copies of each message (the user's own devices
// first, the recipient after a 2xx for that copy).
#include "core/connect/RiruDodevar.h"

#include "core/connect/ChatEnvelope.h"
#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/KivoUserDao.h"
#include "dao/MessageStatusLogDao.h"
#include "dao/SipContactDao.h"
#include "models/DeliveryStatus.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

namespace core::connect {

namespace {} // namespace

// Takes a message from a send request to the network. createMessage() finds or makes the
// conversation and stores the row, and sendMessage() then starts an upload, lets the message wait
// behind earlier ones, or calls sipSendMessage(). That call sends one copy: selfDeliveryStatus
// decides whether it is the first copy or the recipient's, so a message with two copies passes
// through it twice. messagesInFlight is shared with the resend loop, which passes by what it
// holds; a path that expects no further answer has to take the message out again. Video chat
// events skip all of this and are not stored.
ChatMessage* RiruDodevar::createMessage(const SendMessageParams& params, QString* error)
{
    const QSqlDatabase db = d->db();
    int conversationId = params.conversationId;
    bool conversationCreated = false;
    // 0 means the caller named no conversation. A uuid takes precedence over the search by
    // recipient, subject and broadcast type, and only when the search used finds nothing is a
    // conversation made, with the same values.
    if (conversationId == 0) {
        conversationId = !params.conversationUuid.isEmpty()
                             ? ConversationDao::conversationIdWithUuid(params.conversationUuid, db)
                             : ConversationDao::conversationIdWithBroadcastFlag(params.to, params.subject,
                                                                                params.broadcastType, db);
        if (conversationId == 0) {
            conversationId =
                createConversation(params.to, params.subject, params.broadcastType, params.conversationUuid)
                    .id;
            // Set only when this call really made the conversation: fail() deletes by this flag,
            // and a conversation that was found, with its earlier messages, has to survive a
            // failed send.
            conversationCreated = conversationId != 0;
        }
    }
    // A send that fails here leaves no conversation it made behind.
    auto fail = [&](const QString& reason) -> ChatMessage* {
        if (error)
            *error = reason;
        if (conversationCreated)
            ConversationDao::delete_(conversationId, db);
        return nullptr;
    };
    if (conversationId == 0)
        return fail(QStringLiteral("Cannot create the conversation"));
    // Checked before anything is stored, so there is no message row to take back.
    if (!params.attachmentPath.isEmpty() && !d->attachmentManager)
        return fail(QStringLiteral("Attachments cannot be sent in this session"));

    auto message = std::make_unique<ChatMessage>();
    message->conversationId = conversationId;
    // The sender is the caller's choice, else the SIP account's id, else the stored own id; the
    // check below covers a SIP account whose id is still empty.
    message->fromUserId =
        params.fromUserId.isEmpty() ? (d->sip ? d->sip->me().kivoId : d->myKivoId()) : params.fromUserId;
    if (message->fromUserId.isEmpty())
        message->fromUserId = d->myKivoId();
    message->toUserId = params.to;
    message->text = params.text;
    message->subject = params.subject;
    message->ackRequired = params.ackRequired;
    message->priority = params.priority;
    message->type = params.type;
    // One reading of the clock for all three times, so a new row has equal creation, sending and
    // reading times. The user's own message starts as read, with its opened status marked as sent.
    const unsigned int now = nowSecs();
    message->timestamp = now;
    message->lastSentAt = now;
    message->readAt = now;
    message->openedSent = true;
    message->metadata = core::Metadata::createNew();
    // Replaces only the uuid of the fresh metadata. Without one from the caller the generated uuid
    // stays, and statuses, attachments and the resend loop refer to the message by it.
    if (!params.uuid.isEmpty())
        message->metadata.uuid = params.uuid;
    // Marked for the archive servers only when one keeps it: an unpushed
    // message outlives retention (hidden, its deletion sent to the other
    // devices), which without an archive would hold it for ever.
    message->metadata.setRevisionDirty(d->archiveApplies(*message));
    message->hasAttachment = !params.attachmentPath.isEmpty();
    message->responseToMessageUuid = params.responseToMessageUuid;
    message->payload = params.payload;

    // A message always leaves from a stored row, so that its status is
    // tracked. The row, its history and the conversation's time go in one
    // commit.
    {
        DaoTransaction transaction(db, DaoTransaction::JoinOpen);
        message->id = DBHelperConversation::addMessage(*message, db);
        if (message->id > 0) {
            ConversationDao::setLastUpdated(conversationId, QDateTime::currentDateTime(), db);
            MessageStatusLogDao::insert(message->id, message->timestamp, MessageStatusLog::Created, QString(),
                                        QString(), db);
        }
        // Fails when the insert gave no positive id or when the commit fails; with no active
        // transaction the id alone decides. The rollback comes before fail(), so that the deletion
        // of a new conversation is not part of what is being undone.
        if (message->id <= 0 || (transaction.isActive() && !transaction.commit())) {
            QLOG_ERROR() << "Cannot store the message to" << params.to;
            transaction.rollback();
            return fail(QStringLiteral("Cannot store the message"));
        }
    }
    // The attachment (an encrypted copy of the file and its row) after the
    // commit: its manager may write through a connection of its own.
    if (message->hasAttachment) {
        // Never the path: a file's name may be patient data.
        QLOG_SUPPO() << "Creating attachment for message" << message->metadata.uuid;
        QString reason;
        // The row is committed but has no attachment yet, and a resend run can come in between.
        // While the uuid is in this set, resendMessage() returns false for the message instead of
        // sending it without its file.
        d->attachmentsBeingMade.insert(message->metadata.uuid);
        const ChatMessageAttachmentSharedPtr attachment =
            d->attachmentManager->createAttachment(params.attachmentPath, message->metadata.uuid, &reason);
        d->attachmentsBeingMade.remove(message->metadata.uuid);
        if (!attachment) {
            QLOG_ERROR() << "Cannot create attachment";
            // The commit is done, so no rollback can remove the row any more: it is deleted here,
            // before fail() drops a conversation made for it.
            DBHelperConversation::deleteMessage(message->id, db);
            return fail(reason);
        }
        message->addAttachment(attachment);
    }
    // Emitted once the row and its attachment exist and before anything is sent, so a listener
    // hears of the message ahead of its first status. A failed creation emits nothing.
    emit chatMessageCreated(*message);
    return message.release();
}

// Null comes back only when the message could not be created; error then holds the reason, if the
// caller passed one. A returned message is stored but not necessarily sent: its upload may be
// running or have failed, it may wait behind others, or the SIP layer may have refused it.
std::shared_ptr<ChatMessage> RiruDodevar::sendMessage(const SendMessageParams& params, QString* error)
{
    std::shared_ptr<ChatMessage> message(createMessage(params, error));
    if (!message)
        return message;
    if (message->hasAttachment && !message->attachments().empty()) {
        // The envelope follows once the file is on the file server.
        d->messagesInFlight.insert(message);
        // The message went into messagesInFlight before this call, so a resend run meanwhile
        // neither starts a second upload nor lets later messages to the same recipient overtake
        // it.
        if (!d->attachmentManager->sendAttachment(message->attachments().front(), message->toUserId)) {
            // No upload means no end to wait for: the message fails now.
            constexpr int StatusFileNotFound = 1008;
            d->messagesInFlight.erase(message);
            message->setDeliveryStatus(StatusFileNotFound);
            DBHelperConversation::saveSipReturnCode(message->id, StatusFileNotFound, d->db());
            emit chatMessageStatusChanged(message->toUserId, message->metadata.uuid, StatusFileNotFound);
        }
        return message;
    }
    // The check also ends the retry pauses of the earlier messages, so the run below can take them
    // at once. With 7 and 8 failed and 9 new, an idle loop hands over 7 and returns; 8 and 9
    // follow in later runs.
    if (d->waitsBehindEarlierMessages(*message)) {
        QLOG_SUPPO() << "Message" << message->metadata.uuid << "to" << message->toUserId
                     << "waits behind earlier ones to the same recipient";
        d->resendOneUndeliveredMessage(true);
        return message;
    }
    // A copy the SIP layer refused stays stored for the resend loop.
    if (!d->sipSendMessage(message))
        d->resendMayBeOwed = true;
    return message;
}

// Passes no error pointer, so a caller of this form learns of a failed creation only from the null
// result. The conversation uuid, the payload and the message responded to keep their defaults.
std::shared_ptr<ChatMessage> RiruDodevar::sendMessage(const QString& to, const QString& text,
                                                      bool ackRequired, ChatMessage::Priority priority,
                                                      ChatMessage::Type type, const QString& subject,
                                                      int conversationId, const QString& attachmentPath,
                                                      const QString& uuid, const QString& fromUserId,
                                                      Conversation::BroadcastType broadcastType)
{
    SendMessageParams params;
    params.to = to;
    params.text = text;
    params.ackRequired = ackRequired;
    params.priority = priority;
    params.type = type;
    params.subject = subject;
    params.conversationId = conversationId;
    params.attachmentPath = attachmentPath;
    params.uuid = uuid;
    params.fromUserId = fromUserId;
    params.broadcastType = broadcastType;
    return sendMessage(params, nullptr);
}

// Sends the one copy that is due now. With multi-device support and no delivered
// selfDeliveryStatus that is the first copy, and a later call, once that status is a delivered
// one, sends the recipient's. True means the copy was handed over and an answer is awaited; on
// false the message is no longer in messagesInFlight, and callers must not wait for a status.
bool RiruDodevar::Private::sipSendMessage(const std::shared_ptr<ChatMessage>& message)
{
    const QSqlDatabase db = this->db();
    // Nobody to address a copy to: the message ends here, and the views hear
    // so, as no answer will ever come for it.
    const auto failNotAContact = [&] {
        // The message can be in flight already, from the upload of its attachment, so it is taken
        // out even though this call has not inserted it yet.
        messagesInFlight.erase(message);
        message->setDeliveryStatus(DeliveryStatus::RecipientNotAContact);
        DBHelperConversation::saveSipReturnCode(message->id, DeliveryStatus::RecipientNotAContact, db);
        emit owner->chatMessageStatusChanged(message->toUserId, message->metadata.uuid,
                                             DeliveryStatus::RecipientNotAContact);
        return false;
    };
    // Looked up before either copy is chosen, so the own devices get no copy of a message that has
    // nobody to go to.
    const SipContact addressed =
        SipContactDao::selectOneBy(SipContactDao::ContactKivoId, message->toUserId, db);
    if (addressed.kivoId.isEmpty()) {
        QLOG_ERROR() << "Cannot find SIP contact (user, group or mp) for kivo id:" << message->toUserId;
        return failNotAContact();
    }
    Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, message->conversationId, db);
    const bool roleConversation = conversation.broadcastType == Conversation::RoleBroadcast;

    bool recipientCopy = false;
    QString sipTo;
    int sipToType = SipContact::User;
    // The copy goes to the conversation's redirect target; without its row
    // there is no one to address the copy to.
    const auto addressRedirect = [&] {
        const SipContact target =
            SipContactDao::selectOneBy(SipContactDao::ContactKivoId, conversation.redirectKivoId, db);
        if (target.kivoId.isEmpty()) {
            QLOG_ERROR() << "Cannot find SIP contact for redirect kivo id:" << conversation.redirectKivoId;
            return failNotAContact();
        }
        sipTo = target.kivoId;
        sipToType = target.contactType;
        return true;
    };
    // The order of these cases matters. Without SIP or multi-device support the own copy counts as
    // done (200) and the recipient's goes at once; the same holds when an earlier call's own copy
    // was delivered. Only otherwise is a first copy addressed.
    if (!sip || !sip->isMultiDeviceSupported()) {
        message->selfDeliveryStatus = 200;
        recipientCopy = true;
    } else if (isDelivered(message->selfDeliveryStatus)) {
        recipientCopy = true;
    } else if (roleConversation) {
        // In a role conversation the first copy goes to the redirect target instead of the user's
        // own id.
        if (!addressRedirect())
            return false;
    } else {
        sipTo = myKivoId();
        sipToType = SipContact::User;
    }
    if (recipientCopy) {
        sipTo = addressed.kivoId;
        sipToType = addressed.contactType;
    }

    // Built from the stored timestamp, so a message sent again still carries the time it was
    // written; only lastSentAt moves with each try.
    const QDateTime created =
        sip ? sip->adjustTimeForNetwork(QDateTime::fromSecsSinceEpoch(message->timestamp))
            : QDateTime::fromSecsSinceEpoch(message->timestamp);
    // Has to come before the envelope and the SIP message, which both take the conversation's
    // data. The new uuid is saved, so later messages of the conversation carry the same one; id 0
    // means no row was found that could keep it.
    if (conversation.conversationUuid.isEmpty() && conversation.id != 0) {
        conversation.conversationUuid = core::Metadata::generateUuid();
        ConversationDao::update(conversation, db);
        QLOG_SUPPO() << "Generated uuid for old conversation id:" << conversation.id
                     << "uuid:" << conversation.conversationUuid;
    }
    // Overrides the address chosen above: outside role conversations, the recipient's copy of a
    // redirected conversation goes to the redirect target. The variable addressed keeps the
    // original contact, whose type goes into the envelope and whose account decides on the web
    // route.
    if (recipientCopy && !conversation.redirectKivoId.isEmpty() && !roleConversation && !addressRedirect())
        return false;

    const QVariantMap data = ChatEnvelope::chatData(*message, conversation, created, addressed.contactType);
    // Inserted before any route is tried, because an answer can arrive while the message is still
    // being handed over. Each route below that ends without an answer to wait for erases it again.
    messagesInFlight.insert(message);
    const QString body = ChatEnvelope::chatBody(data);
    message->lastSentAt = nowSecs();

    // A person invited who has no account yet is reached through the web.
    KivoUser nonMember;
    KivoUser recipient;
    if (addressed.contactType == SipContact::User) {
        recipient = KivoUserDao::selectOneBy(KivoUserDao::KivoId, addressed.kivoId, db);
        if (recipient.accountStatus == KivoUser::Inactive) {
            // Nothing goes to the own devices on this route: the web call
            // is the one and only copy.
            nonMember = recipient;
            recipientCopy = true;
            message->selfDeliveryStatus = 200;
        }
    }
    const bool toNonMember = !nonMember.kivoId.isEmpty();

    QString alsoNotify;
    if (recipientCopy) {
        // Only the recipient's copy enters the history and is announced to the archives, so the
        // copy to the own devices does not count as a sending of its own. The web route to a
        // person without an account notifies no archives.
        MessageStatusLogDao::insert(message->id, message->lastSentAt, MessageStatusLog::Sending, QString(),
                                    QString(), db);
        if (kivoStorEnabled && kivoStorPushHelper && !toNonMember)
            alsoNotify = alsoNotifyOfArchives(kivoStorPushHelper->setMessageUnpushedToAllKivoStors(*message));
    }

    SipMessage sipMessage;
    // A missing SIP stack is no failure yet: the two web routes below do not use sipMessage, and
    // only after them does the lack of SIP end the call.
    if (sip) {
        sipMessage = sip->toSipMessage(sipTo, body, true, recipientCopy, sipToType != SipContact::User, this,
                                       message.get(), message->metadata.uuid, message->priority, alsoNotify);
    }
    sipMessage.createdAt = created;
    sipMessage.conversationUuid = conversation.conversationUuid;
    sipMessage.groupBroadcast = conversation.broadcastType == Conversation::SentBroadcast ||
                                conversation.broadcastType == Conversation::SentPlainTextBroadcast;
    if (recipientCopy && sipToType == SipContact::User) {
        // Mostly the addressed recipient, read above already.
        const KivoUser target = addressed.contactType == SipContact::User && sipTo == addressed.kivoId
                                    ? recipient
                                    : KivoUserDao::selectOneBy(KivoUserDao::KivoId, sipTo, db);
        if (target.isPagerOnlyUser && !target.pagerInfo.isEmpty())
            sipMessage.sendPager = target.pagerInfo;
    }
    // Sent in another person's name: that person appears as the sender, and the user's own id goes
    // in front of the notify list. Own id "a" and list "x;" give "a;x;". With no row for the
    // sender, nothing is changed.
    if (message->fromUserId != myKivoId()) {
        const KivoUser sender = KivoUserDao::selectOneBy(KivoUserDao::KivoId, message->fromUserId, db);
        if (!sender.kivoId.isEmpty()) {
            sipMessage.senderName = sender.displayName();
            sipMessage.from = message->fromUserId;
            sipMessage.alsoNotify = myKivoId() + QLatin1Char(';') + sipMessage.alsoNotify;
        }
    }
    if (roleConversation) {
        sipMessage.sourceUser = conversation.redirectKivoId;
        // Only the copy addressed to the redirect target carries this header; a recipient's copy
        // addressed to somebody else goes without it.
        if (sipTo == conversation.redirectKivoId)
            sipMessage.extraHeaders.insert(QStringLiteral("X-send-to-sender"), QStringLiteral("yes"));
    }

    if (toNonMember) {
        if (!nonMemberSender) {
            QLOG_ERROR() << "No web route to a person without an account; message kept:"
                         << message->metadata.uuid;
            messagesInFlight.erase(message);
            return false;
        }
        NonMemberMessageSender::Request request;
        request.email = nonMember.email;
        request.mobile = nonMember.mobile;
        request.subject = message->subject;
        request.body = message->text;
        request.conversationId = conversation.conversationUuid;
        request.callId = message->metadata.uuid;
        // Taken from the envelope's data, so the web route describes the files just as the chat
        // envelope does.
        if (message->hasAttachment)
            request.attachments = Json::toJson(data.value(QStringLiteral("attachments")));
        // The answer may come after the engine is gone. The guard has to be tested before any
        // member is touched, while the captured shared pointer keeps the message itself alive.
        QPointer<RiruDodevar> guard(owner);
        nonMemberSender->send(request, [this, guard, message](int code) {
            if (!guard)
                return;
            // 703 (accepted) or 491 (not); the status processing makes 703 a 202.
            processMessageStatus(message, code, message->metadata.uuid, message->toUserId, 1, 1, 0);
        });
        return true;
    }
    // Only the recipient's copy goes through the web task; a first copy in such a conversation
    // still takes the SIP path below.
    if (recipientCopy && conversation.broadcastType == Conversation::WebTaskBroadcast) {
        if (!kivoUserTask) {
            QLOG_ERROR() << "No web task for this conversation; message kept:" << message->metadata.uuid;
            messagesInFlight.erase(message);
            return false;
        }
        QPointer<RiruDodevar> guard(owner);
        // Copied for the callback, which can run after this function, and its local conversation,
        // have ended.
        const QString conversationContact = conversation.contactKivoId;
        kivoUserTask->send(message->id, [this, guard, message, conversationContact](const QString& error) {
            if (!guard)
                return;
            if (error.isEmpty()) {
                processMessageStatus(message, DeliveryStatus::WaitingForRecipient, message->metadata.uuid,
                                     conversationContact, 1, 1, 0);
            } else {
                QLOG_ERROR() << "Web task failed for message" << message->metadata.uuid << ":" << error;
                messagesInFlight.erase(message);
            }
        });
        return true;
    }
    if (!sip) {
        messagesInFlight.erase(message);
        return false;
    }
    // Plain-text broadcasts go unencrypted on purpose: their recipients may
    // have no key.
    const int result = conversation.broadcastType == Conversation::SentPlainTextBroadcast
                           ? sip->sendPlainTextMessage(sipMessage, KivoSip::mimeTypePlain())
                           : sip->sendMessage(sipMessage);
    // A refusal on the spot brings no status later, so the message leaves the in-flight set and
    // false tells the caller not to wait. After any other result it stays there until its status
    // is processed.
    if (result == KivoSip::StatusStackRefused) {
        messagesInFlight.erase(message);
        return false;
    }
    return true;
}

void RiruDodevar::sendVideoChatEvent(const QString& to, const QString& sessionId, VideoChatEvent event,
                                     const QString& reason)
{
    // Indexed by the event's numeric value, so the words must stay in the order of the enum. A
    // value outside the range gives an empty word instead of a read past the array.
    static const char* const words[] = {"invitation", "joined", "declined", "left"};
    const bool known = event >= VideoChatInvitation && event <= VideoChatLeft;
    const QString word = known ? QString::fromLatin1(words[event]) : QString();
    QVariantMap data;
    data.insert(QStringLiteral("event"), word);
    data.insert(QStringLiteral("expires"), QDateTime::currentDateTimeUtc().toString(Qt::TextDate));
    data.insert(QStringLiteral("session_id"), sessionId);
    data.insert(QStringLiteral("kivo_id"), d->myKivoId());
    // A reason makes sense only for an event that ends or refuses the chat; given with an
    // invitation or a join, it is dropped.
    if ((event == VideoChatDeclined || event == VideoChatLeft) && !reason.isEmpty())
        data.insert(QStringLiteral("reason"), reason);
    const QString body = JsonUtil::formatMessage(QStringLiteral("a2a"), QStringLiteral("event"),
                                                 QStringLiteral("video-chat"), QVariant(data));
    // The event has no stored row, so without SIP it is dropped here and no resend loop brings it
    // back.
    if (!d->sip)
        return;
    SipMessage message =
        d->sip->toSipMessage(to, body, false, true, false, nullptr, nullptr, QString(), -1, QString());
    message.createdAt = QDateTime::currentDateTime();
    d->sip->sendMessage(message);
}

// Names the archives that apply to the message without marking it as unpushed, unlike the call in
// sipSendMessage(). With archiving off or no helper the list is empty.
QString RiruDodevar::Private::alsoNotifyOfArchives(const ChatMessage& message) const
{
    if (!kivoStorEnabled || !kivoStorPushHelper)
        return QString();
    return alsoNotifyOfArchives(kivoStorPushHelper->kivoStorsForMessage(message));
}

// Every id gets a semicolon, the last one too: "a" and "b" give "a;b;", no archives give an empty
// string. This lets sipSendMessage() put another id in front without checking whether the list is
// empty.
QString RiruDodevar::Private::alsoNotifyOfArchives(const QStringList& archives)
{
    QString list;
    for (const QString& kivoId : archives)
        list += kivoId + QLatin1Char(';');
    return list;
}

} // namespace core::connect
