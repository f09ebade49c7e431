#include "core/Crypto.h"
#include "core/FileCryptoKeyStore.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// One 2048-bit pair for the whole run, loaded the way a session loads it.
struct Session
{
    Session()
    {
        const kx::EvpKey key = kx::EvpKey::generateRsa(2048);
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

// The raw private-key operation of one block: a short chat body fits one
// 2048-bit block (256 bytes of ciphertext), without Base64.
static void BM_RsaDecryptOneBlock(benchmark::State& state)
{
    std::vector<char> block;
    session().crypto->encrypt(std::string(200, 'm'), &block);
    if (block.size() != 256) {
        state.SkipWithError("not one block");
        return;
    }
    bool ok = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session().crypto->decrypt(block, &ok));
    }
    if (!ok)
        state.SkipWithError("decryption failed");
}
BENCHMARK(BM_RsaDecryptOneBlock)->Unit(benchmark::kMicrosecond);

namespace {

constexpr double MiB = 1024.0 * 1024.0;

// The rate in MiB/s beside Google Benchmark's own, for comparing with the
// in-process rates below and with `openssl speed` (whose "k" is 1000 bytes).
void countMiBPerSecond(benchmark::State& state, qint64 bytesPerIteration)
{
    state.SetBytesProcessed(state.iterations() * bytesPerIteration);
    state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                     static_cast<double>(bytesPerIteration) / MiB,
                                                 benchmark::Counter::kIsRate);
}

// An attachment larger than any buffer on the way: 64 MiB, in a temporary
// folder under $TMPDIR. A tmpfs there (TMPDIR=/dev/shm) leaves out the disk,
// whose flush at the end of every output file otherwise dominates the times.
struct LargeFile
{
    static constexpr qint64 Size = 64 * 1024 * 1024;

    LargeFile()
    {
        plain = dir.filePath(QStringLiteral("plain"));
        cipher = dir.filePath(QStringLiteral("cipher"));
        back = dir.filePath(QStringLiteral("back"));
        scratch = dir.filePath(QStringLiteral("scratch"));
        QFile file(plain);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + i / 4096);
        for (qint64 written = 0; written < Size; written += block.size())
            file.write(block);
        file.close();
        core::Crypto::aesEncryptFile(plain, cipher, &keyText);
    }

    QTemporaryDir dir;
    QString plain;
    QString cipher;
    QString back;
    QString scratch;
    QString keyText;
};

LargeFile& largeFile()
{
    static LargeFile instance;
    return instance;
}

} // namespace

// As the attachment manager encrypts: a fresh key and the MD5 of the output.
static void BM_AesEncryptFile64MiB(benchmark::State& state)
{
    LargeFile& file = largeFile();
    for (auto _ : state) {
        QString key;
        QString digest;
        if (core::Crypto::aesEncryptFile(file.plain, file.scratch, &key, &digest) != 0)
            state.SkipWithError("encryption failed");
    }
    countMiBPerSecond(state, LargeFile::Size);
}
BENCHMARK(BM_AesEncryptFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_AesEncryptFile64MiBWithoutDigest(benchmark::State& state)
{
    LargeFile& file = largeFile();
    const QByteArray key(32, 'k');
    QByteArray iv(16, 'i');
    for (auto _ : state) {
        if (core::Crypto::aesEncryptDecryptFile2(file.plain, file.scratch, key, &iv, true) != 0)
            state.SkipWithError("encryption failed");
    }
    countMiBPerSecond(state, LargeFile::Size);
}
BENCHMARK(BM_AesEncryptFile64MiBWithoutDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

// As a download is opened: the MD5 of the plaintext comes with it.
static void BM_AesDecryptFile64MiB(benchmark::State& state)
{
    LargeFile& file = largeFile();
    for (auto _ : state) {
        QString digest;
        if (core::Crypto::aesDecryptFile(file.cipher, file.back, file.keyText, &digest) != 0)
            state.SkipWithError("decryption failed");
    }
    countMiBPerSecond(state, LargeFile::Size);
}
BENCHMARK(BM_AesDecryptFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves alone, in memory and on one thread, in the largest pieces
// `openssl speed` uses (16 KiB): the ceiling each file rate is measured against.
namespace {

const QByteArray& speedInput()
{
    static const QByteArray bytes(16 * 1024, 'x');
    return bytes;
}

} // namespace

static void BM_Md5Memory16KiB(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(core::Crypto::md5(speedInput().constData(), speedInput().size()));
    countMiBPerSecond(state, speedInput().size());
}
BENCHMARK(BM_Md5Memory16KiB);

static void BM_Aes256CbcEncryptMemory16KiB(benchmark::State& state)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    QByteArray out(speedInput().size() + 32, '\0');
    for (auto _ : state) {
        auto length = static_cast<unsigned>(out.size());
        core::Crypto::aesEncryptDecrypt(reinterpret_cast<const unsigned char*>(speedInput().constData()),
                                        static_cast<unsigned>(speedInput().size()),
                                        reinterpret_cast<unsigned char*>(out.data()), &length,
                                        reinterpret_cast<const unsigned char*>(key.constData()), 32,
                                        reinterpret_cast<const unsigned char*>(iv.constData()), true);
        benchmark::DoNotOptimize(out.data());
    }
    countMiBPerSecond(state, speedInput().size());
}
BENCHMARK(BM_Aes256CbcEncryptMemory16KiB);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
