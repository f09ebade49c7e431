#pragma once

#include "util/platform/SystemInfo.h"

#include <QString>

// Short texts about the running system for the support log and the servers.
// Everything is read afresh on each call; no state is kept.
class OsVersion
{
public:
    // The system's family name, sent to the server as the client's platform: "Linux".
    static QString name();
    // One line naming distribution, release, kernel and processor
    // architecture: "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64 on x64".
    static QString version();
    static QString version(const platform::OsFacts& facts);

    // The distribution's full name, its version number and the kernel build;
    // empty when the system does not say.
    static QString windowsEdition();
    static QString windowsVersion();
    static QString windowsBuildVersion();

    // Writes one SUPPO line listing the files mapped into this process, each
    // with its load address; with a pattern only those whose path contains
    // it in any letter case. Returns whether the line was written.
    static bool logLoadedDlls(const char* pattern);

    // True when another copy of this program of the same user runs on this
    // user's display. Raising its window is the running copy's own job (the
    // single-instance "activate" message); this layer has no window system.
    static bool isAnotherInstanceRunningOnThisDesktop();
};
