#pragma once

#include <QString>

// Places the process log on disk and attaches it to the logger. The resolved
// folder and path are kept for the run so crash reports and the support
// archive find the same files.
class LogUtil
{
public:
    static constexpr qint64 MaxLogFileSize = 5 * 1024 * 1024;
    static constexpr int MaxOldLogFiles = 3;

    static void setLogDir(const QString& dir);
    static void setLogPath(const QString& path);
    static bool isCustomLogPath();

    static QString logDir();
    static QString logPath();

    static void configureLevel();
    // Also installs the mask every line of the log passes (maskLine).
    static void openLogFile();
    // The line as the log keeps it: no e-mail address, which would go with
    // every report and ticket (kx::WebLogMasking::maskAddresses).
    static QString maskLine(const QString& line);
    static void addDebugDestination();
};
