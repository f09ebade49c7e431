// The shipped emoji catalogue: loading it (what the pool does once after the
// main window opens), and converting a 2,000-character message holding 20
// emoji to image tags (what the chat page does for every message) and the
// composer's HTML of it back to characters (what every send does).

#include "KivoTestPaths.h"

#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

QString message()
{
    // Faces, a family, a flag, a heart with its selector and a skin tone.
    const QStringList emoji = {QString::fromUtf8("\xF0\x9F\x98\x80"),
                               QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
                               QString::fromUtf8("\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"),
                               QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F"),
                               QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBB")};
    const QString words = QStringLiteral("Patient in bed 12 is stable overnight; see the notes before rounds. ");
    QString text;
    for (int i = 0; i < 20; ++i) {
        text += words.left(95) + emoji.at(i % emoji.size());
    }
    while (text.size() < 2000)
        text += QLatin1Char('.');
    return text;
}

EmojiDataLoader& shipped()
{
    static EmojiDataLoader* catalogue = [] {
        Emoticon::overrideBaseEmoticonsDir(QStringLiteral(KIVO_EMOTICONS_DIR));
        auto* loaded = new EmojiDataLoader;
        loaded->loadEmojiData();
        EmojiDataLoader::setInstance(loaded);
        return loaded;
    }();
    return *catalogue;
}

void BM_LoadShippedCatalogue(benchmark::State& state)
{
    Emoticon::overrideBaseEmoticonsDir(QStringLiteral(KIVO_EMOTICONS_DIR));
    for (auto _ : state) {
        EmojiDataLoader catalogue;
        catalogue.loadEmojiData();
        benchmark::DoNotOptimize(catalogue.isEmoji(QStringLiteral("1F600")));
    }
}
BENCHMARK(BM_LoadShippedCatalogue)->Unit(benchmark::kMillisecond);

void BM_MessageToImageTags(benchmark::State& state)
{
    EmojiDataLoader& catalogue = shipped();
    const QString text = message();
    for (auto _ : state) {
        bool only = false;
        benchmark::DoNotOptimize(Emoticon::replaceUTFPairsWithImageTags(text, 24, &catalogue, &only));
    }
    state.counters["tags"] =
        Emoticon::replaceUTFPairsWithImageTags(text, 24, &catalogue).count(QLatin1String("<img"));
}
BENCHMARK(BM_MessageToImageTags)->Unit(benchmark::kMicrosecond);

void BM_ImageTagsToCharacters(benchmark::State& state)
{
    const QString html = Emoticon::replaceUTFPairsWithImageTags(message(), 22, &shipped());
    for (auto _ : state)
        benchmark::DoNotOptimize(Emoticon::replaceImageTagWithUTF16(html));
}
BENCHMARK(BM_ImageTagsToCharacters)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
