#include "QuietBenchmarkMain.h"

#include "LogSchemaScripts.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/sip/KxSipLogModule.h"
#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

// The SIP traffic log switched on (log level 3, tester mode) as one sent
// chat message passes it: its nine datagrams (the two copies, the delivered
// and read notices and their answers, one retransmission), each logged into
// an encrypted log.db. Timed on the thread that passes them, which is the
// SIP thread's cost, and over the whole process, the writing included.
namespace {

const std::string hexKey = "2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99";

struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<kx::LogDatabase> log;
    bool ok = false;

    Fixture()
    {
        log = std::make_unique<kx::LogDatabase>();
        const std::vector<std::string> names = kivo::test::logSchemaScriptNames();
        ok = log->open(folder.filePath(QStringLiteral("log.db")).toStdString().c_str(), hexKey.c_str(),
                       nullptr, false) &&
             log->update(names.data(), static_cast<unsigned>(names.size()), kivo::test::logSchemaScript);
        kx::LogDatabase::setSipEnabled(true);
    }
    ~Fixture()
    {
        kx::LogDatabase::setSipEnabled(false);
        log.reset();
    }
};

Fixture& fixture()
{
    return BenchmarkFixture<Fixture>::instance();
}

std::string request(const char* method, const std::string& callId, const std::string& body)
{
    return std::string(method) +
           " sip:alice@kivo.example SIP/2.0\r\n"
           "Via: SIP/2.0/TLS 10.0.0.2:5061;branch=z9hG4bK" +
           callId +
           "\r\n"
           "From: <sip:bob@kivo.example>;tag=4711\r\n"
           "To: <sip:alice@kivo.example>\r\n"
           "Call-ID: " +
           callId +
           "\r\n"
           "CSeq: 20 " +
           method +
           "\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ok(const std::string& callId, const char* method)
{
    return "SIP/2.0 200 OK\r\nCall-ID: " + callId + "\r\nCSeq: 20 " + method +
           "\r\nContent-Length: 0\r\n\r\n";
}

void logOneSentMessage(long long n, const std::string& body)
{
    const std::string id = std::to_string(n);
    kx::SipLogModule::onSent(request("MESSAGE", "own-" + id, body), true);
    kx::SipLogModule::onReceived(ok("own-" + id, "MESSAGE"), false);
    kx::SipLogModule::onSent(request("MESSAGE", "to-" + id, body), true);
    kx::SipLogModule::onSent(request("MESSAGE", "to-" + id, body), true);
    kx::SipLogModule::onReceived(ok("to-" + id, "MESSAGE"), false);
    kx::SipLogModule::onReceived(request("NOTIFY", "delivered-" + id, "{}"), true);
    kx::SipLogModule::onSent(ok("delivered-" + id, "NOTIFY"), false);
    kx::SipLogModule::onReceived(request("NOTIFY", "read-" + id, "{}"), true);
    kx::SipLogModule::onSent(ok("read-" + id, "NOTIFY"), false);
}

const std::string& body()
{
    static const std::string text(1400, 'Q'); // an encrypted chat message, Base64
    return text;
}

// The time the SIP thread spends; the rows are written between messages, as
// at the pace of people chatting.
void BM_LogOneSentMessageOnTheSipThread(benchmark::State& state)
{
    if (!fixture().ok) {
        state.SkipWithError("no log database");
        return;
    }
    long long n = 0;
    for (auto _ : state) {
        logOneSentMessage(++n, body());
        state.PauseTiming();
        kx::SipLogWriter::flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LogOneSentMessageOnTheSipThread)->Unit(benchmark::kMicrosecond);

// Everything the process spends on it, the rows written to the file included.
void BM_LogOneSentMessageAndWriteIt(benchmark::State& state)
{
    if (!fixture().ok) {
        state.SkipWithError("no log database");
        return;
    }
    long long n = 1000000;
    for (auto _ : state) {
        logOneSentMessage(++n, body());
        kx::SipLogWriter::flush();
    }
}
BENCHMARK(BM_LogOneSentMessageAndWriteIt)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv, [] { BenchmarkFixture<Fixture>::release(); });
}
