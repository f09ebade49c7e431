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
    static void openLogFile();
    static void addDebugDestination();
};
