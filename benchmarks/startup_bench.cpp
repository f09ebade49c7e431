// From the start of a program to its first window on the screen, and the
// program's peak resident memory and processor time by then: kivoDesktop
// (to its login window) beside an empty Qt window and, where they are
// installed, the Matrix clients Nheko and Quaternion. Every run is on one Xvfb
// display started here, with a fresh home folder; a window counts once it is
// mapped (viewable) and carries the program's process id.
//
//   startup_bench [--benchmark_repetitions=N]

#include "KivoTestPaths.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set by startXvfb() once the server is up; the parent's XOpenDisplay and each child's DISPLAY
// both take it, so it must be filled before a benchmark runs.
QByteArray display;
pid_t xvfb = -1;

// Lets Xvfb choose a free display number itself and report it through a pipe on its standard
// output, so no fixed number can clash with a display already in use.
bool startXvfb()
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    xvfb = ::fork();
    if (xvfb == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[32] = {};
    // Blocks until Xvfb writes its number, which it does when ready for clients. If it cannot be
    // executed, the child's exit closes the last write end and read returns 0, so the function
    // fails rather than hangs.
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
    ::close(pipeFds[0]);
    if (got <= 0)
        return false;
    // The server sends digits and a line break: "5\n" becomes ":5".
    display = ":" + QByteArray(buffer, int(got)).trimmed();
    return true;
}

// A window may go between listing and asking about it; Xlib's default
// handler would end the benchmark (and leave its children behind).
int ignoreXErrors(Display*, XErrorEvent*)
{
    // Xlib ignores this value. The failed call still reports through its own return status, which
    // hasWindow() checks.
    return 0;
}

