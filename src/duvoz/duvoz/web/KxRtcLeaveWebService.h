#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <string>

namespace kx::web {

// "/services/rtc_leave": the user leaves a video session. The caller hears
// the error value as the web client delivered it.
class RtcLeaveWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error)>;

    explicit RtcLeaveWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // The callback must be set.
    void call(const std::string& sessionId, Callback callback);
    // The listener must not be null.
    void call(const std::string& sessionId, RequestListener* listener);
};

} // namespace kx::web
