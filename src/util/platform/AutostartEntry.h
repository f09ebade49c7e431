#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// The entry that starts the program when the user signs in to the desktop
// (the Run key's value on Windows). Each holds one command line: the program
// and its arguments, stored so that every argument comes back as it was
// given. The user's own entry is read and written; the machine-wide one,
// which an administrator puts in place, is only read.
class AutostartEntry
{
public:
    virtual ~AutostartEntry() = default;

    // The user's command line; empty when there is no entry (or it is
    // switched off).
    virtual QStringList userCommandLine() const = 0;
    // Writes the user's entry in place of any earlier one; false with the reason.
    virtual bool setUserCommandLine(const QStringList& commandLine, QString* error) = 0;
    // Removes the user's entry; true also when there was none.
    virtual bool removeUserEntry(QString* error) = 0;
    // An entry for every user of the machine is in place.
    virtual bool hasMachineWideEntry() const = 0;
};

// This desktop's entries: XDG autostart files, "<userName>.desktop" under
// the user's configuration folder ($XDG_CONFIG_HOME/autostart) and
// "<machineName>.desktop" under the system's ($XDG_CONFIG_DIRS, /etc/xdg by
// default).
std::unique_ptr<AutostartEntry> createAutostartEntry(const QString& userName, const QString& machineName);

// The Exec value of a desktop entry for the command line: every argument
// quoted, so blanks and the entry's reserved characters stay literal.
QString desktopEntryExec(const QStringList& commandLine);
// The arguments of an Exec value (the inverse of desktopEntryExec, and of
// any plain value without quotes); empty when it cannot be read.
QStringList parseDesktopEntryExec(const QString& exec);

} // namespace platform
