#pragma once

#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <memory>
#include <string>

namespace kx::web {

// "/services/get_device_status", and every device status the server states:
// a readable status saves the log settings it carries and is told to every
// registered listener, in address order.
//
// A status is readable only as an object with a known "lock_state". Anything
// else (a reply that does not parse, a missing or unknown lock state) is an
// unusable reply: nobody is told and no setting is saved, so a broken reply
// can never read as "unlocked" and undo a lock.
class GetDeviceStatusWebService : public BaseWebService
{
public:
    // May be empty.
    using Callback = std::function<void(const KivoWebError& error, const DeviceStatus& status)>;

    class ResultCallback : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error, const DeviceStatus& status) = 0;
    };

    explicit GetDeviceStatusWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // Adding twice registers once. Listeners are not owned; one must remove
    // itself before it is destroyed. Listeners may add or remove listeners,
    // themselves included, from inside onDeviceStatusChanged: the walk runs
    // over the set as it was, skipping those removed before their turn.
    static void addListener(DeviceStatusListener* listener);
    static void removeListener(DeviceStatusListener* listener);

    void call(Callback callback);
    // Null is allowed: the status then only reaches the listeners.
    void call(ResultCallback* resultCallback);

    // The callback gets the status told, or the default one after a failure.
    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
    // A whole get_device_status reply text, handled as a reply that arrived;
    // returns the outcome.
    static KivoWebError processResponse(const std::string& text);
};

} // namespace kx::web

// processResponse for a NUL-terminated UTF-8 reply text.
extern "C" void kx_GetDeviceStatusWebService_processResponse(const char* text);
