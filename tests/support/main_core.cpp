#include "LogCapture.h"
#include "ProcessTempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

// Test executables of the libraries below the widgets run with a core
// application object, named as the program names itself.
int main(int argc, char** argv)
{
    const kivo::test::ProcessTempDir temp;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KivoSOFT"));
    QCoreApplication::setApplicationName(QStringLiteral("kivoDesktop"));
    // The capture takes lines from the start: made at a test's first look,
    // it would miss what the logger's writer had passed on before.
    kivo::test::LogCapture::instance();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
