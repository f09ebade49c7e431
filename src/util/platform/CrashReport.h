#pragma once

#include <QString>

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

} // namespace platform
