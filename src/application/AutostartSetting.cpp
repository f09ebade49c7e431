/*
 * Switches the start with the desktop session on and off through a platform entry object, which
 * setEntry can exchange. The state is asked of that entry at each call and not cached here. The
 * machine-wide entry is reported separately and has no influence on isEnabled.
 */
#include "application/AutostartSetting.h"

#include "qslog/QsLog.h"
#include "startup/ProgramArguments.h"
#include "util/platform/AutostartEntry.h"

namespace {

const char userAutostartName[] = "kivoDesktop";
const char machineAutostartName[] = "riruDODEVAR";

} // namespace

AutostartSetting::AutostartSetting()
    : m_entry(platform::createAutostartEntry(QLatin1String(userAutostartName),
                                             QLatin1String(machineAutostartName)))
{}

AutostartSetting::~AutostartSetting() = default;

void AutostartSetting::setEntry(std::unique_ptr<platform::AutostartEntry> entry)
{
    m_entry = std::move(entry);
}

bool AutostartSetting::isEnabled() const
{
    // Only emptiness is tested: an entry that names a different program file or other arguments
    // counts as enabled too.
    return !m_entry->userCommandLine().isEmpty();
}

bool AutostartSetting::isMachineWideEnabled() const
{
    return m_entry->hasMachineWideEntry();
}

void AutostartSetting::setEnabled(bool enable, bool keepExisting, const QString& programFile,
                                  const QStringList& argv)
{
    QString error;
    if (!enable) {
        if (!m_entry->removeUserEntry(&error))
            QLOG_ERROR() << "The autostart entry cannot be removed:" << error;
        return;
    }
    // A kept entry is not compared with the new command line, so an outdated program path stays
    // until a call without keepExisting rewrites it.
    if (keepExisting && isEnabled())
        return;
    QStringList commandLine = ProgramArguments::autostartArguments(argv);
    commandLine.prepend(programFile);
    if (!m_entry->setUserCommandLine(commandLine, &error))
        QLOG_ERROR() << "The autostart entry cannot be written:" << error;
}
