#include <gtest/gtest.h>

#include <QApplication>

// Widget tests run offscreen unless the caller chose a platform (Xvfb for screenshots).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Offscreen has no OpenGL: QML pages render with the software backend there.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // QML would otherwise keep compiled pages under the real ~/.cache.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KivoSOFT"));
    QCoreApplication::setApplicationName(QStringLiteral("kivoDesktop"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
