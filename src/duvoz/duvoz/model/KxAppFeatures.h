#pragma once

#include "duvoz/duvoz/util/KxJson.h"

namespace kx {

// The features the organisation has switched on for the user, as the server
// states them at login and with the user configuration; kept as JSON under
// "AppFeatures" in the key/value table, so the client knows them before the
// next login reply.
struct AppFeatures
{
    bool emrIntegration = false;
    bool faxIntegration = false;
    bool kiteworksIntegration = false;
    bool oncallGroups = false;
    bool careChannels = false;
    bool fillAndSign = false;
    bool visitPath = false;
    bool videoCalls = false;
    bool barcodeScanning = false;

    // Each switch from the key of its name; a missing member, or one that is
    // not a JSON bool, reads false (a switch is never turned on by accident).
    static AppFeatures fromJson(const Json& object);
    // All nine keys.
    Json toJson() const;

    // The stored switches; all off when none are stored or they cannot be read.
    static AppFeatures load();
    // Stores the switches; "AppFeaturesChangedEvent" is posted only when the
    // stored text changed (see StoredJsonRecord::save). False when the row
    // could not be written.
    bool save() const;

    bool operator==(const AppFeatures& other) const;
    bool operator!=(const AppFeatures& other) const { return !(*this == other); }

    static const char* settingsKey() { return "AppFeatures"; }
    static const char* changedEventName() { return "AppFeaturesChangedEvent"; }
};

} // namespace kx
