#pragma once

#include <QString>
#include <QtGlobal>

// Crash reports and the stack of a thread that stopped answering. A fatal
// signal's report, with its backtrace, is appended to the report file in the
// log directory (see platform::installCrashReport); before the directory is
// known it goes to the standard error stream.
class DrMinGW
{
public:
    // The stack of a blocked thread, in the log directory.
    static constexpr char ThreadStackFileName[] = "blocked_main_thread_stacktrace.txt";

    // The very first step of start-up: a crash from here on leaves a report
    // (on the standard error stream until configure names the file). Writes
    // no file.
    static void earlyHook();

    // Remembers the directory, names the report (after the program file with
    // ".rpt" when the name is empty) and installs the report handler; false
    // when the directory is empty or the handler could not be installed. No
    // dump is written under `dumpName`: core dumps are the system's business here.
    static bool configure(const QString& directory, const QString& reportName, const QString& dumpName);

    // Both empty until configured.
    static QString directory();
    static QString reportPath();
    // The file dumpThreadStackTrace writes; empty until configured.
    static QString threadStackPath();

    // Starts a short-lived worker that has the thread (a kernel thread id of
    // this process, see platform::currentThreadId) write its stack to
    // threadStackPath(), and returns at once. Nothing is written before
    // configure, or for a thread that no longer exists.
    static void dumpThreadStackTrace(quint32 threadId);
};
