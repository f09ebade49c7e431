#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <string>

namespace kx::web {

// "/services/rtc_decline": the user declines a video session, with a reason
// when one is given. The caller hears the error value as the web client
// delivered it.
class RtcDeclineWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error)>;

    explicit RtcDeclineWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // An empty reason is left out of the request. The callback must be set.
    void call(const std::string& sessionId, const std::string& reason, Callback callback);
    // The listener must not be null.
    void call(const std::string& sessionId, const std::string& reason, RequestListener* listener);
};

} // namespace kx::web
