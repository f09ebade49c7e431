#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"
#include "duvoz/duvoz/web/KxChatMessageCreator.h"

#include <functional>
#include <string>

namespace kx::web {

// "/services/kivo_message_to_nonkivo_user": a message to someone without an
// account, known by e-mail address or mobile number. The server makes a
// contact for the person and notifies them; on success the person is stored
// as an inactive user with the contact's key, and the message, found by its
// uuid or created through the chat engine, waits for its recipient (202).
//
// The reply's handling carries everything it needs (web client, engine
// reference, request, callback), so the service object may go as soon as
// call() returns.
class KivoMessageToNonKivoUserWebService : public BaseWebService
{
public:
    struct Request
    {
        std::string email;
        std::string mobile;
        std::string subject;
        std::string body;
        std::string conversationId; // a new uuid when empty
        std::string callId;         // the message uuid; a new uuid when empty
        std::string attachments;    // JSON text of the chat envelope's "attachments"; may be empty
        std::string attachmentPath; // attached when the engine creates the message
    };

    using Callback = std::function<void(const KivoWebError& error)>;

    explicit KivoMessageToNonKivoUserWebService(WebClient* webClient = nullptr);
    ~KivoMessageToNonKivoUserWebService() override;

    // The engine that creates a message the database does not hold yet.
    void setChatMessageCreator(ChatMessageCreator* creator) { m_creator = creator; }

    // The callback runs once. Attachments that are not JSON are refused at
    // once (an application error, nothing sent): the message would otherwise
    // go out without them.
    void call(Request request, Callback callback);

    // The request's JSON data; the ids must be set.
    static Json requestData(const Request& request);
    // The reply's handling. A database write that fails, or a message that
    // can be neither found nor created, is reported as an application error
    // after everything else was done.
    static void handleResponse(WebClient* webClient, const ListenerRef<ChatMessageCreator>& creator,
                               const Request& request, const KivoWebError& error, const Json& data,
                               const Callback& callback);

private:
    ChatMessageCreator* m_creator = nullptr;
};

} // namespace kx::web
