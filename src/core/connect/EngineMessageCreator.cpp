/*
 * Translates a request in standard strings into the engine's Qt parameters, has the engine make
 * the message, and copies the result back as plain values, so the caller never holds the engine's
 * message object.
 */
#include "core/connect/EngineMessageCreator.h"

#include "core/connect/RiruDodevar.h"
#include "models/SendMessageParams.h"
#include "qslog/QsLog.h"

#include <QThread>

#include <memory>

namespace core::connect {

EngineMessageCreator::EngineMessageCreator(RiruDodevar* engine) : m_engine(engine) {}

bool EngineMessageCreator::createMessage(const Params& params, Created* created)
{
    // The QPointer turns null once the engine is destroyed, so a late call fails here instead of
    // dereferencing it in the thread check below.
    if (!m_engine)
        return false;
    Q_ASSERT(QThread::currentThread() == m_engine->thread());
    SendMessageParams send;
    send.to = QString::fromStdString(params.recipientKivoId);
    send.text = QString::fromStdString(params.text);
    send.subject = QString::fromStdString(params.subject);
    send.attachmentPath = QString::fromStdString(params.attachmentPath);
    send.uuid = QString::fromStdString(params.presetUuid);
    send.conversationUuid = QString::fromStdString(params.conversationUuid);
    QString error;
    // The returned message is owned here and deleted on every way out, so whatever the caller
    // needs is copied out before the return.
    const std::unique_ptr<ChatMessage> message(m_engine->createMessage(send, &error));
    if (!message) {
        QLOG_ERROR() << "The engine made no message" << send.uuid << "for" << send.to << ":" << error;
        return false;
    }
    // A caller that wants only success or failure may pass null; on failure `created` is left
    // untouched.
    if (created) {
        created->id = message->id;
        created->conversationId = message->conversationId;
        created->uuid = message->metadata.uuid.toStdString();
        created->timestamp = static_cast<long>(message->timestamp);
        created->lastSentAt = static_cast<long>(message->lastSentAt);
        created->fromUserId = message->fromUserId.toStdString();
        created->toUserId = message->toUserId.toStdString();
        created->text = message->text.toStdString();
        created->subject = message->subject.toStdString();
        created->ackRequired = message->ackRequired;
    }
    return true;
}

} // namespace core::connect
