#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <map>
#include <string>

namespace kx::web {

// "/services/kivo_message_to_kivo_user": a message that goes through the web
// server instead of SIP, with the SIP headers it would have carried. The
// reply's data is not read.
class SendMessageWebService : public BaseWebService
{
public:
    // Header name to value, in ascending byte order of the names.
    using SipHeaders = std::map<std::string, std::string>;
    using Callback = std::function<void(const KivoWebError& error)>;

    explicit SendMessageWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(const std::string& recipientKivoId, const std::string& body, const std::string& contentType,
              const std::string& callId, const SipHeaders& sipHeaders, Callback callback);

    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
    // The request's JSON data. The headers go as "sip_headers", a list of
    // {"header", "value"} in name order; "X-conversation-uuid" and "X-hash"
    // (exactly so written) are also copied to "conversation_id" and "xhash".
    static Json requestData(const std::string& recipientKivoId, const std::string& body,
                            const std::string& contentType, const std::string& callId,
                            const SipHeaders& sipHeaders);
};

} // namespace kx::web
