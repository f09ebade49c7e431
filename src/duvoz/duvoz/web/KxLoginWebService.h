#pragma once

#include "duvoz/duvoz/model/KxAppFeatures.h"
#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/model/KxKivoUser.h"
#include "duvoz/duvoz/model/KxSecuritySettings.h"
#include "duvoz/duvoz/model/KxSipServerInfo.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kx::web {

// "/services/login": the user's credentials with the application's and the
// device's identity. A successful reply hands the API key and the file
// server to the default web client, sets kxlib's session profile (with the
// plain password, which opens the server's copy of the private key) and tells
// the device status listeners, all before the caller hears the typed response.
// Nothing of the reply is stored here: the caller decides (see kx::LoginTask).
class LoginWebService : public BaseWebService
{
public:
    struct Request
    {
        std::string username;
        std::string password; // plain; sent as Base64
        std::string appName;
        std::string appVersion;
        std::string appVersionString;
        int32_t buildNumber = 0;
        std::string appPlatform;
        std::string osVersion;
        bool minimizeAfterLogin = false;
        bool rememberMe = false;
        bool sharedComputerOrTerminalServer = false;
        std::string timezone;
        std::string timezoneUtcOffset;
        std::string langPref;   // left out when empty
        std::string appFlavor;  // left out when empty
        std::string deviceName; // kx::Device::name() when empty
        std::string deviceUuid; // kx::Device::uuid() when empty
    };

    struct Response
    {
        using AppFeatures = kx::AppFeatures;

        // Read from the reply's data itself, where the server puts the
        // update keys (also with the error that asks for an update).
        struct UpdateInfo
        {
            std::string currentVersion;
            std::string releaseDate;
            std::string updateUrl;
            std::string installerUrl;
            std::string updateMessage;
            std::string releaseNotesUrl;

            static UpdateInfo fromJson(const Json& data);
        };

        std::string apiKey;
        KivoUser user;
        DeviceStatus deviceStatus;
        SecuritySettings securitySettings;
        SipServerInfo sipServerInfo;
        std::string fileServerUrl;
        std::string pubkeyMd5;
        bool tempPassword = false;
        bool configChanged = false;
        std::string showAlert;
        AppFeatures appFeatures;
        UpdateInfo updateInfo;
    };

    // The server's JSON errors the login reports with their own meaning.
    static constexpr int InvalidCredentialsError = 100;
    static constexpr int UpdateRequiredError = 101;

    using Callback = std::function<void(const KivoWebError& error, const Response& response)>;

    // The listener owns the error and the response it is given.
    class Listener : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error, std::unique_ptr<Response> response) = 0;
    };

    explicit LoginWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // The callback must be set. A reply the is-cancelled test refuses is
    // dropped whole, side effects included (a login that was superseded
    // must not set the API key or the profile of the newer one).
    void call(const Request& request, Callback callback,
              WebClient::IsCancelled isCancelled = WebClient::IsCancelled());
    // The listener must not be null.
    void call(const Request& request, Listener* listener);

    // The request's JSON object as it is posted, "timestamp" taken now.
    static Json requestJson(const Request& request);

    // `password` is the request's plain password, for the session profile.
    static void handleResponse(const std::string& password, const KivoWebError& error, const Json& data,
                               const Callback& callback);
};

} // namespace kx::web
