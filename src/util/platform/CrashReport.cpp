#include "util/platform/CrashReport.h"

#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array<int, 5> fatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int maxFrames = 64;

// Everything the handler reads is prepared beforehand: between the fault and
// the report only async-signal-safe calls are allowed, no allocation, no Qt.
// An empty report path sends the report to the standard error stream.
char reportPath[PATH_MAX];
struct sigaction previousActions[fatalSignals.size()];
bool installed = false;
bool reportToFile = false;

// The stack dump of a thread that stopped answering: a signal of our own,
// handled on that thread.
char stackPath[PATH_MAX];
bool stackHandlerInstalled = false;
// The dump being written: the target thread's id in the low 32 bits and the
// claim's time (CLOCK_MONOTONIC, milliseconds, modulo 2^32) in the high ones;
// 0 when none is. The target's handler clears it, and only a claim for itself.
std::atomic<quint64> stackDumpClaim{0};
static_assert(std::atomic<quint64>::is_always_lock_free, "cleared from a signal handler");
// A handler writes its backtrace in milliseconds. A claim older than this was
// lost: its thread ended with the signal pending, or its id now names another
// thread that keeps the signal blocked; it holds back no later dump.
constexpr quint32 staleClaimMs = 2000;

quint32 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return quint32(quint64(now.tv_sec) * 1000 + quint64(now.tv_nsec) / 1000000);
}

pid_t claimedThread(quint64 claim)
{
    return pid_t(claim & 0xffffffffu);
}

int stackSignal()
{
    // SIGRTMIN is a function in glibc (it reserves the first few for itself).
    return SIGRTMIN + 4;
}
// A stack of its own, so a stack overflow of the main thread is reported too.
alignas(16) char alternateStack[64 * 1024];

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void writeText(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        left -= size_t(written);
    }
}

void writeNumber(int fd, long long value)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    *--p = '\0';
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative)
        *--p = '-';
    writeText(fd, p);
}

void writeBacktrace(int fd)
{
    void* frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
}

void onFatalSignal(int signal, siginfo_t*, void*)
{
    const int savedErrno = errno;
    const int fd = reportToFile ? ::open(reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
                                : STDERR_FILENO;
    if (fd >= 0) {
        writeText(fd, "Fatal signal ");
        writeNumber(fd, signal);
        writeText(fd, " (");
        writeText(fd, signalName(signal));
        writeText(fd, ")\nTime: ");
        writeNumber(fd, static_cast<long long>(::time(nullptr)));
        writeText(fd, "\nProcess: ");
        writeNumber(fd, ::getpid());
        writeText(fd, "\nBacktrace:\n");
        writeBacktrace(fd);
        writeText(fd, "\n");
        if (fd != STDERR_FILENO)
            ::close(fd);
    }

    // Hand the signal to whoever had it before (the default action, or a
    // sanitizer) and let it happen again there.
    for (size_t i = 0; i < fatalSignals.size(); ++i) {
        if (fatalSignals[i] == signal)
            ::sigaction(signal, &previousActions[i], nullptr);
    }
    errno = savedErrno;
    ::raise(signal);
}

void onStackSignal(int, siginfo_t*, void*)
{
    const int savedErrno = errno;
    const int fd = ::open(stackPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "Stack of thread ");
        writeNumber(fd, ::gettid());
        writeText(fd, " of process ");
        writeNumber(fd, ::getpid());
        writeText(fd, "\nTime: ");
        writeNumber(fd, static_cast<long long>(::time(nullptr)));
        writeText(fd, "\nBacktrace:\n");
        writeBacktrace(fd);
        ::close(fd);
    }
    // A late signal of a claim given up must not end a newer claim.
    quint64 claim = stackDumpClaim.load();
    if (claimedThread(claim) == ::gettid())
        stackDumpClaim.compare_exchange_strong(claim, 0);
    errno = savedErrno;
}

// Only a thread of this process: a reused id of another process is never hit.
// A thread that is ending but not yet gone still counts.
bool threadOfThisProcessExists(pid_t threadId)
{
    return ::syscall(SYS_tgkill, ::getpid(), threadId, 0) == 0 || errno != ESRCH;
}

bool keepPath(char (&target)[PATH_MAX], const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.size() >= int(sizeof target))
        return false;
    std::memcpy(target, native.constData(), size_t(native.size()) + 1);
    return true;
}

bool installHandlers()
{
    if (installed)
        return true;

    // backtrace() loads its unwinder on first use, which allocates: do that now.
    void* frame[1];
    ::backtrace(frame, 1);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < fatalSignals.size(); ++i) {
        if (::sigaction(fatalSignals[i], &action, &previousActions[i]) != 0) {
            for (size_t j = 0; j < i; ++j)
                ::sigaction(fatalSignals[j], &previousActions[j], nullptr);
            return false;
        }
    }
    installed = true;
    return true;
}

} // namespace

bool installCrashReport(const QString& path)
{
    if (path.isEmpty() || !keepPath(reportPath, path))
        return false;
    if (!installHandlers()) {
        reportPath[0] = '\0';
        return false;
    }
    reportToFile = true;
    return true;
}

bool installEarlyCrashReport()
{
    return installHandlers();
}

QString crashReportPath()
{
    return installed && reportToFile ? QFile::decodeName(reportPath) : QString();
}

quint32 currentThreadId()
{
    return quint32(::gettid());
}

bool setThreadStackPath(const QString& path)
{
    if (!keepPath(stackPath, path))
        return false;
    if (stackHandlerInstalled)
        return true;
    // Loads the unwinder now: the handler must not allocate.
    void* frame[1];
    ::backtrace(frame, 1);
    struct sigaction action
    {
    };
    action.sa_sigaction = &onStackSignal;
    // The interrupted thread goes on with what it was doing.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(stackSignal(), &action, nullptr) != 0) {
        stackPath[0] = '\0';
        return false;
    }
    stackHandlerInstalled = true;
    return true;
}

bool dumpThreadStack(quint32 threadId)
{
    if (!stackHandlerInstalled || stackPath[0] == '\0' || threadId == 0)
        return false;
    const pid_t target = pid_t(threadId);
    const quint32 now = monotonicMs();
    const quint64 claim = (quint64(now) << 32) | quint64(quint32(target));
    quint64 running = 0;
    if (!stackDumpClaim.compare_exchange_strong(running, claim)) {
        // The kernel accepts a signal for a thread that is already ending and
        // drops it with the thread, so that dump never finishes: it is given
        // up once its thread is gone, or once it is too old to be coming,
        // whoever holds the id by then. While it may still come, no other starts.
        const bool lost = !threadOfThisProcessExists(claimedThread(running)) ||
                          now - quint32(running >> 32) > staleClaimMs;
        if (!lost || !stackDumpClaim.compare_exchange_strong(running, claim))
            return false;
    }
    if (::syscall(SYS_tgkill, ::getpid(), target, stackSignal()) != 0) {
        quint64 mine = claim;
        stackDumpClaim.compare_exchange_strong(mine, 0);
        return false;
    }
    return true;
}

} // namespace platform
