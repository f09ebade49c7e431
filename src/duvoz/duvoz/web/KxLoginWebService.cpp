/*
 * Signs a user in and applies a successful reply to the running client. requestJson() turns the
 * request into the data to post, and handleResponse() sorts the reply into three cases: an error,
 * passed on with update details if the server demands an update; a reply that names no user, which
 * is refused; and a login. For a login the default web client gets the API key and file server,
 * the session gets the profile and the device status is handled, all before the callback receives
 * the whole response.
 */
#include "duvoz/duvoz/web/KxLoginWebService.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxBase64.h"
#include "duvoz/duvoz/util/KxDevice.h"
#include "duvoz/duvoz/util/UtfConversion.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"

#include <ctime>

namespace kx::web {

namespace {

// The fallback is passed as a function and not as a value, so the device is asked only when the
// request leaves the field empty.
std::string orDefault(const std::string& value, std::string (*fallback)())
{
    return value.empty() ? fallback() : value;
}

} // namespace

LoginWebService::Response::UpdateInfo LoginWebService::Response::UpdateInfo::fromJson(const Json& data)
{
    UpdateInfo info;
    info.currentVersion = json::stringValue(data, "current_version");
    info.releaseDate = json::stringValue(data, "release_date");
    info.updateUrl = json::stringValue(data, "update_url");
    info.installerUrl = json::stringValue(data, "installer_url");
    info.updateMessage = json::stringValue(data, "update_message");
    info.releaseNotesUrl = json::stringValue(data, "release_notes_url");
    return info;
}

Json LoginWebService::requestJson(const Request& request)
{
    // webPasswordBytes() yields the bytes to send, and base64 turns them into text that fits a
    // JSON string.
    std::string password;
    base64::encode(webPasswordBytes(request.password), &password);
    Json object{
        {"username", request.username},
        {"password", password},
        {"app_name", request.appName},
        {"app_version", request.appVersion},
        {"app_version_string", request.appVersionString},
        {"build_number", request.buildNumber},
        {"app_platform", request.appPlatform},
        {"os_version", request.osVersion},
        {"device_name", orDefault(request.deviceName, &Device::name)},
        {"device_uuid", orDefault(request.deviceUuid, &Device::uuid)},
        {"minimize_after_login", request.minimizeAfterLogin},
        {"remember_me", request.rememberMe},
        {"timestamp", static_cast<int64_t>(std::time(nullptr))},
        {"timezone", request.timezone},
        {"timezone_utc_offset", request.timezoneUtcOffset},
        {"shared_computer_or_terminal_server", request.sharedComputerOrTerminalServer},
    };
    // Language and flavor are optional: when empty, their members are left out altogether.
    if (!request.langPref.empty())
        object["lang_pref"] = request.langPref;
    if (!request.appFlavor.empty())
        object["app_flavor"] = request.appFlavor;
    return object;
}

void LoginWebService::call(const Request& request, Callback callback, WebClient::IsCancelled isCancelled)
{
    // The reply handler keeps a copy of the password because the session profile is filled from
    // it, not from the reply.
    postJson(
        "/services/login", requestJson(request),
        [password = request.password, callback = std::move(callback)](
            const KivoWebError& error, const Json& data) { handleResponse(password, error, data, callback); },
        std::move(isCancelled));
}

void LoginWebService::call(const Request& request, Listener* listener)
{
    call(request, [ref = ListenerRef<Listener>(listener)](const KivoWebError& error,
                                                          const Response& response) {
        // By now handleResponse() has applied a successful login to the session and the web
        // client, so a destroyed listener misses the result while the login stays in effect.
        if (Listener* target = ref.get())
            target->onResult(std::make_unique<KivoWebError>(error), std::make_unique<Response>(response));
    });
}

void LoginWebService::handleResponse(const std::string& password, const KivoWebError& error, const Json& data,
                                     const Callback& callback)
{
    Response response;
    if (!error.isSuccess()) {
        // Update details are read from an error's data for this code only; with another code
        // updateInfo stays at its default.
        if (error.jsonError() == UpdateRequiredError)
            response.updateInfo = Response::UpdateInfo::fromJson(data);
        callback(error, response);
        return;
    }
    // A reply without the user it signs in is not a login: taking it would
    // set an empty profile and hand the caller blank settings to store over
    // the good ones.
    const Json& userObject = json::member(data, "user");
    if (json::stringValue(userObject, "kivo_id").empty()) {
        KXLOG_ERROR("Login reply without the user's kivo_id, ignoring it");
        callback(KivoWebError(KivoWebError::UnusableReplyCode,
                              "Invalid response from webserver: user kivo_id is missing"),
                 response);
        return;
    }

    WebClient* client = WebClient::defaultInstance();
    response.apiKey = json::stringValue(data, "api_key");
    // A reply without a key leaves the client's key in place, though the response handed to the
    // caller shows an empty one.
    if (!response.apiKey.empty() && client)
        client->setApiKey(response.apiKey);
    response.fileServerUrl = json::stringValue(json::member(data, "file_server_info"), "url");
    if (!response.fileServerUrl.empty() && client)
        client->setServerUrl(WebClient::FileServer, response.fileServerUrl);
    if (!client)
        KXLOG_ERROR("No default web client to take the API key and the file server of the login");

    response.pubkeyMd5 = json::stringValue(data, "pubkey_md5");
    response.tempPassword = json::boolValue(data, "temp_password");
    response.configChanged = json::boolValue(data, "config_changed");
    response.showAlert = json::stringValue(data, "show_alert");
    response.updateInfo = Response::UpdateInfo::fromJson(data);
    response.user = KivoUser::fromJson(userObject);

    // The profile is set before the device status is handled and before the caller is told, so
    // code run from the callback finds the session's profile already filled.
    UserProfile profile;
    profile.kivoId = response.user.kivoId;
    profile.email = response.user.email;
    profile.displayName = response.user.displayName();
    profile.password = password;
    Session::instance()->setProfile(profile);

    const Json& deviceStatus = json::member(data, "device_status");
    response.deviceStatus = DeviceStatus::fromJson(deviceStatus);
    response.securitySettings = SecuritySettings::fromJson(json::member(data, "security_settings"));
    response.sipServerInfo = SipServerInfo::fromJson(json::member(data, "sip_server_info"));
    response.appFeatures = AppFeatures::fromJson(json::member(data, "features_info"));

    // The device status inside the login reply goes to the handler of its own service, with the
    // error known to be a success here. It gets an empty callback because the login's caller is
    // told just below.
    GetDeviceStatusWebService::handleResponse(error, deviceStatus, GetDeviceStatusWebService::Callback());
    callback(error, response);
}

} // namespace kx::web
