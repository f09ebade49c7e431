#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <memory>
#include <string>

namespace kx::web {

// "/services/delete_personal_contact": removes a personal contact on the
// server and, once the server agreed, has the application forget it
// (kx_web_contactRemoved_impl, reason "delete personal contact").
//
// The request keeps the kivo id for its reply itself, so the service object
// may be destroyed as soon as call() returns.
class DeletePersonalContactWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error)>;

    class ResultCallback : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error) = 0;
    };

    explicit DeletePersonalContactWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(const std::string& kivoId, Callback callback);
    // The result callback must not be null.
    void call(const std::string& kivoId, ResultCallback* resultCallback);

    static void handleResponse(const std::string& kivoId, const KivoWebError& error, const Json& data,
                               const Callback& callback);
};

} // namespace kx::web
