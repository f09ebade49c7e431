#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <memory>
#include <string>

namespace kx::web {

// "/services/rtc_initiate": opens an ad-hoc video session with one callee.
// A successful reply must name the session and the caller's token for it;
// one without them is an unusable reply (code 1), with whatever was read.
class RtcInitiateWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error, const std::string& sessionId,
                                        const std::string& tokenId)>;

    // The listener owns the error it is given.
    class RequestListener : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error, std::string sessionId,
                              std::string tokenId) = 0;
    };

    explicit RtcInitiateWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}
    ~RtcInitiateWebService() override;

    // The callback must be set.
    virtual void call(const std::string& calleeId, Callback callback);
    // Goes through the virtual call, so on a RtcJoinWebService it joins the
    // session named by `id`. The listener must not be null.
    void call(const std::string& id, RequestListener* listener);

    // For rtc_initiate and rtc_join.
    static void handleResponse(KivoWebError error, const Json& data, const Callback& callback);

protected:
    void post(const std::string& path, const Json& request, Callback callback) const;
};

} // namespace kx::web
