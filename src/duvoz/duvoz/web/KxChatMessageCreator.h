#pragma once

#include "duvoz/duvoz/web/KxGuardedListener.h"

#include <string>

namespace kx::web {

// The chat engine as kxlib's services need it: it makes a new outgoing
// message the way the desktop's composer does (conversation found or
// created, the row and its attachment stored). The desktop's engine
// implements it; kxlib cannot include it. A service holds it as a
// ListenerRef, so an engine destroyed before a reply is simply not asked.
class ChatMessageCreator : public GuardedListener
{
public:
    struct Params
    {
        std::string recipientKivoId;
        std::string text;
        std::string subject;
        std::string attachmentPath; // a local file to attach; may be empty
        std::string presetUuid;     // the message uuid to use
        std::string conversationUuid;
        // Not asked for an acknowledgement, priority and type 0, no
        // conversation id: the engine finds or creates the conversation.
    };

    // What the engine stored.
    struct Created
    {
        int id = 0;
        int conversationId = 0;
        std::string uuid;
        long timestamp = 0;  // seconds since 1970 UTC
        long lastSentAt = 0; // seconds since 1970 UTC
        std::string fromUserId;
        std::string toUserId;
        std::string text;
        std::string subject;
        bool ackRequired = false;
    };

    // Creates and stores the message; false (nothing stored) when it cannot.
    virtual bool createMessage(const Params& params, Created* created) = 0;
};

} // namespace kx::web
