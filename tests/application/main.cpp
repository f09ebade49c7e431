#include "KeyFileWorkFactor.h"
#include "QmlEnvironment.h"
#include "ProcessTempDir.h"

#include <gtest/gtest.h>

// No application object here: each test makes the one it is about. The
// login window's sheets are QML pages. Each sign-in stores the user's key
// pair at a light work factor (KeyFileWorkFactor.h).
int main(int argc, char** argv)
{
    const kivo::test::ProcessTempDir temp;
    const kivo::test::KeyFileWorkFactor lightKeyFiles;
    kivo::test::prepareQmlEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
