#include <gtest/gtest.h>

#include <QCoreApplication>

// Test executables of the libraries below the widgets run with a core
// application object, named as the program names itself.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KivoSOFT"));
    QCoreApplication::setApplicationName(QStringLiteral("kivoDesktop"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
