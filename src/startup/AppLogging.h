#pragma once

#include <QString>
#include <QStringList>

class KivoSip;

// Where the program logs, decided once at start-up from the command line,
// and the level it logs at, which the user may change while it runs.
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

    enum class Keep {
        Saved,       // the user's choice, for the next start too
        ThisRunOnly, // tester mode's, gone at the next start
    };

    // The run-time level: 0 (TRACE), 2 (INFO) and 3 (SUPPO) are taken, any
    // other value becomes 3. Nothing happens when the logger already runs at
    // that level and it is saved (or need not be); otherwise the level is
    // set for the process logger and kxlib's, saved for the next start when
    // `keep` says so, and passed on to the session's SIP layer when there is
    // one. Returns whether anything changed.
    static bool setLogLevel(int level, KivoSip* sip, Keep keep = Keep::Saved);
};
