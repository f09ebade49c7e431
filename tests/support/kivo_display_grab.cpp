// A picture of a whole X display as PNG, for scripts that run the program on
// a virtual display (scripts/demo):
//
//   kivo-display-grab <file.png>
//
// The display is DISPLAY's. Exits 0 once the file is written.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo-display-grab <file.png>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap picture = screen ? screen->grabWindow(0) : QPixmap();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kivo-display-grab: cannot grab the display or write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
