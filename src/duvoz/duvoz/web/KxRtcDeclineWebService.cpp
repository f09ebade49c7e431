/*
 * Posts that one video session is declined and passes only the reply's error on, the listener form
 * going through the callback form.
 */
#include "duvoz/duvoz/web/KxRtcDeclineWebService.h"

namespace kx::web {

void RtcDeclineWebService::call(const std::string& sessionId, const std::string& reason, Callback callback)
{
    Json request{{"session_id", sessionId}};
    if (!reason.empty())
        request["reason"] = reason;
    postJson("/services/rtc_decline", request,
             [callback = std::move(callback)](const KivoWebError& error, const Json&) { callback(error); });
}

void RtcDeclineWebService::call(const std::string& sessionId, const std::string& reason,
                                RequestListener* listener)
{
    call(sessionId, reason, [ref = ListenerRef<RequestListener>(listener)](const KivoWebError& error) {
        // The reply can come after the listener is gone; a null target then means that nobody is
        // told.
        if (RequestListener* target = ref.get())
            target->onResult(std::make_unique<KivoWebError>(error));
    });
}

} // namespace kx::web
