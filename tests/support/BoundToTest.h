#pragma once

#include <QByteArray>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <vector>

namespace kivo::test {

// Servers and programs a test starts end with the test process however it
// ends: a test that aborts on a sanitizer report, times out under CTest or is
// killed leaves no Kamailio, Xvfb or program behind holding its ports and
// displays. The kernel sends the child SIGTERM when the thread that started it
// ends, so they are started from the test's main thread (Kamailio's main
// process then ends its workers itself).

// A QProcess whose child asks for that signal before it runs the program.
class BoundProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// For posix_spawn, which runs nothing between fork and exec: the argument
// list run through setpriv, which asks for the signal and then executes the
// program in its place (same process id, same process group).
inline std::vector<QByteArray> boundToTest(std::vector<QByteArray> arguments)
{
    arguments.insert(arguments.begin(), {QByteArray("/usr/bin/setpriv"), QByteArray("--pdeathsig"),
                                         QByteArray("TERM"), QByteArray("--")});
    return arguments;
}

} // namespace kivo::test
