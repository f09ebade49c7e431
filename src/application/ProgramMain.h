#pragma once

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
