/*
 * Posts that the user leaves one video session and passes only the reply's error on, the listener
 * form going through the callback form.
 */
#include "duvoz/duvoz/web/KxRtcLeaveWebService.h"

namespace kx::web {

void RtcLeaveWebService::call(const std::string& sessionId, Callback callback)
{
    postJson("/services/rtc_leave", Json{{"session_id", sessionId}},
             [callback = std::move(callback)](const KivoWebError& error, const Json&) { callback(error); });
}

void RtcLeaveWebService::call(const std::string& sessionId, RequestListener* listener)
{
    call(sessionId, [ref = ListenerRef<RequestListener>(listener)](const KivoWebError& error) {
        // Null once the listener is gone; the reply is then dropped.
        if (RequestListener* target = ref.get())
            target->onResult(std::make_unique<KivoWebError>(error));
    });
}

} // namespace kx::web
