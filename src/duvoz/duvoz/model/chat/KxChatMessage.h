#pragma once

#include "duvoz/duvoz/model/KxSipContact.h"
#include "duvoz/duvoz/model/chat/KxChatMessageAttachment.h"
#include "duvoz/duvoz/model/chat/KxConversation.h"
#include "duvoz/duvoz/model/chat/KxMessageStatusLog.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <string>
#include <vector>

namespace kx {

// A chat message as kxlib passes it around: one row of the message table,
// plus the subject of its conversation and its attachments by value.
struct ChatMessage
{
    enum Priority : int { NoPriority = -1, Normal = 0, Fyi = 1, Asap = 2, Urgent = 3 };
    enum Type : int { NoType = -1, TextType = 0, EventType = 1 };

    int id = 0; // row id; 0 for an empty record
    int conversationId = 0;
    std::string uuid;   // also the SIP Call-ID and the web call id
    long timestamp = 0; // seconds since 1970 UTC
    std::string fromUserId;
    std::string toUserId;
    std::string text;
    std::string subject; // the conversation's; no column of its own
    bool ackRequired = false;
    Priority priority = Normal;
    Type type = TextType;
    bool hasAttachment = false;
    std::vector<ChatMessageAttachment> attachments;
    int deliveryStatus = 0;
    int selfDeliveryStatus = 0;
    std::string statusText;

    bool isEmpty() const { return id == 0; }

    // "normal", "fyi", "asap", "urgent"; empty for NoPriority. Any other
    // value is logged as a fault and gives the empty text.
    static std::string priorityToString(Priority priority);
    // "event" for EventType; empty for TextType and NoType. Any other value is
    // logged as a fault and gives the empty text.
    static std::string typeToString(Type type);
    // Local time as "Mar 04 2021, 02:05 PM".
    static std::string timestampToString(long timestamp);
    // The event that announces a message kxlib created.
    static const char* sentEventName() { return "ChatMessageSentEvent"; }

    // The Data of the chat envelope when the message goes through the web.
    // "createdAt" is local time with its UTC offset, as the desktop writes it,
    // so a receiver in another zone reads the same instant. Of the contact
    // only its type is read.
    Json toJson(const Conversation& conversation, const SipContact& contact) const;
};

// Told of received messages and of status changes; both do nothing unless overridden.
class ChatMessageListener
{
public:
    virtual void onChatMessageReceived(const ChatMessage&) {}
    virtual void onChatMessageStatusChanged(const ChatMessage&) {}

protected:
    ~ChatMessageListener() = default;
};

} // namespace kx
