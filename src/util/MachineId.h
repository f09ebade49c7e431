#pragma once

#include <QString>

// The identity of the device this process runs on, for the whole run: the
// device uuid the client sends as "device_uuid" and the device name it sends
// as "device_name". Both are read once; the start-up code may replace either
// for the run with a value from the command line. kxlib reads the same two
// values through kx::Device, so the library and the desktop never differ.
//
// The uuid is this application's uuid of the machine (platform::machineGuid),
// else a uuid made once and kept in the per-user settings as
// "FallbackMachineGuid", so that the device keeps its id from run to run.
//
// Every member is static and safe to call from any thread.
class MachineId
{
public:
    // The per-user settings key of the fallback uuid: the device's identity,
    // never a setting of the user's.
    static constexpr char FallbackKey[] = "FallbackMachineGuid";

    MachineId() = delete;

    static QString id();
    // Reads the uuid afresh, without looking at or changing the cached one.
    // A fallback made during this run is the same on every call, also when
    // it could not be stored.
    static QString getId();
    static void setId(const QString& id);

    // The host name, unless replaced.
    static QString name();
    static void setName(const QString& name);
};
