/*
 * Describes the running system in short texts and looks at running processes, drawing most of its
 * facts from the platform layer. The version line is put together from the release table and the
 * kernel's facts, with fallbacks for a missing system name. The two process queries walk lists
 * taken at the time of the call: one logs this process's mapped modules, the other searches for a
 * second copy of the program on the same display.
 */
#include "util/OsVersion.h"

#include "qslog/QsLog.h"
#include "util/platform/Processes.h"

namespace {

QString architectureText(const QString& machine)
{
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return QStringLiteral("x64");
    // Takes i386 to i686 alike: four characters, "i" first and "86" last. Other names, such as
    // aarch64, pass unchanged, and an empty one stays empty so that version() leaves out the " on
    // " part.
    if (machine.size() == 4 && machine.startsWith(QLatin1Char('i')) && machine.endsWith(QLatin1String("86")))
        return QStringLiteral("x86");
    return machine;
}

} // namespace

QString OsVersion::name()
{
    const QString kernel = platform::osFacts().kernelName;
    return kernel.isEmpty() ? QStringLiteral("Linux") : kernel;
}

QString OsVersion::version()
{
    return version(platform::osFacts());
}

QString OsVersion::version(const platform::OsFacts& facts)
{
    QString text = facts.release.value(QStringLiteral("PRETTY_NAME"));
    if (text.isEmpty()) {
        // Either half may be absent, leaving a stray blank that trimmed() removes: "Debian"
        // without a VERSION is joined as "Debian ". With both absent nothing remains, and the
        // kernel name takes over.
        text = QStringList{facts.release.value(QStringLiteral("NAME")),
                           facts.release.value(QStringLiteral("VERSION"))}
                   .join(QLatin1Char(' '))
                   .trimmed();
    }
    if (text.isEmpty())
        text = facts.kernelName.isEmpty() ? QStringLiteral("Linux") : facts.kernelName;
    if (!facts.kernelRelease.isEmpty())
        text += QStringLiteral(", kernel ") + facts.kernelRelease;
    const QString architecture = architectureText(facts.machine);
    if (!architecture.isEmpty())
        text += QStringLiteral(" on ") + architecture;
    return text;
}

QString OsVersion::windowsEdition()
{
    const platform::OsFacts facts = platform::osFacts();
    const QString pretty = facts.release.value(QStringLiteral("PRETTY_NAME"));
    return pretty.isEmpty() ? facts.release.value(QStringLiteral("NAME")) : pretty;
}

QString OsVersion::windowsVersion()
{
    return platform::osFacts().release.value(QStringLiteral("VERSION_ID"));
}

QString OsVersion::windowsBuildVersion()
{
    return platform::osFacts().kernelRelease;
}

bool OsVersion::logLoadedDlls(const char* pattern)
{
    // An empty pattern filters nothing, like a null one, but still shows as '' in the heading.
    const QString filter = pattern ? QString::fromUtf8(pattern) : QString();
    QString text = pattern ? QStringLiteral("Loaded modules matching pattern: '") + filter + QLatin1Char('\'')
                           : QStringLiteral("Loaded modules");
    text += QStringLiteral(" [");
    for (const platform::LoadedModule& module : platform::loadedModules()) {
        if (module.path.isEmpty())
            continue;
        if (!filter.isEmpty() && !module.path.contains(filter, Qt::CaseInsensitive))
            continue;
        text +=
            module.path + QStringLiteral(" (0x") + QString::number(module.base, 16) + QStringLiteral("); ");
    }
    text += QLatin1Char(']');
    QLOG_SUPPO() << text;
    return true;
}

bool OsVersion::isAnotherInstanceRunningOnThisDesktop()
{
    const qint64 self = platform::currentProcessId();
    const uint user = platform::currentUserId();
    const QString executable = platform::executableName(self);
    if (executable.isEmpty())
        return false;
    // A desktop is the display a program shows its windows on.
    const QByteArray x11 = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    // Without a display of its own this process could equal another copy that has none either, so
    // the answer is no before any comparison.
    if (x11.isEmpty() && wayland.isEmpty())
        return false;
    for (const platform::ProcessEntry& process : platform::processes()) {
        if (process.pid == self || process.ownerId != user || process.executableName != executable)
            continue;
        if (platform::environmentValue(process.pid, "DISPLAY") == x11 &&
            platform::environmentValue(process.pid, "WAYLAND_DISPLAY") == wayland)
            return true;
    }
    return false;
}
