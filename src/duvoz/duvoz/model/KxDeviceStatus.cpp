/*
 * Turns the server's lock and wipe orders into a status value and supplies the sentences shown for
 * them. Parsing starts from a default status and overwrites parts of it as the data is read.
 */
#include "duvoz/duvoz/model/KxDeviceStatus.h"

namespace kx {

std::string DeviceStatus::lockStateToDisplayString(LockState state)
{
    return state == Locking || state == Locked ? "The device is locked." : "";
}

std::string DeviceStatus::wipeStateToDisplayString(WipeState state)
{
    return state == Wiping ? "Your Kivo app data has been remotely wiped." : "";
}

DeviceStatus DeviceStatus::fromJson(const Json& data)
{
    DeviceStatus status;
    const std::string lock = json::stringValue(data, "lock_state");
    // Data that is not an object skips this branch, so lockStated stays true for it.
    if (data.is_object() && !data.contains("lock_state"))
        status.lockStated = false;
    else if (lock == "locking")
        status.lockState = Locking;
    else if (lock == "locked")
        status.lockState = Locked;
    else if (lock == "unlocking")
        status.lockState = Unlocking;
    else if (lock != "unlocked")
        KXLOG_ERROR("Unsupported lock_state: '{}'", lock);

    if (json::stringValue(data, "wipe_state") == "wiping")
        status.wipeState = Wiping;

    if (data.is_object() && data.contains("log_level")) {
        LogConfig config;
        config.level = json::intValue(data, "log_level");
        config.logDatabaseEnabled = json::boolValue(data, "logdb_enabled");
        if (config.level < 1 || config.level > 3)
            config.level = 1;
        // Runs after the range check: 7 becomes 1 and keeps the stated logdb_enabled, while 3
        // overrides even a false one.
        if (config.level == 3)
            config.logDatabaseEnabled = true;
        status.logConfig = config;
    }
    return status;
}

} // namespace kx
