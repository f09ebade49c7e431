#include "LogCapture.h"
#include "QmlEnvironment.h"
#include "ProcessTempDir.h"

#include <gtest/gtest.h>

#include <QApplication>

// Widget tests run offscreen unless the caller chose a platform (Xvfb for screenshots).
int main(int argc, char** argv)
{
    const kivo::test::ProcessTempDir temp;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kivo::test::prepareQmlEnvironment();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KivoSOFT"));
    QCoreApplication::setApplicationName(QStringLiteral("kivoDesktop"));
    // The capture takes lines from the start: made at a test's first look,
    // it would miss what the logger's writer had passed on before.
    kivo::test::LogCapture::instance();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
