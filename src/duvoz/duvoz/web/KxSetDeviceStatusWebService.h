#pragma once

#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <map>
#include <string>

namespace kx::web {

// "/services/set_device_status": the client's own lock and wipe state. Only
// finished states are reported: locking and unlocking go as "unlocked",
// wiping as "none".
class SetDeviceStatusWebService : public BaseWebService
{
public:
    // Key to text, in key order. "true" and "false" are sent as JSON
    // booleans, any other text as text; "lock_state" and "wipe_state" here
    // replace the reported states.
    using Extras = std::map<std::string, std::string>;
    // May be empty.
    using Callback = std::function<void(const KivoWebError& error)>;

    explicit SetDeviceStatusWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(DeviceStatus::LockState lockState, DeviceStatus::WipeState wipeState, const Extras& extras,
              Callback callback);
    // Null is allowed: nobody hears the outcome.
    void call(DeviceStatus::LockState lockState, DeviceStatus::WipeState wipeState, const Extras& extras,
              RequestListener* listener);

    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
    static Json requestData(DeviceStatus::LockState lockState, DeviceStatus::WipeState wipeState,
                            const Extras& extras);
};

} // namespace kx::web
