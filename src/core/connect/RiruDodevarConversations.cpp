// Whole conversations (create, mute, soft delete), multiparty chats made and
// changed through the server, the participants-changed event and the answer
// to an invitation.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "webclient/WebClient.h"
#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/InvitationDao.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QPointer>
#include <QTimer>

namespace core::connect {

Conversation RiruDodevar::createConversation(const QString& contactKivoId, const QString& subject,
                                             Conversation::BroadcastType broadcastType,
                                             const QString& conversationUuid)
{
    Conversation conversation;
    conversation.contactKivoId = contactKivoId;
    conversation.subject = subject;
    conversation.status = Conversation::Active;
    conversation.createdAt = QDateTime::currentDateTime();
    conversation.lastUpdated = conversation.createdAt;
    conversation.conversationUuid =
        conversationUuid.isEmpty() ? core::Metadata::generateUuid() : conversationUuid;
    conversation.broadcastType = broadcastType;
    const int id = ConversationDao::insert(conversation, d->db());
    conversation.id = id > 0 ? id : 0;
    if (conversation.id == 0)
        QLOG_ERROR() << "Cannot create a conversation with" << contactKivoId;
    else if (broadcastType == Conversation::NotBroadcast)
        prefetchPublicKey(contactKivoId);
    return conversation;
}

void RiruDodevar::prefetchPublicKey(const QString& contactKivoId)
{
    if (d->sip)
        d->sip->prefetchPublicKey(contactKivoId);
}

void RiruDodevar::setConversationMuted(int conversationId, const QString& conversationUuid, bool mute,
                                       bool notifyServer)
{
    const QSqlDatabase db = d->db();
    QString uuid = conversationUuid;
    int id = conversationId;
    if (id == 0) {
        if (uuid.isEmpty())
            return;
        id = ConversationDao::selectOneBy(ConversationDao::ConversationUuid, uuid, db).id;
    }
    if (id <= 0)
        return;
    if (uuid.isEmpty()) {
        uuid = ConversationDao::selectOneBy(ConversationDao::Id, id, db).conversationUuid;
        if (uuid.isEmpty())
            return;
    }
    if (ConversationDao::muted(id, db) == mute)
        return;
    if (!ConversationDao::setMuted(id, mute, db))
        return;
    if (notifyServer && d->multipartyService)
        d->multipartyService->setConversationMuted(uuid, mute);
    emit conversationMuteChanged(id, mute);
}

bool RiruDodevar::deleteConversation(int conversationId)
{
    const QSqlDatabase db = d->db();
    if (ConversationDao::selectOneBy(ConversationDao::Id, conversationId, db).id == 0)
        return true;
    // The messages' marks and the conversation's status, all or nothing.
    DaoTransaction transaction(db, DaoTransaction::JoinOpen);
    if (!transaction.isActive() ||
        DBHelperConversation::markAsDeletedAndNotSentMessagesInConversation(conversationId, db) < 0 ||
        !ConversationDao::setStatus(conversationId, Conversation::Deleted, db) || !transaction.commit()) {
        transaction.rollback();
        QLOG_ERROR() << "Cannot delete conversation" << conversationId << "- nothing changed";
        return false;
    }
    // Its unread and urgent messages no longer count.
    refreshUnreadAndUrgentCounts();
    d->resendOneUndeliveredMessage(true);
    return true;
}

bool RiruDodevar::deleteCareChannel(int conversationId)
{
    return deleteConversation(conversationId);
}

namespace {

int nextRequestId()
{
    return WebClient::nextRequestSequenceNumber();
}

} // namespace

void RiruDodevar::setPendingRequestTimeoutMs(int ms)
{
    d->pendingRequestTimeoutMs = ms;
}

int RiruDodevar::pendingMultiPartyRequestCount() const
{
    return d->pendingMultiPartyRequests.size();
}

int RiruDodevar::createMultiPartyChat(const QSet<QString>& participants, const QString& name,
                                      const QString& extraText, CreateMultipartyCallback callback)
{
    PendingMultiPartyRequest request;
    request.requestId = nextRequestId();
    request.kind = 0;
    request.participants = participants;
    request.name = name;
    request.extraText = extraText;
    request.callback = std::move(callback);
    const int id = request.requestId;
    d->pendingMultiPartyRequests.insert(id, request);
    // A request the server never answers must not wait for ever.
    QTimer::singleShot(d->pendingRequestTimeoutMs, this, [this, id] {
        if (d->pendingMultiPartyRequests.contains(id))
            onCreateMultipartyChatFinished(id, QString(),
                                           QStringLiteral("The server did not answer in time"));
    });
    if (d->multipartyService)
        d->multipartyService->createMultipartyChat(id, participants, name);
    else
        QTimer::singleShot(0, this, [this, id] {
            onCreateMultipartyChatFinished(id, QString(),
                                           QStringLiteral("Multiparty chats are not available"));
        });
    return id;
}

int RiruDodevar::modifyMultiPartyChat(const QString& multipartyKivoId,
                                      const QList<ModifyMultipartyOperation>& operations, const QString& name)
{
    PendingMultiPartyRequest request;
    request.requestId = nextRequestId();
    request.kind = 1;
    request.operations = operations;
    request.name = name;
    request.multipartyKivoId = multipartyKivoId;
    const int id = request.requestId;
    d->pendingMultiPartyRequests.insert(id, request);
    QTimer::singleShot(d->pendingRequestTimeoutMs, this, [this, id] {
        const auto it = d->pendingMultiPartyRequests.constFind(id);
        if (it == d->pendingMultiPartyRequests.constEnd())
            return;
        // A copy: the request, and the id inside it, is gone once it is finished.
        const QString kivoId = it->multipartyKivoId;
        onModifyMultipartyChatFinished(id, kivoId, QStringLiteral("The server did not answer in time"));
    });
    if (d->multipartyService)
        d->multipartyService->modifyMultipartyChat(id, multipartyKivoId, operations, name);
    else
        QTimer::singleShot(0, this, [this, id, multipartyKivoId] {
            onModifyMultipartyChatFinished(id, multipartyKivoId,
                                           QStringLiteral("Multiparty chats are not available"));
        });
    return id;
}

void RiruDodevar::onCreateMultipartyChatFinished(int id, const QString& multipartyKivoId,
                                                 const QString& errorMsg)
{
    const auto it = d->pendingMultiPartyRequests.find(id);
    if (it == d->pendingMultiPartyRequests.end() || it->requestId == 0 || it->kind != 0)
        return;
    const PendingMultiPartyRequest request = it.value();
    d->pendingMultiPartyRequests.erase(it);
    if (request.callback)
        request.callback(multipartyKivoId, errorMsg);
    else
        emit createMultiPartyChatFinished(id, multipartyKivoId, errorMsg);
}

void RiruDodevar::onModifyMultipartyChatFinished(int id, const QString& kivoId, const QString& errorMsg)
{
    const auto it = d->pendingMultiPartyRequests.find(id);
    if (it == d->pendingMultiPartyRequests.end() || it->requestId == 0 || it->kind != 1)
        return;
    const PendingMultiPartyRequest request = it.value();
    d->pendingMultiPartyRequests.erase(it);
    QStringList added;
    QStringList removed;
    for (const ModifyMultipartyOperation& operation : request.operations)
        (operation.operation == 0 ? added : removed).append(operation.kivoId);
    if (errorMsg.isEmpty())
        sendParticipantsChangedEventMessage(kivoId, request.name, added, removed, kivoId, kivoId);
    emit modifyMultipartyChatFinished(id, kivoId, errorMsg);
}

void RiruDodevar::sendParticipantsChangedEventMessage(const QString& toKivoId, const QString& subject,
                                                      const QStringList& added, const QStringList& removed,
                                                      const QString& recipientKivoIdBefore,
                                                      const QString& recipientKivoIdAfter)
{
    if (added.isEmpty() && removed.isEmpty())
        return;
    QVariantMap event;
    event.insert(QStringLiteral("eventType"), QStringLiteral("participants-changed"));
    event.insert(QStringLiteral("originatorKivoId"), d->myKivoId());
    if (!added.isEmpty())
        event.insert(QStringLiteral("added"), added);
    if (!removed.isEmpty())
        event.insert(QStringLiteral("removed"), removed);
    if (!recipientKivoIdBefore.isEmpty())
        event.insert(QStringLiteral("recipient_kivo_id_before"), recipientKivoIdBefore);
    if (!recipientKivoIdAfter.isEmpty())
        event.insert(QStringLiteral("recipient_kivo_id_after"), recipientKivoIdAfter);
    const std::shared_ptr<ChatMessage> message =
        sendMessage(toKivoId, Json::toJson(event), false, ChatMessage::Normal, ChatMessage::Event, subject, 0,
                    QString(), QString(), QString(), Conversation::NotBroadcast);
    if (message)
        emit chatMessagesReceived(*message);
}

void RiruDodevar::tryToGetMpForMissingContacts(const QString& kivoId)
{
    if (!d->contactHelper)
        return;
    QPointer<RiruDodevar> guard(this);
    d->contactHelper->getContact(
        kivoId, ContactResolver::ProbablyMultiparty, [this, guard](const QString& id, int code) {
            if (!guard || code != 105)
                return;
            QLOG_ERROR() << "get_multiparty returned" << code << "for kivo id:" << id
                         << "Deleting all conversations of that MP";
            const QList<Conversation> conversations =
                ConversationDao::selectBy(ConversationDao::ContactKivoId, id, d->db());
            for (const Conversation& conversation : conversations) {
                if (deleteConversation(conversation.id))
                    emit conversationDeleted(conversation.id);
            }
        });
}

void RiruDodevar::fixConversationsWithMissingContacts()
{
    for (const Conversation& conversation : ConversationDao::conversationsWithMissingContacts(d->db()))
        tryToGetMpForMissingContacts(conversation.contactKivoId);
}

void RiruDodevar::sendInvitationAction(const QString& invitationUuid, bool accept, const QString& toKivoId)
{
    QVariantMap data;
    data.insert(QStringLiteral("invitation_uuid"), invitationUuid);
    data.insert(QStringLiteral("action"), accept ? QStringLiteral("accept") : QStringLiteral("cancel"));
    const QString body = JsonUtil::formatMessage(QStringLiteral("a2a"), QStringLiteral("invitation"),
                                                 QStringLiteral("text"), QVariant(data));
    if (d->sip)
        d->sip->sendMessage(toKivoId, body, true, false, false, nullptr, nullptr, QString(), -1, QString());
    const QSqlDatabase db = d->db();
    Invitation invitation = InvitationDao::selectOneBy(InvitationDao::Uuid, invitationUuid, db);
    if (!invitation.uuid.isEmpty()) {
        invitation.status = accept ? Invitation::ReceivedAccepted : Invitation::ReceivedRejected;
        InvitationDao::update(invitation, db);
    }
}

} // namespace core::connect
