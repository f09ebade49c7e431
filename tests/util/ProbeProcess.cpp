/*
 * Runs a child program, talks to it in lines over two pipes, and makes copies of the probe under
 * names of their own. Starting a child stores its pid and the parent's pipe ends; reading gathers
 * raw chunks in a buffer and hands out one line at a time. One wait only looks whether the child
 * has ended, the other also reaps it. Once reaped, the pid may belong to a stranger, so it is no
 * longer signalled or waited for.
 */
#include "KivoTestPaths.h"
#include "ProbeProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kivo::test {

ProbeProcess::~ProbeProcess()
{
    // Closing the input first lets a child that reads to the end of it leave by itself. It has two
    // seconds for that before SIGKILL.
    closeInput();
    if (m_pid > 0 && !m_reaped) {
        if (!waitForExit(2000)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    if (m_out >= 0)
        ::close(m_out);
}

QString ProbeProcess::probePath()
{
    return QStringLiteral(KIVO_PLATFORM_PROBE);
}

ProbeCopy::ProbeCopy()
    : m_folder(QFileInfo(ProbeProcess::probePath()).absolutePath() + QStringLiteral("/probe-XXXXXX"))
{
    if (!m_folder.isValid())
        return;
    // Runnable by a probe started as another user as well.
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
    QFile::setPermissions(m_folder.path(), everyone);
    // Id128 gives 32 hex digits without braces or dashes; 12 of them make a name like
    // kivo-probe-0123456789ab.
    const QString target = m_folder.filePath(QStringLiteral("kivo-probe-") +
                                             QUuid::createUuid().toString(QUuid::Id128).left(12));
    // The path is stored only when both steps succeed, so a half-made copy stays invalid.
    if (QFile::copy(ProbeProcess::probePath(), target) && QFile::setPermissions(target, everyone))
        m_program = target;
}

QString ProbeCopy::name() const
{
    return QFileInfo(m_program).fileName();
}

// True means only that the fork succeeded. A child that cannot change its user exits with 126, one
// that cannot run the program with 127; the caller notices by the end of the output or the wait
// status.
bool ProbeProcess::start(const QString& program, const QStringList& arguments, int userId,
                         const QMap<QByteArray, QByteArray>& environment)
{
    // Everything the child needs is built before fork: between fork and exec
    // the child of a threaded process may only make plain system calls.
    std::vector<QByteArray> argStore;
    argStore.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        argStore.push_back(argument.toUtf8());
    // The pointers borrow the buffers of argStore, which therefore is complete before the first
    // one is taken and must stay untouched until the exec. envStore and envp work the same way.
    std::vector<char*> argv;
    for (QByteArray& argument : argStore)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        // "DISPLAY=:0" is looked up as "DISPLAY". Dropping the inherited entry keeps a replaced
        // name from appearing twice.
        if (!environment.contains(text.left(text.indexOf('='))))
            envStore.push_back(text);
    }
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
        envStore.push_back(it.key() + '=' + it.value());
    std::vector<char*> envp;
    for (QByteArray& entry : envStore)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Run from a descriptor opened here: a child started as another user
    // needs no right to walk the folders on the program's path.
    const int image = ::open(argStore.front().constData(), O_RDONLY | O_CLOEXEC);
    if (image < 0)
        return false;

    // Close-on-exec, so that no other child keeps this child's input open.
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        ::close(image);
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        for (int fd : {image, input[0], input[1]})
            ::close(fd);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {image, input[0], input[1], output[0], output[1]})
            ::close(fd);
        return false;
    }
    // dup2 leaves close-on-exec off on the new descriptors, so standard input and output survive
    // the exec while the pipe originals close.
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        if (userId >= 0) {
            // The user id goes last, because after it the process has lost the right to change its
            // groups. The same number serves as group id.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(userId)) != 0 || ::setuid(uid_t(userId)) != 0)
                ::_exit(126);
        }
        ::fexecve(image, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(image);
    ::close(input[0]);
    ::close(output[1]);
    // The child's pipe ends are closed here by now; if the parent kept output[1], reading would
    // never reach the end of the output.
    m_pid = pid;
    m_in = input[1];
    m_out = output[0];
    return true;
}

bool ProbeProcess::startAndExpect(const QString& program, const QStringList& arguments,
                                  const QByteArray& expected, int userId,
                                  const QMap<QByteArray, QByteArray>& environment)
{
    if (!start(program, arguments, userId, environment))
        return false;
    const std::optional<QByteArray> line = readLine();
    return line && *line == expected;
}

bool ProbeProcess::writeLine(const QByteArray& line)
{
    if (m_in < 0)
        return false;
    const QByteArray data = line + '\n';
    // A partial write counts as failure.
    return ::write(m_in, data.constData(), size_t(data.size())) == data.size();
}

void ProbeProcess::closeInput()
{
    if (m_in >= 0) {
        ::close(m_in);
        // Marks the input as closed, so that the destructor does not close a descriptor number
        // that has been reused.
        m_in = -1;
    }
}

std::optional<QByteArray> ProbeProcess::readLine(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The buffer comes before the pipe and the clock, so lines already received are returned
        // even after the output ended or with no time left. From "a\nb\nc" two calls return a and
        // b; c waits for its newline and is not returned if the output ends first.
        const int newline = m_buffer.indexOf('\n');
        if (newline >= 0) {
            const QByteArray line = m_buffer.left(newline);
            m_buffer.remove(0, newline + 1);
            return line;
        }
        if (m_out < 0)
            return std::nullopt;
        // Worked out anew in each round, so interruptions and partial lines do not extend the
        // limit.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return std::nullopt;
        pollfd ready{m_out, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(m_out, chunk, sizeof(chunk));
        if (got <= 0) {
            ::close(m_out);
            m_out = -1;
            continue;
        }
        m_buffer.append(chunk, int(got));
    }
}

QList<QByteArray> ProbeProcess::readAllLines(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QList<QByteArray> lines;
    // One limit covers all lines: after 14000 of 15000 ms the next line gets 1000. At 0 the
    // buffered lines are still drained.
    while (const std::optional<QByteArray> line = readLine(int(qMax<qint64>(0, timeoutMs - timer.elapsed()))))
        lines.append(*line);
    return lines;
}

bool ProbeProcess::kill(int signal)
{
    // Without a started child m_pid is -1, which kill(2) would take as a broadcast.
    return m_pid > 0 && !m_reaped && ::kill(m_pid, signal) == 0;
}

bool ProbeProcess::waitUntilEnded(int timeoutMs)
{
    if (m_pid <= 0 || m_reaped)
        return m_reaped;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Zeroed so that si_pid matches only when a child was reported. WNOWAIT leaves the zombie
        // for waitForExit to reap.
        siginfo_t info{};
        if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return false;
        if (info.si_pid == m_pid)
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(5);
    }
}

bool ProbeProcess::waitForExit(int timeoutMs, int* status)
{
    if (m_pid <= 0)
        return false;
    // The wait status is not kept, so a repeated call leaves `status` unchanged.
    if (m_reaped)
        return true;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(m_pid, &raw, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            if (status)
                *status = raw;
            return true;
        }
        // Tested after waitpid, so a timeout of 0 still looks once.
        if (done < 0 || timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(5);
    }
}

} // namespace kivo::test
