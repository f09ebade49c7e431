/*
 * Checks the text shown for file sizes and the joining and splitting of paths, which work on the
 * text alone, with tables of inputs and exact results.
 */
#include "util/FileUtil.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FileUtil, HumanReadableSizeUsesTheLargestFittingUnit)
{
    // The unit is chosen before rounding: 1048575 is below 1 MB, so it shows as 1024.00 KB. Plain
    // bytes ignore the decimals, negative sizes stay in bytes, and TB is the last unit, so the
    // largest qint64 gives 2^63 / 2^40 = 8388608 TB.
    const struct {
        qint64 bytes;
        int decimals;
        const char* text;
    } cases[] = {
        {0, 2, "0 B"},
        {1023, 2, "1023 B"},
        {-5, 2, "-5 B"},
        {-5000, 0, "-5000 B"},
        {1024, 2, "1.00 KB"},
        {1536, 2, "1.50 KB"},
        {1048575, 2, "1024.00 KB"},
        {1048576, 0, "1 MB"},
        {1073741823, 0, "1024 MB"},
        {1073741824, 2, "1.00 GB"},
        {1099511627775, 2, "1024.00 GB"},
        {1099511627776, 0, "1 TB"},
        {1099511627776LL * 5000, 0, "5000 TB"},
        {std::numeric_limits<qint64>::max(), 0, "8388608 TB"},
        {20 * 1048576, 0, "20 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUtil::humanReadableSize(c.bytes, c.decimals), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(FileUtil, PathArithmetic)
{
    EXPECT_TRUE(FileUtil::isPathRelative("logs/a.txt"));
    EXPECT_FALSE(FileUtil::isPathRelative("/data/logs"));

    // The base is cut off as it is written, so its trailing slash decides whether the result
    // starts with one. A path not below the base comes back whole.
    const struct {
        const char* base;
        const char* path;
        const char* relative;
    } relatives[] = {
        {"/data", "/data/logs/a.txt", "/logs/a.txt"},
        {"/data/", "/data/logs/a.txt", "logs/a.txt"},
        {"/data", "/data", ""},
        {"/data", "/database/x", "/database/x"}, // a sibling is not below the base
        {"/data", "/other/a.txt", "/other/a.txt"},
        {"/Data", "/data/a.txt", "/data/a.txt"},  // case-sensitive
        {"", "/data/a.txt", "/data/a.txt"},
    };
    for (const auto& r : relatives)
        EXPECT_EQ(FileUtil::relativePath(r.base, r.path), QString::fromLatin1(r.relative)) << r.path;

    EXPECT_EQ(FileUtil::absolutePath("/data/", "x.txt"), "/data/x.txt");
    EXPECT_EQ(FileUtil::absolutePath("/data", "x.txt"), "/data/x.txt");
    // A slash is added unless the base ends with one; the path's own leading slash is kept, hence
    // two.
    EXPECT_EQ(FileUtil::absolutePath("/data", "/logs/a.txt"), "/data//logs/a.txt");
}

} // namespace
