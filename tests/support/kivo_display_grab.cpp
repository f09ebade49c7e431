// A picture of a whole X display as PNG, for scripts that run the program on
// a virtual display (scripts/demo), or the part of its screen windows may
// take (without the desktop's panels), for scripts that place windows:
//
//   kivo-display-grab <file.png>
//   kivo-display-grab --available      prints "<x> <y> <width> <height>"
//
// The display is DISPLAY's. Exits 0 once the file is written, or the
// geometry printed.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo-display-grab <file.png> | --available\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (qstrcmp(argv[1], "--available") == 0) {
        if (!screen) {
            std::fprintf(stderr, "kivo-display-grab: the display has no screen\n");
            return 1;
        }
        const QRect area = screen->availableGeometry();
        std::printf("%d %d %d %d\n", area.x(), area.y(), area.width(), area.height());
        return 0;
    }
    const QPixmap picture = screen ? screen->grabWindow(0) : QPixmap();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kivo-display-grab: cannot grab the display or write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
