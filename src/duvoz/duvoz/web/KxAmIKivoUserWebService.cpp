/*
 * Sends one account lookup and turns its JSON reply into a Response. call() stamps the request
 * with the current time, requestData() lays out the JSON, and handleResponse() reads the reply and
 * runs the callback.
 */
#include "duvoz/duvoz/web/KxAmIKivoUserWebService.h"

#include "duvoz/duvoz/util/KxDevice.h"

#include <ctime>

namespace kx::web {

// Everything comes from the arguments except the device name, which is read from Device at the
// time of the call.
Json AmIKivoUserWebService::requestData(const Request& request, int64_t timestamp)
{
    return Json{
        {"my_id", request.myId},
        {"timestamp", timestamp},
        {"timezone", request.timeZone},
        {"timezone_utc_offset", request.timeZoneUtcOffset},
        {"app_name", request.appName},
        {"app_version", request.appVersion},
        {"build_number", request.buildNumber},
        {"app_platform", request.appPlatform},
        {"device_name", Device::name()},
        {"os_version", request.osVersion},
    };
}

void AmIKivoUserWebService::call(const Request& request, Callback callback)
{
    // The lambda owns the moved callback and captures no this, so the reply needs nothing from the
    // service object.
    postJson("/services/ami_kivo_user", requestData(request, static_cast<int64_t>(std::time(nullptr))),
             [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(error, data, callback);
             });
}

void AmIKivoUserWebService::handleResponse(const KivoWebError& error, const Json& data,
                                           const Callback& callback)
{
    Response response;
    if (error.isSuccess()) {
        response.firstName = json::stringValue(data, "first_name");
        response.middleName = json::stringValue(data, "middle_name");
        response.lastName = json::stringValue(data, "last_name");
        response.primaryEmail = json::stringValue(data, "primary_email");
        response.title = json::stringValue(data, "title");
        response.kivoId = json::stringValue(data, "kivo_id");
        response.thumbUrl = json::stringValue(data, "thumb_url");
        // The group fields sit one level down: {"primary_group": {"name": "Sales"}} gives the
        // primaryGroupName "Sales".
        const Json& group = json::member(data, "primary_group");
        response.primaryGroupName = json::stringValue(group, "name");
        response.primaryGroupSsoAuthentication = json::boolValue(group, "sso_authentication");
    }
    // Reached on failure too, so callers must check the error before trusting empty fields.
    callback(error, response);
}

} // namespace kx::web
