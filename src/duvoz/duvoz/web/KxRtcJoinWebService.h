#pragma once

#include "duvoz/duvoz/web/KxRtcInitiateWebService.h"

#include <string>

namespace kx::web {

// "/services/rtc_join": joins a video session another user opened; the
// reply is read as rtc_initiate's.
class RtcJoinWebService : public RtcInitiateWebService
{
public:
    using RtcInitiateWebService::call;

    explicit RtcJoinWebService(WebClient* webClient = nullptr) : RtcInitiateWebService(webClient) {}

    void call(const std::string& sessionId, Callback callback) override;
};

} // namespace kx::web
