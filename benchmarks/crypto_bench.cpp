#include "core/Crypto.h"
#include "core/EvpKey.h"
#include "core/FileCryptoKeyStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

// One 2048-bit pair for the whole run, loaded the way a session loads it.
struct Session
{
    Session()
    {
        const core::EvpKey key = core::EvpKey::generateRsa(2048);
        publicPem = key.publicKeyPem();
        crypto = std::make_unique<core::Crypto>(new core::FileCryptoKeyStore(dir.path().toStdString()));
        crypto->saveKeysForUser("bench", "pw", key.privateKeyPem(), publicPem);
    }

    QTemporaryDir dir;
    std::string publicPem;
    std::unique_ptr<core::Crypto> crypto;
};

Session& session()
{
    static Session instance;
    return instance;
}

const std::string& body()
{
    static const std::string text(1024, 'm');
    return text;
}

} // namespace

// A message body to a recipient: the key is read from its PEM text each time,
// as the SIP layer does.
static void BM_RsaEncrypt1KiBWithKeyText(benchmark::State& state)
{
    std::string base64;
    for (auto _ : state) {
        core::Crypto::encryptWithKeyToBase64(body(), session().publicPem, &base64);
        benchmark::DoNotOptimize(base64);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body().size()));
}
BENCHMARK(BM_RsaEncrypt1KiBWithKeyText)->Unit(benchmark::kMicrosecond);

static void BM_RsaEncrypt1KiBOwnKey(benchmark::State& state)
{
    std::string base64;
    for (auto _ : state) {
        session().crypto->encryptToBase64(body(), &base64);
        benchmark::DoNotOptimize(base64);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body().size()));
}
BENCHMARK(BM_RsaEncrypt1KiBOwnKey)->Unit(benchmark::kMicrosecond);

// An incoming body: Base64 decoding and five private-key operations.
static void BM_RsaDecrypt1KiB(benchmark::State& state)
{
    std::string base64;
    session().crypto->encryptToBase64(body(), &base64);
    bool ok = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session().crypto->decryptFromBase64(base64, &ok));
    }
    if (!ok)
        state.SkipWithError("decryption failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body().size()));
}
BENCHMARK(BM_RsaDecrypt1KiB)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
