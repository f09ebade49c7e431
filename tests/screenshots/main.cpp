#include "QmlEnvironment.h"
#include "KivoTestPaths.h"
#include "Screenshots.h"
#include "widget/FileTypeIcons.h"

#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <link.h>

using kivo::screenshots::Registry;
using kivo::screenshots::Screen;
using kivo::screenshots::Stage;

namespace {

// A picture of one colour means the screen showed nothing.
bool showsSomething(const QImage& image)
{
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

// Mesa unloads its GL driver (under Xvfb, swrast_dri.so) when the display
// closes, which the application object does at its end, and the memory the
// driver keeps in its globals then looks leaked to LeakSanitizer. A driver
// made resident stays loaded, with that memory reachable, until the process
// ends, as it does in every GL program that keeps its display.
void keepGlDriversLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            const size_t length = name ? std::strlen(name) : 0;
            if (length > 7 && std::strcmp(name + length - 7, "_dri.so") == 0)
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // NOLOAD: only what is loaded already
            return 0;
        },
        nullptr);
}

} // namespace

// Renders every registered screen and state into <out>/<name>.png.
int main(int argc, char** argv)
{
    kivo::test::prepareQmlEnvironment();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KivoSOFT"));
    QCoreApplication::setApplicationName(QStringLiteral("kivoDesktop"));
    // Attachments show their types' icons as in the program.
    installFileTypeIcons();
    // The emoji catalogue and pictures the build ships, installed as the main
    // window installs them.
    Emoticon::overrideBaseEmoticonsDir(QStringLiteral(KIVO_EMOTICONS_DIR));
    EmojiDataLoader emoji;
    emoji.loadEmojiData();
    EmojiDataLoader::setInstance(&emoji);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders each screen and state of the GUI with fixture data."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder of the PNG files."),
        QStringLiteral("folder"), QStringLiteral("screenshots"));
    const QCommandLineOption listOption(QStringLiteral("list"), QStringLiteral("Print the screen names and stop."));
    parser.addOption(outOption);
    parser.addOption(listOption);
    parser.addPositionalArgument(QStringLiteral("pattern"), QStringLiteral("Render only screens whose name matches."));
    parser.process(app);

    std::vector<Screen> screens = Registry::screens();
    std::sort(screens.begin(), screens.end(), [](const Screen& a, const Screen& b) { return a.name < b.name; });
    const QStringList patterns = parser.positionalArguments();
    const auto wanted = [&patterns](const QString& name) {
        return patterns.isEmpty() || std::any_of(patterns.begin(), patterns.end(), [&name](const QString& pattern) {
            return QRegularExpression(pattern).match(name).hasMatch();
        });
    };

    if (parser.isSet(listOption)) {
        for (const Screen& screen : screens) {
            if (wanted(screen.name))
                std::printf("%s\n", qPrintable(screen.name));
        }
        return 0;
    }

    const QDir out(parser.value(outOption));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", qPrintable(out.path()));
        return 1;
    }
    int failed = 0;
    for (const Screen& screen : screens) {
        if (!wanted(screen.name))
            continue;
        QImage image;
        QElapsedTimer took;
        took.start();
        QStringList faults;
        {
            Stage stage;
            image = screen.render(stage);
            faults = stage.faults();
        }
        if (!faults.isEmpty()) {
            for (const QString& fault : faults)
                std::fprintf(stderr, "screenshots: %s: %s\n", qPrintable(screen.name), qPrintable(fault));
            ++failed;
        }
        const QString file = out.filePath(screen.name + QStringLiteral(".png"));
        if (!showsSomething(image) || !image.save(file)) {
            std::fprintf(stderr, "screenshots: %s showed nothing or could not be written\n", qPrintable(screen.name));
            ++failed;
            continue;
        }
        std::printf("%s %dx%d %lld ms\n", qPrintable(file), image.width(), image.height(), took.elapsed());
    }
    keepGlDriversLoaded();
    return failed == 0 ? 0 : 1;
}
