#pragma once

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <optional>
#include <string>

namespace kx {

// What an administrator ordered for this device, as the server states it:
// a lock, a wipe of the client's data, and optionally the library's log
// settings. There is no stored status: each one is read from the data at hand.
struct DeviceStatus
{
    enum LockState : int { Unlocked = 0, Locking = 1, Locked = 2, Unlocking = 3 };
    enum WipeState : int { None = 0, Wiping = 1, Wiped = 2 };

    LockState lockState = Unlocked;
    // False when the data named no lock state at all: it orders nothing
    // about the lock, which stays as it is (lockState then reads Unlocked).
    bool lockStated = true;
    WipeState wipeState = None;
    // Only when the data had a "log_level" member.
    std::optional<LogConfig> logConfig;

    bool shouldLock() const { return lockState == Locking || lockState == Locked; }
    // A wipe already done is not ordered again.
    bool shouldWipe() const { return wipeState == Wiping; }

    static std::string lockStateToDisplayString(LockState state);
    static std::string wipeStateToDisplayString(WipeState state);

    // An unknown "lock_state" is logged and reads unlocked; an object
    // without one states no lock (lockStated false); any "wipe_state" but
    // "wiping" reads none. A "log_level" outside 1 to 3
    // reads 1, and level 3 switches the log database on.
    static DeviceStatus fromJson(const Json& data);
};

// Told of every device status the server states (at login and on request),
// on the thread that delivers web replies. A listener that acts on a lock or
// wipe order does so after the call returns, not inside it.
class DeviceStatusListener
{
public:
    virtual ~DeviceStatusListener() = default;
    virtual void onDeviceStatusChanged(const DeviceStatus& status) = 0;
};

} // namespace kx
