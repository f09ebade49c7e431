/*
 * Posts a message for one recipient together with its SIP headers and reports only the error.
 * requestData() builds the JSON and can be used without sending, call() posts it, and
 * handleResponse() passes the outcome to the callback, which must be set.
 */
#include "duvoz/duvoz/web/KxSendMessageWebService.h"

#include "duvoz/duvoz/log/KxLog.h"

namespace kx::web {

Json SendMessageWebService::requestData(const std::string& recipientKivoId, const std::string& body,
                                        const std::string& contentType, const std::string& callId,
                                        const SipHeaders& sipHeaders)
{
    Json data{
        {"recipient_kivo_id", recipientKivoId},
        {"call_id", callId},
        {"content_type", contentType},
        {"body", body},
    };
    // Without headers the request has no "sip_headers" key at all, rather than an empty list.
    if (sipHeaders.empty())
        return data;
    Json headers = Json::array();
    for (const auto& [name, value] : sipHeaders) {
        headers.push_back(Json{{"header", name}, {"value", value}});
        // The copy is additional, the header stays in the list: "X-hash" with value "ab" gives a
        // list entry and "xhash": "ab". A name such as "x-hash" is only listed.
        if (name == "X-conversation-uuid")
            data["conversation_id"] = value;
        else if (name == "X-hash")
            data["xhash"] = value;
    }
    data["sip_headers"] = std::move(headers);
    return data;
}

void SendMessageWebService::call(const std::string& recipientKivoId, const std::string& body,
                                 const std::string& contentType, const std::string& callId,
                                 const SipHeaders& sipHeaders, Callback callback)
{
    KXLOG_DEBUG("Sending message {} to {}", callId, recipientKivoId);
    postJson("/services/kivo_message_to_kivo_user",
             requestData(recipientKivoId, body, contentType, callId, sipHeaders),
             [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(error, data, callback);
             });
}

void SendMessageWebService::handleResponse(const KivoWebError& error, const Json&, const Callback& callback)
{
    callback(error);
}

} // namespace kx::web
