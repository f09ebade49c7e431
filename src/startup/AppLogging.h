#pragma once

#include <QString>
#include <QStringList>

// Where the program logs, decided once at start-up from the command line
// (the level it logs at while it runs: LogLevel, in the session library).
class AppLogging
{
public:
    static constexpr char CrashReportName[] = "riruDODEVAR_per_user.rpt";
    static constexpr char CrashDumpName[] = "riruDODEVAR.dmp";

    // Before the option parser runs: reads "--data-dir", "--log-dir" and
    // "--log-file" from elements 1 to count-1 of `arguments`, each with the
    // next element as its value (trimmed; a later one overrides), points
    // crash reports at the log directory, sets the saved level and opens the
    // rotating log file. Returns the log file path in use.
    //
    // A "--data-dir" is created (0700, with its parents); one that cannot be
    // is left out. A missing "--log-dir" is created likewise, and so is the
    // folder of a "--log-file", which is then opened once to prove it can be
    // written; a folder or file that cannot be made is left out for the
    // default. Each problem is written to the standard error stream at once
    // (no log exists yet), logged at WARN once the log is open, and added to
    // `problems` when given.
    static QString configureLogging(int count, const QStringList& arguments, QStringList* problems = nullptr);
};
