#pragma once

#include <QString>

// Where crash reports go: the report of a fatal signal, with its backtrace,
// is appended to the report file in the log directory (see
// platform::installCrashReport).
class DrMinGW
{
public:
    // Remembers the directory, names the report (after the program file with
    // ".rpt" when the name is empty) and installs the report handler; false
    // when the directory is empty or the handler could not be installed. No
    // dump is written under `dumpName`: core dumps are the system's business here.
    static bool configure(const QString& directory, const QString& reportName, const QString& dumpName);

    // Both empty until configured.
    static QString directory();
    static QString reportPath();
};
