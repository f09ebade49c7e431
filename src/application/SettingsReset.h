#pragma once

#include <QString>

// "Delete settings": the user's settings store emptied but for the device's
// identity (a new one would make the server see a new device), and the
// "settings_" rows of the open database's key/value table.
class SettingsReset
{
public:
    // False, with the reason in `error` (logged), when the settings file
    // could not be written.
    [[nodiscard]] static bool run(QString* error);
};
