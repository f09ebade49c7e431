#pragma once

#include "duvoz/duvoz/controller/KxOutgoingMessage.h"
#include "duvoz/duvoz/model/KxSipContact.h"
#include "duvoz/duvoz/model/chat/KxChatMessage.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kx {

namespace web {
class KivoWebError;
}

// Delivers one stored chat message through the web server instead of SIP
// ("/services/kivo_message_to_kivo_user"), with what a SIP MESSAGE would
// carry: the envelope encrypted for the target, the message uuid as Call-ID
// and the client's X- headers. One send() sends one request: to the user's
// own account (the other devices) until that copy is delivered, then to the
// recipient. The result goes into the message row (202 delivered to the
// server, 0 failed) and the callback hears it once: an empty text on
// success, else the error's text; also when the target's key cannot be had,
// so a message never stays "Sending".
//
// A user whose account is "inactive" or "pending" has no key yet: the
// envelope then goes as plain text over the verified TLS connection to the
// service, not end to end; the message row's status text says so.
//
// GUI thread only. The task keeps nothing: it may be destroyed once send()
// returns.
class KivoMessageToKivoUserTask
{
public:
    using Callback = std::function<void(const std::string& error)>;
    using Headers = std::map<std::string, std::string>;
    using Completion = std::function<void(const web::KivoWebError& error)>;

    // What a new message is made of.
    struct SendMessageParams
    {
        int conversationId = 0; // 0 or less: a new conversation
        std::string subject;
        int broadcastType = 0;
        std::string senderKivoId; // empty: the signed-in user
        std::string recipientKivoId;
        std::string text;
        bool requiresAcknowledgement = false;
        int priority = -1;
        int type = 0;
        std::string uuid; // of the message; empty: a new one
    };

    KivoMessageToKivoUserTask();
    ~KivoMessageToKivoUserTask();

    void send(int messageId, Callback&& callback);
    void send(const ChatMessage& message, const Conversation& conversation, Callback&& callback);
    // Stores a new message (in a new conversation unless an existing one is
    // named) and sends it. A new conversation gets a uuid of its own.
    void send(const SendMessageParams& params, Callback&& callback);

    // The envelope text, without white space: {"Message":{"Type":..,
    // "Command":..,"Subject":..,"Data":..}}. The three words are fixed words
    // of the caller and are not escaped.
    static std::string formatMessageEnvelope(const std::string& type, const std::string& command,
                                             const std::string& subject, const Json& data);
    // The X- headers of a message to the target, before the body's own
    // (checksum, key hash, instance). `sipDomain` is the host of the SIP
    // domain, for role targets.
    // The Data of the message's envelope: the message's web JSON, its
    // "createdAt" with the UTC offset, so a receiver in another zone reads the
    // same instant.
    static Json messageData(const ChatMessage& message, const Conversation& conversation,
                            const SipContact& recipient);
    static Headers messageHeaders(const ChatMessage& message, const Conversation& conversation,
                                  const SipContact& target, const std::string& senderDisplayName,
                                  const std::string& sipDomain);
    // The status text a message row gets when it went unencrypted.
    static const char* plainTextStatusText();

private:
    void sendOutgoingMessage(const std::string& senderKivoId, const SipContact& contact,
                             const std::string& plainBody, bool encrypt, const std::string& callId,
                             const Headers& headers, Completion&& completion);
    static void sendOutgoingMessage(const std::shared_ptr<OutgoingMessage>& outgoing,
                                    const Completion& completion);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
