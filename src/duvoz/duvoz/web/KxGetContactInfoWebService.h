#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <memory>
#include <string>

namespace kx::web {

// "/services/get_contact_info": asks the server about a contact by any of
// its kivo id, e-mail or mobile number. The reply's data is not read: the
// caller learns only whether the server accepted the request.
class GetContactInfoWebService : public BaseWebService
{
public:
    // Any field may be empty; only those that are not are sent.
    struct Request
    {
        std::string kivoId;
        std::string email;
        std::string mobile;
        std::string reason;
    };

    using Callback = std::function<void(const KivoWebError& error)>;

    class ResultCallback : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error) = 0;
    };

    explicit GetContactInfoWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(const Request& request, Callback callback);
    // The result callback must not be null.
    void call(const Request& request, ResultCallback* resultCallback);

    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
    // The request's JSON data.
    static Json requestData(const Request& request);
};

} // namespace kx::web
