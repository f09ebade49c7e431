#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// A report of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): the
// signal, the time, the process id and a backtrace, appended to a 0600 file.
// After writing, the handler that was in place before takes over, so the
// process still ends as the signal says (and a sanitizer still reports).
//
// Installs the handlers on the first call; later calls only move the report.
// To be called during single-threaded start-up. Returns false when the path
// is too long to be kept or a handler could not be installed.
bool installCrashReport(const QString& reportPath);

// The report file in use; empty before the first successful call.
QString crashReportPath();

// Before anything knows where reports go: the handlers are installed at once
// and write a report of a fatal signal to the standard error stream until
// installCrashReport names a file. Writes no file. False when a handler could
// not be installed.
bool installEarlyCrashReport();

// The kernel's id of the calling thread (what dumpThreadStack takes).
quint32 currentThreadId();

// Where dumpThreadStack writes (replaced at each dump, 0600); empty: nowhere.
// To be called during single-threaded start-up. False when the path is too
// long to be kept or the dump signal's handler could not be installed.
bool setThreadStackPath(const QString& path);

// Has the thread, of this process, write its own backtrace to the stack
// path from a signal handler (async-signal-safe calls only), between two of
// its instructions: the thread is interrupted, not stopped for longer. Returns
// at once; false when no path is set, the thread does not exist (any more),
// or a dump is still being written. A thread in its last moments may still
// take the signal and end without writing; that dump is given up once the
// thread is gone or after two seconds (when its id may already name another
// thread), so it stops no later one.
bool dumpThreadStack(quint32 threadId);

} // namespace platform
