#pragma once

#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/model/KxSecuritySettings.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "duvoz/duvoz/web/KxLoginWebService.h"

#include <functional>
#include <memory>

namespace kx {

// kxlib's own login: posts the login request, refuses a device the server
// wants wiped or locked, stores the settings of an accepted reply, and
// completes the login by fetching the key pair (once per task) and the user
// configuration (on the first login, then when the server says it changed).
// The caller hears one Result per login.
//
// A task may log in again while a login is in flight: the newer login takes
// over and every reply of the older one is dropped unread, so it can neither
// report into the newer login nor install its keys, profile or settings.
// Replies arriving after the task is destroyed are dropped too.
//
// Used on the thread that delivers web replies; nothing is locked.
class LoginTask
{
public:
    // The numbers are fixed; 2, 6 and 7 are not used.
    enum Result {
        Success = 0,
        InvalidCredentials = 1, // the server's JSON error 100
        DeviceWipe = 3,
        DeviceLock = 4,
        UpdateRequired = 5, // the server's JSON error 101
        Error = 8,          // any other failure of the login or of a completion step
    };

    using Callback = std::function<void(const web::KivoWebError& error, Result result)>;

    // The services go through the given web client, or the default instance.
    explicit LoginTask(web::WebClient* webClient = nullptr);
    ~LoginTask();
    LoginTask(const LoginTask&) = delete;
    LoginTask& operator=(const LoginTask&) = delete;

    void login(const web::LoginWebService::Request& request, Callback callback);

    // Of the last accepted login reply, the wipe and lock outcomes included;
    // the defaults before one arrived in the current login.
    SecuritySettings securitySettings() const;
    DeviceStatus deviceStatus() const;

private:
    class Private;
    std::shared_ptr<Private> d;
};

} // namespace kx
