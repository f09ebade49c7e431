// What the front-ends ask of a signed-in session's messages: a text or a
// file sent, a received message read or acknowledged.

#include "session/HeadlessSession.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "db/Database.h"
#include "models/DeliveryStatus.h"

using core::connect::ChatMessage;

// A text is a file message with an empty path, so both kinds share the login check and the signals
// in sendFile.
std::shared_ptr<ChatMessage> HeadlessSession::sendText(const QString& to, const QString& text, QString* error)
{
    return sendFile(to, QString(), text, error);
}

std::shared_ptr<ChatMessage> HeadlessSession::sendFile(const QString& to, const QString& path, const QString& text,
                                                       QString* error)
{
    if (m_state != State::LoggedIn || !m_services.engine) {
        if (error)
            *error = QStringLiteral("Not logged in");
        return nullptr;
    }
    core::connect::SendMessageParams params;
    params.to = to;
    params.text = text;
    params.attachmentPath = path;
    // A null message means the engine refused it; the engine was given error to explain why, and
    // no signal is emitted.
    std::shared_ptr<ChatMessage> message = m_services.engine->sendMessage(params, error);
    if (!message)
        return nullptr;
    // Announced before the status, so that a listener already knows the uuid when
    // deliveryStatusChanged names it.
    emit messageSent(message->id, message->metadata.uuid);
    // Stored and on its way: the status every message starts from, unless a
    // final one came already.
    if (message->deliveryStatus == DeliveryStatus::Sending)
        emit deliveryStatusChanged(message->metadata.uuid, DeliveryStatus::Sending,
                                   DeliveryStatus::text(DeliveryStatus::Sending));
    return message;
}

// Returns false when not logged in, for an uuid the database does not hold, and for the user's own
// messages, which have no sender to inform.
bool HeadlessSession::markRead(const QString& uuid)
{
    if (m_state != State::LoggedIn || !m_services.engine)
        return false;
    const core::connect::ChatMessagePtr message =
        core::connect::DBHelperConversation::getMessageWithUuid(uuid, m_database->database());
    if (!message || message->isSentByUser())
        return false;
    // The read state is saved locally before the opened status is sent out.
    m_services.engine->saveMessageAsRead(*message);
    m_services.engine->sendOpenedStatus(message.get());
    return true;
}

// Stricter than markRead: the message must also have been sent with a request for acknowledgement,
// otherwise nothing goes out.
bool HeadlessSession::acknowledge(const QString& uuid)
{
    if (m_state != State::LoggedIn || !m_services.engine)
        return false;
    const core::connect::ChatMessagePtr message =
        core::connect::DBHelperConversation::getMessageWithUuid(uuid, m_database->database());
    if (!message || message->isSentByUser() || !message->ackRequired)
        return false;
    m_services.engine->sendAck(*message);
    return true;
}
