#include <gtest/gtest.h>

// No application object here: each test makes the one it is about.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
