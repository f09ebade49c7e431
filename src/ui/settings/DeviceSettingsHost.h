#pragma once

#include <QString>

// What the General and Security pages of the settings window ask of the
// application object: the autostart entry, and the device actions that end
// the session or the program. The application object implements it; the
// settings library sits below the program and never includes it.
class DeviceSettingsHost
{
public:
    virtual ~DeviceSettingsHost() = default;

    virtual bool isAutoStartEnabled() const = 0;
    // An entry for every user (the installer's) decides; the user has no say.
    virtual bool isMachineWideAutoStartEnabled() const = 0;
    virtual void setAutoStartEnabled(bool enable, bool keepExisting) = 0;

    // Everything the client keeps of the signed-in user goes once the session
    // has ended.
    virtual void scheduleDeleteDatabaseAfterLogout() = 0;
    // Ends the session; the windows go at the top of the event loop.
    virtual void logout(const QString& message) = 0;
    // The per-user settings (but the device's identity) and the user's
    // "settings_" rows of the key/value table; false, with the reason, when
    // any stayed.
    [[nodiscard]] virtual bool deleteSettings(QString* error) = 0;
    // Ends the program from the top of the event loop, after the caller returned.
    virtual void quitLater() = 0;
};
