#pragma once

#include <QStringList>

#include <memory>

namespace platform {
class AutostartEntry;
}

// The program's start with the desktop session: the user's own autostart
// entry ("kivoDesktop"), written and removed as the login window's box and
// the settings say, and the installer's entry for every user
// ("riruDODEVAR"), only read.
class AutostartSetting
{
public:
    // The desktop's entries.
    AutostartSetting();
    ~AutostartSetting();

    // Where the entries live.
    void setEntry(std::unique_ptr<platform::AutostartEntry> entry);
    bool isEnabled() const;
    bool isMachineWideEnabled() const;
    // Enabled: the program's file and its arguments (`argv`, the program
    // first) as the entry, no secret among them and one "--autostart"; an
    // existing entry stays when `keepExisting`. Disabled: the entry removed.
    // A failure is logged.
    void setEnabled(bool enable, bool keepExisting, const QString& programFile, const QStringList& argv);

private:
    std::unique_ptr<platform::AutostartEntry> m_entry;
};
