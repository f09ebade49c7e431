#pragma once

#include <QString>
#include <QStringList>

// The program's argument list before anything else reads it, and the one a
// restart hands to the next process.
class ProgramArguments
{
public:
    static constexpr char CommandLineFileOption[] = "--cmd-line-file";
    static constexpr char RestartedOption[] = "--restarted";
    static constexpr char AutostartOption[] = "--autostart";
    // What start-up returns to have the program started again.
    static constexpr int RestartExitCode = 100;

    // The process arguments, each read as UTF-8.
    static QStringList fromArgv(int argc, char** argv);

    // Element 0 the program; then the words of the first line of each
    // "--cmd-line-file" file, in the order given; then the other arguments
    // without the option and its file name. A file's first line (up to the
    // first NUL byte) is read as UTF-8 and split at white space; there is no
    // quoting. A missing file name or a file that cannot be read is written
    // to the standard error stream (no log exists yet) and added to
    // `problems`; start-up goes on with what there is.
    static QStringList withCommandLineFiles(const QStringList& argv, QStringList* problems = nullptr);

    // Whether this start has carried out its one-off orders ("--delete-db",
    // "--quit", "--decrypt-db" with its two values) by the time it restarts.
    enum class OneOffOrders {
        // Restarting before them (the high-DPI restart): the next process
        // carries them out instead.
        Pending,
        // Restarting after them (a restart asked for in the session): the
        // next process must not delete the user's database again.
        CarriedOut,
    };

    // The arguments after the program for the next process: every one except
    // "--restarted" and, once carried out, the one-off orders, in their
    // order, then one "--restarted".
    static QStringList restartArguments(const QStringList& argv, OneOffOrders orders);

    // The arguments after the program for the autostart entry: the
    // program's own arguments in their order (element 0 only when it is an
    // option), without the value of any secret option (the option goes with
    // it: the entry is a file anybody with the user's rights reads),
    // without "--restarted" and without the one-off orders "--delete-db",
    // "--quit" and "--decrypt-db" (with its two values), then one
    // "--autostart" at the end.
    static QStringList autostartArguments(const QStringList& argv);

    // Starts the program again, detached, with restartArguments(argv, orders). On
    // failure the reason goes to the standard error stream and the log, and
    // false is returned: the program never just disappears.
    static bool restart(const QStringList& argv, OneOffOrders orders);
};
