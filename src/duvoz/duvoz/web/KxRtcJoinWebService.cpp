/*
 * Posts the id of the session to join; the inherited post() handles the reply.
 */
#include "duvoz/duvoz/web/KxRtcJoinWebService.h"

namespace kx::web {

void RtcJoinWebService::call(const std::string& sessionId, Callback callback)
{
    post("/services/rtc_join", Json{{"session_id", sessionId}}, std::move(callback));
}

} // namespace kx::web
