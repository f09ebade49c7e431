#include "QmlEnvironment.h"

#include <gtest/gtest.h>

// No application object here: each test makes the one it is about. The
// login window's sheets are QML pages.
int main(int argc, char** argv)
{
    kivo::test::prepareQmlEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
