// One full page of the emoji picker's grid painted, as the user sees it when
// the picker opens or a category is clicked: the shipped catalogue and
// pictures, the grid at the size it has in the picker (715 x 466), every
// visible cell drawn from its SVG picture. The smileys (the favourites, simple
// faces) and the flags (the most detailed pictures). Runs offscreen.

#include "KivoTestPaths.h"

#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/emoticons/EmoticonsModel.h"
#include "ui/mainwindow/emoticons/EmoticonsPopup.h"
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>

namespace {

void paintPage(benchmark::State& state, const char* button)
{
    EmoticonsPopup picker;
    picker.populate();
    picker.show();
    QApplication::processEvents();
    picker.findChild<QPushButton*>(QString::fromLatin1(button))->click();
    QApplication::processEvents();
    QWidget* viewport = picker.tableView()->viewport();
    QImage page(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    int cells = 0;
    for (int row = 0; row < picker.tableView()->model()->rowCount(); ++row)
        cells +=
            picker.tableView()->rowViewportPosition(row) < viewport->height() ? EmoticonsModel::Columns : 0;
    for (auto _ : state) {
        page.fill(Qt::white);
        viewport->render(&page);
        benchmark::DoNotOptimize(page.constBits());
    }
    state.counters["cells"] = cells;
    state.counters["width"] = viewport->width();
    state.counters["height"] = viewport->height();
}

void BM_PaintGridPageSmileys(benchmark::State& state)
{
    paintPage(state, "smileysEmotionButton");
}
BENCHMARK(BM_PaintGridPageSmileys)->Unit(benchmark::kMillisecond);

void BM_PaintGridPageFlags(benchmark::State& state)
{
    paintPage(state, "flagsButton");
}
BENCHMARK(BM_PaintGridPageFlags)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    Emoticon::overrideBaseEmoticonsDir(QStringLiteral(KIVO_EMOTICONS_DIR));
    EmojiDataLoader catalogue;
    catalogue.loadEmojiData();
    EmojiDataLoader::setInstance(&catalogue);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    EmojiDataLoader::setInstance(nullptr);
    return 0;
}
