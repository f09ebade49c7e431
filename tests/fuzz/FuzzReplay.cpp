#include "KivoTestPaths.h"
#include "FuzzReplay.h"
#include "FuzzTargets.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"
#include "util/platform/Sanitizers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace kivo::test {

std::vector<QByteArray> fuzzSeeds(const QString& corpus)
{
    std::vector<QByteArray> seeds;
    const QDir dir(QStringLiteral(KIVO_FUZZ_CORPUS_DIR "/") + corpus);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            seeds.push_back(file.readAll());
    }
    return seeds;
}

namespace {

// The parsers' coverage of mutated input is the fuzz programs' and the
// AddressSanitizer suite's; under ThreadSanitizer, whose shadow memory makes
// the SIP stack's parser allocations thousands of times as slow (76 ms of
// datagrams became 195 s), a twentieth of the mutations keeps each replay
// within its test's time.
#if defined(KIVO_THREAD_SANITIZER)
constexpr int MutationShare = 20;
#else
constexpr int MutationShare = 1;
#endif

// Logs off during a replay, as in the fuzz programs; on again afterwards.
class SilentLogs
{
public:
    SilentLogs()
        : m_processLevel(QsLogging::Logger::instance().loggingLevel()),
          m_libraryLevel(kxlog::Logger::instance().level())
    {
        kivo::fuzz::silenceLogs();
    }
    ~SilentLogs()
    {
        QsLogging::Logger::instance().setLoggingLevel(m_processLevel);
        kxlog::Logger::instance().setLevel(m_libraryLevel);
    }
    SilentLogs(const SilentLogs&) = delete;
    SilentLogs& operator=(const SilentLogs&) = delete;

private:
    QsLogging::Level m_processLevel;
    kxlog::Level m_libraryLevel;
};

} // namespace

void replayFuzzBody(const FuzzBody& body, const std::vector<QByteArray>& seeds, int count,
                    const std::vector<QByteArray>& dictionary)
{
    const SilentLogs silent;
    ASSERT_FALSE(seeds.empty());
    auto run = [&](const QByteArray& input) {
        body(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    };
    for (const QByteArray& seed : seeds)
        run(seed);
    run(QByteArray());

    std::mt19937 random(20240229u); // fixed, so a failure repeats
    auto below = [&](int n) { return n <= 0 ? 0 : int(random() % unsigned(n)); };
    for (int i = 0; i < count / MutationShare; ++i) {
        QByteArray input = seeds[size_t(below(int(seeds.size())))];
        const int edits = 1 + below(4);
        for (int e = 0; e < edits; ++e) {
            const int at = below(input.size() + 1);
            switch (below(6)) {
            case 0:
                if (!input.isEmpty())
                    input[at % input.size()] = char(random());
                break;
            case 1:
                input.insert(at, dictionary[size_t(below(int(dictionary.size())))]);
                break;
            case 2:
                input.remove(at, below(8));
                break;
            case 3:
                input.truncate(at);
                break;
            case 4:
                input.insert(at, input.mid(below(input.size()), below(16)));
                break;
            default:
                input.insert(at, char(random() & 0xff));
                break;
            }
        }
        run(input);
    }
}

} // namespace kivo::test
