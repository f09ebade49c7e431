/*
 * Posts a request for a video session and turns the reply into an error, a session id and a token
 * id. Both call() forms end in post(), which the join service also uses, so handleResponse() reads
 * either reply by the same rules. The listener form only wraps its listener in a callback.
 */
#include "duvoz/duvoz/web/KxRtcInitiateWebService.h"

namespace kx::web {

RtcInitiateWebService::~RtcInitiateWebService() = default;

void RtcInitiateWebService::call(const std::string& calleeId, Callback callback)
{
    post("/services/rtc_initiate",
         Json{{"callees", Json::array({calleeId})},
              {"session_type", "video"},
              {"reason", "adhoc"},
              {"archive", false},
              {"service_provider", "twilio"}},
         std::move(callback));
}

void RtcInitiateWebService::call(const std::string& id, RequestListener* listener)
{
    call(id, [ref = ListenerRef<RequestListener>(listener)](
                 const KivoWebError& error, const std::string& sessionId, const std::string& tokenId) {
        if (RequestListener* target = ref.get())
            target->onResult(std::make_unique<KivoWebError>(error), sessionId, tokenId);
    });
}

void RtcInitiateWebService::post(const std::string& path, const Json& request, Callback callback) const
{
    postJson(path, request, [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
        handleResponse(error, data, callback);
    });
}

void RtcInitiateWebService::handleResponse(KivoWebError error, const Json& data, const Callback& callback)
{
    // A failed call hands on its own error with both ids empty.
    std::string sessionId;
    std::string tokenId;
    if (error.isSuccess()) {
        sessionId = json::stringValue(data, "session_id");
        // The session id is tested first, and without it the token is not read. A reply with
        // session_id "s1" but no token_id gives the error together with "s1" and an empty token.
        if (sessionId.empty()) {
            error = KivoWebError(KivoWebError::UnusableReplyCode,
                                 "Invalid response from webserver: session_id is missing");
        } else {
            tokenId = json::stringValue(data, "token_id");
            if (tokenId.empty())
                error = KivoWebError(KivoWebError::UnusableReplyCode,
                                     "Invalid response from webserver: token_id is missing");
        }
    }
    callback(error, sessionId, tokenId);
}

} // namespace kx::web
