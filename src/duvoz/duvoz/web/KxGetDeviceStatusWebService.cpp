/*
 * Fetches the device status, or takes one as reply text, and spreads it to the registered
 * listeners. Requests and texts meet in handleResponse, which judges the data, saves the log
 * settings, tells the listeners and last of all runs the caller's callback. The listener set is
 * shared by the whole process, not held by a service object.
 */
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"

#include "duvoz/duvoz/util/KxObserverSet.h"

namespace kx::web {

namespace {

ObserverSet<DeviceStatusListener>& listeners()
{
    // Built on first use, so listeners can register during static initialisation of other code
    // without depending on its order.
    static ObserverSet<DeviceStatusListener> set(ObserverSet<DeviceStatusListener>::Order::Address);
    return set;
}

bool isKnownLockState(const std::string& state)
{
    // The match is exact and case-sensitive: "locked" is known, "Locked" is not.
    return state == "unlocked" || state == "locking" || state == "locked" || state == "unlocking";
}

} // namespace

void GetDeviceStatusWebService::addListener(DeviceStatusListener* listener)
{
    listeners().add(listener);
}

void GetDeviceStatusWebService::removeListener(DeviceStatusListener* listener)
{
    listeners().remove(listener);
}

void GetDeviceStatusWebService::call(Callback callback)
{
    postJson("/services/get_device_status", Json(),
             [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(error, data, callback);
             });
}

void GetDeviceStatusWebService::call(ResultCallback* resultCallback)
{
    Callback callback;
    // For a null result callback the function stays empty, and handleResponse tests for that
    // before calling it.
    if (resultCallback) {
        callback = [listener = ListenerRef<ResultCallback>(resultCallback)](const KivoWebError& error,
                                                                            const DeviceStatus& status) {
            if (ResultCallback* target = listener.get())
                target->onResult(std::make_unique<KivoWebError>(error), status);
        };
    }
    call(std::move(callback));
}

void GetDeviceStatusWebService::handleResponse(const KivoWebError& error, const Json& data,
                                               const Callback& callback)
{
    // A copy, because a successful transfer can still turn into a failure once its data is judged.
    KivoWebError outcome = error;
    DeviceStatus status;
    if (outcome.isSuccess()) {
        const std::string lockState = json::stringValue(data, "lock_state");
        // A status without "lock_state" says nothing of the lock and is
        // read for what else it says; a lock state nobody knows is no status.
        if (!data.is_object() || (data.contains("lock_state") && !isKnownLockState(lockState))) {
            KXLOG_ERROR("Ignoring unreadable device status, lock_state: '{}'", lockState);
            outcome =
                KivoWebError(KivoWebError::UnusableReplyCode, "Unreadable device status from webserver");
        } else {
            status = DeviceStatus::fromJson(data);
            // Saved before the listeners run, so a listener that reads the log settings finds the
            // new ones.
            if (status.logConfig)
                LogConfig::save(*status.logConfig);
            listeners().forEach(
                [&status](DeviceStatusListener* listener) { listener->onDeviceStatusChanged(status); });
        }
    }
    if (callback)
        callback(outcome, outcome.isSuccess() ? status : DeviceStatus());
}

KivoWebError GetDeviceStatusWebService::processResponse(const std::string& text)
{
    const Json data = json::member(json::member(json::parse(text), "Message"), "Data");
    KivoWebError outcome;
    // The text counts as a transfer that succeeded, so its data alone decides the outcome. The
    // callback runs before handleResponse returns, which makes the capture by reference valid.
    handleResponse(KivoWebError(200), data,
                   [&outcome](const KivoWebError& error, const DeviceStatus&) { outcome = error; });
    return outcome;
}

} // namespace kx::web

extern "C" void kx_GetDeviceStatusWebService_processResponse(const char* text)
{
    // Null becomes an empty text, since a std::string must not be built from a null pointer.
    kx::web::GetDeviceStatusWebService::processResponse(text ? std::string(text) : std::string());
}
