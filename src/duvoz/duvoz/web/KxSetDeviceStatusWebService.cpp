/*
 * Reports a device's lock and wipe state to the server as one JSON post, with the caller's extras
 * merged in. Both call overloads end in the same post: the listener one wraps its listener in a
 * callback and hands over. The reply's data is dropped, so the caller learns only the error value.
 */
#include "duvoz/duvoz/web/KxSetDeviceStatusWebService.h"

namespace kx::web {

Json SetDeviceStatusWebService::requestData(DeviceStatus::LockState lockState,
                                            DeviceStatus::WipeState wipeState, const Extras& extras)
{
    Json data{
        {"lock_state", lockState == DeviceStatus::Locked ? "locked" : "unlocked"},
        {"wipe_state", wipeState == DeviceStatus::Wiped ? "wiped" : "none"},
    };
    // Merged after the two states are in place, which is what lets an extra win over them. The
    // match is exact: "true" becomes a boolean, while "True" or "1" stays text.
    for (const auto& [key, value] : extras) {
        if (value == "true")
            data[key] = true;
        else if (value == "false")
            data[key] = false;
        else
            data[key] = value;
    }
    return data;
}

void SetDeviceStatusWebService::call(DeviceStatus::LockState lockState, DeviceStatus::WipeState wipeState,
                                     const Extras& extras, Callback callback)
{
    postJson("/services/set_device_status", requestData(lockState, wipeState, extras),
             [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(error, data, callback);
             });
}

void SetDeviceStatusWebService::call(DeviceStatus::LockState lockState, DeviceStatus::WipeState wipeState,
                                     const Extras& extras, RequestListener* listener)
{
    // Stays empty for a null listener; handleResponse tests for that, because calling an empty
    // std::function throws.
    Callback callback;
    if (listener) {
        callback = [target = ListenerRef<RequestListener>(listener)](const KivoWebError& error) {
            if (RequestListener* alive = target.get())
                alive->onResult(std::make_unique<KivoWebError>(error));
        };
    }
    call(lockState, wipeState, extras, std::move(callback));
}

void SetDeviceStatusWebService::handleResponse(const KivoWebError& error, const Json&,
                                               const Callback& callback)
{
    if (callback)
        callback(error);
}

} // namespace kx::web
