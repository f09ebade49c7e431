#include "application/ApplicationLook.h"

#include "widget/FileTypeIcons.h"

#include <QApplication>
#include <QFile>
#include <QPalette>

// The style sheet lives in a static library, whose resources are registered
// by hand (outside any namespace, as Q_INIT_RESOURCE needs).
static void registerApplicationResources()
{
    Q_INIT_RESOURCE(application);
}

void ApplicationLook::apply(QApplication* application)
{
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
    palette.setBrush(QPalette::Highlight, QColor(0x00, 0x74, 0xA7));
    QApplication::setPalette(palette);
    registerApplicationResources();
    installFileTypeIcons();
    QFile styleSheet(QStringLiteral(":/css/application.css"));
    if (styleSheet.open(QIODevice::ReadOnly)) {
        QByteArray bytes = styleSheet.readAll();
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        application->setStyleSheet(QString::fromLatin1(bytes));
    }
}
