#pragma once

#include <memory>

class KivoApplication;
class QObject;

// The program's entry: qMain runs actualMain and, when that asks for it
// (ProgramArguments::RestartExitCode), starts the program again with the
// same arguments and one "--restarted", less the one-off orders start-up
// has already carried out.
int qMain(int argc, char** argv);

// Start-up: crash hook, names, the command-line files, logging, the banner,
// options, the system in the log, the high-DPI choice, the application
// object, the automation port, the hand-over to a running instance, the login
// window and the event loop. Returns the event loop's code, 0 after a
// hand-over, or the restart code.
int actualMain(int argc, char** argv);

// SIGTERM (the desktop session ending, a service manager) and SIGINT end the
// program as its own quit does, a session first, instead of cutting it off,
// while the object returned lives; its end gives the signals back their
// default. Null, and the signals end the program at once, without a pipe
// for them (or with one taken already).
std::unique_ptr<QObject> quitOnSignals(KivoApplication& application);