// A mapped top-level window of the process.
bool hasWindow(Display* x, pid_t pid)
{
    // True means look up only: the atom does not exist until some client has created it, and until
    // then no window can carry a process id.
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", True);
    if (pidAtom == None)
        return false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Lists the root's direct children only. No window manager is started on this display, so a
    // program's top-level windows stay there and are not reparented into frames.
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for one 32-bit item. Xlib hands format 32 data back as an array of longs, 8 bytes
        // each on 64-bit Linux, hence the cast to unsigned long before narrowing to pid_t. A
        // property of another type gives no items and is passed over.
        if (XGetWindowProperty(x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data && items == 1)
            found = pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return found;
}

struct Run
{
    // Stays negative when no window was seen, which is how firstWindow() tells a failed run; the
    // other two figures are filled only after the child has been reaped.
    double firstWindowSeconds = -1;
    double peakRssMb = 0;
    double cpuSeconds = 0;
};

// Starts the program once in a home of its own, polls for its window, then ends it and collects
// its usage. The temporary home is removed on return, by which time the child has been reaped.
Run runOnce(const QString& program, QStringList arguments, bool dataDirOption, bool withoutGl)
{
    Run run;
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("runtime")));
    // The XDG rules want the runtime folder open to its owner alone, and Qt complains about other
    // permissions.
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (dataDirOption)
        arguments << QStringLiteral("--data-dir") << home.filePath(QStringLiteral("data"));
    std::vector<QByteArray> argumentBytes{program.toLocal8Bit()};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    // These pointers reach into argumentBytes, which must not change or go away before execv.
    // Building them before the fork also keeps this work out of the measured time.
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray homePath = home.path().toLocal8Bit();

    // Connected before the clock starts, so the watcher's own connection is not counted.
    Display* x = XOpenDisplay(display.constData());
    if (!x)
        return run;
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", homePath.constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (homePath + "/.config").constData(), 1);
        ::setenv("XDG_DATA_HOME", (homePath + "/.local/share").constData(), 1);
        ::setenv("XDG_CACHE_HOME", (homePath + "/.cache").constData(), 1);
        ::setenv("XDG_RUNTIME_DIR", (homePath + "/runtime").constData(), 1);
        ::setenv("DISPLAY", display.constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The variable is removed in the normal case so that a value inherited from the caller's
        // shell cannot turn both variants into the same measurement.
        if (withoutGl)
            ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        else
            ::unsetenv("QT_XCB_GL_INTEGRATION");
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Bounded: 60 s to the first window.
    while (Clock::now() - start < std::chrono::seconds(60)) {
        if (hasWindow(x, pid)) {
            run.firstWindowSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        int status = 0;
        // The program ended before showing a window. It is reaped here, so the code must return:
        // the wait4 loop below would never get this pid again.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            XCloseDisplay(x);
            return run;
        }
        // The polling step, and so roughly the resolution of the measured time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(x);
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    const Clock::time_point stop = Clock::now();
    // Polled rather than blocking, so that a program ignoring SIGTERM for 10 s can be killed.
    // wait4 is used because it returns this child's own usage.
    while (::wait4(pid, &status, WNOHANG, &usage) != pid) {
        if (Clock::now() - stop > std::chrono::seconds(10))
            ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Linux gives ru_maxrss in kilobytes: 204800 becomes 200 MB. Both figures run to the child's
    // exit, so its shutdown is included.
    run.peakRssMb = usage.ru_maxrss / 1024.0;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    return run;
}

void firstWindow(benchmark::State& state, const QString& program, const QStringList& arguments, bool dataDir,
                 bool withoutGl = false)
{
    if (program.isEmpty() || !QFileInfo::exists(program)) {
        state.SkipWithError("not installed here");
        return;
    }
    double rss = 0, cpu = 0;
    int runs = 0;
    for (auto _ : state) {
        const Run run = runOnce(program, arguments, dataDir, withoutGl);
        // Covers a timeout as well as a program that exited early, since both leave the time at
        // -1.
        if (run.firstWindowSeconds < 0) {
            state.SkipWithError("no window within 60 s");
            return;
        }
        // With UseManualTime this is the time reported, so preparing the home and ending the
        // program do not count.
        state.SetIterationTime(run.firstWindowSeconds);
        rss += run.peakRssMb;
        cpu += run.cpuSeconds;
        ++runs;
    }
    // Means over the runs: 1.5 s of processor time over 5 runs is shown as 300 ms.
    state.counters["peak_rss_MB"] = runs ? rss / runs : 0;
    state.counters["cpu_ms"] = runs ? 1000 * cpu / runs : 0;
}

// Empty when the name is not on the PATH, which firstWindow() turns into a skipped benchmark.
QString installed(const char* name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

} // namespace

int main(int argc, char** argv)
{
    // Must be in place before the first X request.
    XSetErrorHandler(&ignoreXErrors);
    if (!startXvfb()) {
        std::fprintf(stderr, "startup_bench: Xvfb cannot be started\n");
        return 1;
    }
    // The count is fixed at 5 because the library would otherwise choose how many launches to
    // make.
    benchmark::RegisterBenchmark(
        "first_window/empty_qt_window",
        [](benchmark::State& state) { firstWindow(state, QStringLiteral(KIVO_EMPTY_WINDOW), {}, false); })
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    // The last argument adds --data-dir inside the temporary home, which the other programs are
    // not given.
    benchmark::RegisterBenchmark(
        "first_window/kivoDesktop",
        [](benchmark::State& state) { firstWindow(state, QStringLiteral(KIVO_PROGRAM), {}, true); })
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    // Without OpenGL on the X server's side (QT_XCB_GL_INTEGRATION=none).
    benchmark::RegisterBenchmark("first_window/empty_qt_window/no_gl",
                                 [](benchmark::State& state) {
                                     firstWindow(state, QStringLiteral(KIVO_EMPTY_WINDOW), {}, false, true);
                                 })
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "first_window/kivoDesktop/no_gl",
        [](benchmark::State& state) { firstWindow(state, QStringLiteral(KIVO_PROGRAM), {}, true, true); })
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    // The lookup happens when the benchmark runs, not when it is registered.
    benchmark::RegisterBenchmark(
        "first_window/nheko",
        [](benchmark::State& state) { firstWindow(state, installed("nheko"), {}, false); })
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "first_window/quaternion",
        [](benchmark::State& state) { firstWindow(state, installed("quaternion"), {}, false); })
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return 0;
}
