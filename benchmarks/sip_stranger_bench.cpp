#include "QuietBenchmarkMain.h"

#include "sip/SipStack.h"
#include "sip/SipStackConfig.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// What hosts that are not the proxy can make the SIP stack keep. A host
// connects to the stack's TCP port and declares a body of 256 MB, then
// streams it: how many bytes went before the stack closed the connection,
// and how much the stack's resident memory grew meanwhile (it grew by the
// whole body before the stack closed such connections on their first
// message).
namespace {

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The body bytes written before the other end closed, within ten seconds.
long long streamTo(int port, long long declared)
{
    const int connection = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
        return -1;
    const std::string head = "MESSAGE sip:alice@example.test SIP/2.0\r\n"
                             "Via: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-bench;rport\r\n"
                             "Max-Forwards: 70\r\nFrom: <sip:bob@example.test>;tag=b\r\n"
                             "To: <sip:alice@example.test>\r\nCall-ID: bench\r\nCSeq: 1 MESSAGE\r\n"
                             "Content-Type: text/plain\r\nContent-Length: " +
                             std::to_string(declared) + "\r\n\r\n";
    ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string chunk(256 * 1024, 'x');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    long long written = 0;
    while (written < declared && std::chrono::steady_clock::now() < deadline) {
        pollfd poller{connection, POLLOUT, 0};
        if (poll(&poller, 1, 100) <= 0)
            continue;
        if (poller.revents & (POLLERR | POLLHUP))
            break;
        const ssize_t sent = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent <= 0)
            break;
        written += sent;
    }
    close(connection);
    return written;
}

void BM_StrangerDeclaringAHugeBody(benchmark::State& state)
{
    SipStack stack;
    SipStackConfig config;
    SipTransport::parse(QStringLiteral("TCP"), &config.transport);
    config.bindAddress = QStringLiteral("127.0.0.1");
    if (!stack.start(config)) {
        state.SkipWithError("the stack does not start");
        return;
    }
    const long long declared = 256LL * 1024 * 1024;
    long long written = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = residentKb();
        written = streamTo(stack.localPort(), declared);
        growth = residentKb() - before;
    }
    state.counters["body_bytes_taken_MB"] = double(written) / (1024.0 * 1024.0);
    state.counters["rss_growth_MB"] = double(growth) / 1024.0;
    stack.stop();
}
BENCHMARK(BM_StrangerDeclaringAHugeBody)->Iterations(1)->Unit(benchmark::kMillisecond);

// The heap in use, every arena's (the stack's worker thread has its own).
long heapInUseKb()
{
    const struct mallinfo2 info = ::mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// Bytes waiting in the receive queue of the UDP socket on 127.0.0.1:port
// (/proc/net/udp); -1 when it is not found.
long udpReceiveQueue(int port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the header
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local == wanted)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

void sendFromNewPort(int port, const std::string& bytes)
{
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    close(sender);
}

// Hosts that are not the proxy send one datagram each from 1,000 new source
// ports (a SIP request, or bytes that are no SIP message at all): how many of
// the channels belle-sip made for them are still there once the stack read
// them all, within three seconds (it kept every one, for an hour, before the
// stack let go of strangers' channels), how much heap the stack still holds
// for them, and how much its resident memory grew.
void BM_StrangersFromNewSourcePorts(benchmark::State& state)
{
    const bool sip = state.range(0) != 0;
    constexpr int sources = 1000;
    SipStack stack;
    SipStackConfig config;
    SipTransport::parse(QStringLiteral("UDP"), &config.transport);
    config.bindAddress = QStringLiteral("127.0.0.1");
    if (!stack.start(config)) {
        state.SkipWithError("the stack does not start");
        return;
    }
    const int port = stack.localPort();
    int left = 0;
    long growth = 0;
    long kept = 0;
    for (auto _ : state) {
        const long before = residentKb();
        const long heapBefore = heapInUseKb();
        for (int n = 0; n < sources; ++n) {
            // Paced by the stack's reading, so that the system drops none.
            const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (n % 20 == 0 && udpReceiveQueue(port) > 0 && std::chrono::steady_clock::now() < drained)
                std::this_thread::yield();
            const std::string id = std::to_string(n);
            sendFromNewPort(port,
                            sip ? "MESSAGE sip:alice@example.test SIP/2.0\r\n"
                                  "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-" +
                                      id +
                                      ";rport\r\nMax-Forwards: 70\r\n"
                                      "From: <sip:bob@example.test>;tag=b\r\nTo: <sip:alice@example.test>\r\n"
                                      "Call-ID: stranger-" +
                                      id + "\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n"
                                : "not a SIP message " + id);
        }
        // Every datagram read; then until no channel is left, for three
        // seconds at most.
        const auto read = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (udpReceiveQueue(port) > 0 && std::chrono::steady_clock::now() < read)
            std::this_thread::yield();
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while ((left = stack.sendKeepAlive()) > 0 && std::chrono::steady_clock::now() < settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        growth = residentKb() - before;
        kept = heapInUseKb() - heapBefore;
    }
    state.counters["channels_left_per_1000_sources"] = left;
    // The heap the stack still holds for them; the resident size also keeps
    // what the allocator took while they were there.
    state.counters["heap_kept_KB_per_1000_sources"] = double(kept);
    state.counters["rss_growth_KB_per_1000_sources"] = double(growth);
    stack.stop();
}
BENCHMARK(BM_StrangersFromNewSourcePorts)
    ->ArgName("sip")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
