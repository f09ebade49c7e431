#pragma once

#include "BoundToTest.h"

#include <QString>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivo::test {

// An Xvfb of the test's own, found on PATH, on the first free display: it
// writes the display's number to a pipe once it accepts clients. Plain
// POSIX, so it can start before the test's application object, which needs
// the display when it is made. Stopped by its process id; every wait bounded.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<n>", or empty when Xvfb is not installed or not ready in time.
    // The size as Xvfb takes it, "<width>x<height>x<depth>".
    QString start(int timeoutMs = 20000, const QByteArray& screenSize = "1280x1024x24")
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return QString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 3 in Xvfb, without close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        char setpriv[] = "/usr/bin/setpriv";
        char pdeathsig[] = "--pdeathsig";
        char term[] = "TERM";
        char end[] = "--";
        char program[] = "Xvfb";
        char displayFd[] = "-displayfd";
        char three[] = "3";
        char noListen[] = "-nolisten";
        char tcp[] = "tcp";
        char screen[] = "-screen";
        char zero[] = "0";
        QByteArray size = screenSize;
        // A black root, painted again where a window leaves, so a picture
        // of the display never shows a hidden window's old pixels.
        char blackRoot[] = "-br";
        // Through setpriv, so the server ends with the test (BoundToTest.h).
        char* argv[] = {setpriv, pdeathsig, term, end,        program, displayFd, three, noListen,
                        tcp,     screen,    zero, size.data(), blackRoot, nullptr};
        const int spawned = posix_spawn(&m_pid, setpriv, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            m_pid = 0;
            ::close(fds[0]);
            return QString();
        }
        QByteArray number;
        pollfd reader{fds[0], POLLIN, 0};
        while (!number.endsWith('\n') && ::poll(&reader, 1, timeoutMs) > 0) {
            char buffer[16];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, int(got));
        }
        ::close(fds[0]);
        if (!number.endsWith('\n')) {
            stop();
            return QString();
        }
        return QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        // The process's own descriptor becomes readable when it ends, so the
        // wait for a clean exit is one bounded poll.
        const int exited = int(::syscall(SYS_pidfd_open, m_pid, 0));
        ::kill(m_pid, SIGTERM);
        if (exited >= 0) {
            pollfd ended{exited, POLLIN, 0};
            const bool endedInTime = ::poll(&ended, 1, 5000) > 0;
            ::close(exited);
            if (endedInTime && ::waitpid(m_pid, nullptr, 0) == m_pid) {
                m_pid = 0;
                return;
            }
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

} // namespace kivo::test
