/*
 * Opens TCP connections from a forked child and holds them until the parent lets go. start()
 * checks the plan, makes two pipes and forks; the child connects in batches, sends the
 * keep-alives, writes its count of completed connections to the report pipe and then blocks on the
 * hold pipe. waitUntilHeld() reads that count, and letGo() closes the hold pipe, which ends the
 * child and its sockets. After letGo() the object can be started again.
 */
#include "ConnectionFlood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::test {

namespace {

// Sizes the child's static arrays; start() refuses a larger plan before forking.
const int kMaxConnections = 4096;
const int kBatch = 32;

long long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The child: system calls only (it was forked from a process with threads).
[[noreturn]] void runChild(int port, in_addr from, int silent, int keepAlive, int rounds, int timeoutMs,
                           int report, int hold)
{
    // Static, so the child needs no allocation: after a fork from a process with threads, the
    // heap's locks may be held by threads that no longer exist.
    static int held[kMaxConnections];
    static pollfd sockets[kMaxConnections];
    const int total = silent + keepAlive;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr = from;
    // In batches smaller than a listening socket's queue, each made (or
    // failed) before the next: the pace of a patient stranger, which a
    // queue that overflows would otherwise hide.
    const long long deadline = nowMs() + timeoutMs;
    int connected = 0;
    for (int first = 0; first < total; first += kBatch) {
        // A total of 70 makes batches of 32, 32 and 6.
        const int count = total - first < kBatch ? total - first : kBatch;
        pollfd* batch = sockets + first;
        int pending = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            batch[i].fd = fd;
            batch[i].events = POLLOUT;
            // The source port is 0, so the kernel picks one for each socket. EINPROGRESS is the
            // usual outcome of a non-blocking connect, not a failure.
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
                (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
                 errno != EINPROGRESS)) {
                if (fd >= 0)
                    close(fd);
                // poll() skips negative descriptors, so a failed entry can stay in the array.
                batch[i].fd = -1;
            }
            held[first + i] = batch[i].fd;
            pending += batch[i].fd >= 0;
        }
        while (pending > 0 && nowMs() < deadline) {
            if (poll(batch, static_cast<nfds_t>(count), static_cast<int>(deadline - nowMs())) <= 0)
                continue;
            for (int i = 0; i < count; ++i) {
                if (batch[i].fd < 0 || !batch[i].revents)
                    continue;
                int error = 0;
                socklen_t length = sizeof error;
                // poll() reports refused connections as well as completed ones; SO_ERROR is 0 just
                // for those whose handshake went through.
                getsockopt(batch[i].fd, SOL_SOCKET, SO_ERROR, &error, &length);
                connected += error == 0;
                // Settled: still held, no longer polled.
                batch[i].fd = -1;
                --pending;
            }
        }
    }
    for (int round = 0; round < rounds; ++round) {
        // The silent connections come first: with 3 silent and 2 keep-alive, indexes 3 and 4 send.
        for (int i = silent; i < total; ++i) {
            // MSG_NOSIGNAL keeps a connection the other side has closed from ending the child with
            // SIGPIPE.
            if (held[i] >= 0)
                send(held[i], "\r\n\r\n", 4, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    (void)!write(report, &connected, sizeof connected);
    char byte;
    // The parent writes nothing here: read() returns 0 once the parent's end of the pipe is
    // closed.
    while (read(hold, &byte, 1) != 0 && errno == EINTR) {
    }
    // Skips the exit handlers and stream buffers inherited from the test process, which must not
    // run or be flushed twice.
    _exit(0);
}

} // namespace

ConnectionFlood::~ConnectionFlood()
{
    letGo();
}

bool ConnectionFlood::start(int port, const Plan& plan)
{
    const int total = plan.silent + plan.keepAlive;
    in_addr from{};
    if (m_child > 0 || total > kMaxConnections ||
        inet_pton(AF_INET, plan.fromAddress.constData(), &from) != 1)
        return false;
    // The child's own limit must hold every connection, whatever the test
    // process is held to.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // 1000 connections ask for 1256 descriptors. The hard limit is checked before the fork, where
    // a failure can still be returned.
    const rlim_t needed = static_cast<rlim_t>(total) + 256;
    if (limit.rlim_max < needed)
        return false;
    int report[2];
    int hold[2];
    // O_CLOEXEC keeps the pipe ends out of programs the test starts later; a stray copy of the
    // write end of hold would keep the child waiting after letGo().
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    if (pipe2(hold, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        // What the child inherited is the test process's, not its to hold.
        for (int fd = 3; fd < static_cast<int>(limit.rlim_cur); ++fd) {
            // This also closes the child's own copy of hold[1]; while that stayed open, the child
            // would not see the pipe close.
            if (fd != report[1] && fd != hold[0])
                close(fd);
        }
        rlimit raised = limit;
        raised.rlim_cur = needed;
        setrlimit(RLIMIT_NOFILE, &raised);
        runChild(port, from, plan.silent, plan.keepAlive, plan.keepAliveRounds, plan.connectTimeoutMs,
                 report[1], hold[0]);
    }
    // With the parent's copy of the write end gone, a child that dies early makes read() in
    // waitUntilHeld() return 0, and so false.
    close(report[1]);
    close(hold[0]);
    if (child < 0) {
        close(report[0]);
        close(hold[1]);
        return false;
    }
    m_child = child;
    m_report = report[0];
    m_hold = hold[1];
    return true;
}

bool ConnectionFlood::waitUntilHeld(int timeoutMs, int* connected)
{
    if (m_report < 0)
        return false;
    pollfd wait{m_report, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) != 1)
        return false;
    int count = 0;
    // The count is sent once, so a second call after a successful one finds nothing to read and
    // returns false.
    if (read(m_report, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return false;
    if (connected)
        *connected = count;
    return true;
}

void ConnectionFlood::letGo()
{
    if (m_child <= 0)
        return;
    close(m_hold);
    close(m_report);
    m_hold = m_report = -1;
    // The child ends as soon as it sees the pipe close; one that does not
    // within the time is ended.
    const long long deadline = nowMs() + 10000;
    int status = 0;
    while (waitpid(m_child, &status, WNOHANG) == 0) {
        if (nowMs() >= deadline) {
            kill(m_child, SIGKILL);
            // Collects the killed child, so that no zombie is left behind.
            waitpid(m_child, &status, 0);
            break;
        }
        usleep(1000);
    }
    m_child = -1;
}

} // namespace kivo::test
