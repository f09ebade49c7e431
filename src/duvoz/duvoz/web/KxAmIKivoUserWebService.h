#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <string>

namespace kx::web {

// "/services/ami_kivo_user": whether the person using this device has an
// account, sent before any login, so without credentials. The reply
// describes the account.
class AmIKivoUserWebService : public BaseWebService
{
public:
    struct Request
    {
        std::string myId;
        std::string timeZone;
        std::string timeZoneUtcOffset;
        std::string appName;
        std::string appVersion;
        int buildNumber = 0;
        std::string appPlatform;
        std::string osVersion;
    };

    // Empty, and false, unless the reply succeeded.
    struct Response
    {
        std::string firstName;
        std::string lastName;
        std::string middleName;
        std::string primaryEmail;
        std::string title;
        std::string kivoId;
        std::string thumbUrl;
        std::string primaryGroupName;
        bool primaryGroupSsoAuthentication = false;
    };

    using Callback = std::function<void(const KivoWebError& error, const Response& response)>;

    explicit AmIKivoUserWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(const Request& request, Callback callback);

    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
    // The request's JSON data at the given time (seconds since 1970, UTC).
    static Json requestData(const Request& request, int64_t timestamp);
};

} // namespace kx::web
