#include "QuietBenchmarkMain.h"

#include "sip/SipStack.h"
#include "sip/SipStackConfig.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

// A host that is not the proxy connects to the SIP stack's TCP port and
// declares a body of 256 MB, then streams it: how many bytes went before the
// stack closed the connection, and how much the stack's resident memory grew
// meanwhile (it grew by the whole body before the stack closed such
// connections on their first message).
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

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
