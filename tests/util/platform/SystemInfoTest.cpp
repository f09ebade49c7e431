/*
 * Checks the parsers of Linux system descriptions on fixed text, then the live readings of the
 * machine the tests run on. The parsers for os-release, cpuinfo and meminfo take the text as an
 * argument, so odd architectures, old kernels and malformed values can be tried anywhere. Missing
 * or unreadable values are expected to come back as empty strings or zero. The live test can only
 * compare readings with each other, since their values differ between machines. The tests share no
 * state and can run in any order.
 */
#include "util/platform/SystemInfo.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(SystemInfoTest, OsReleaseFieldsFollowShellQuoting)
{
    // The UTF-8 literal is split after \xa9 because the following "d" would otherwise be read as
    // another hex digit. The line with the zero byte is given its length, 10, since a plain C
    // string would end at that byte.
    const QByteArray text = "# written by the distribution\n"
                            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                            "NAME='Single Quoted'\n"
                            "VERSION_ID=12\n"
                            "\n"
                            "  HOME_URL=\"https://www.debian.org/\"  \n"
                            "ESCAPED=\"a \\\"quoted\\\" \\$word and \\\\ back\"\n"
                            "UTF8=\"Gentoo \xc3\xa9"
                            "dition\"\n"
                            "not an assignment\n"
                            "BAD KEY=x\n"
                            "=no key\n"
                            "1DIGIT_FIRST=x\n"
                            "DASHED-KEY=x\n" +
                            QByteArray("NUL\0KEY=x\n", 10) + "EMPTY=\n";
    const QMap<QString, QString> fields = platform::parseOsRelease(text);
    EXPECT_EQ(fields.value(QStringLiteral("PRETTY_NAME")), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(fields.value(QStringLiteral("NAME")), QStringLiteral("Single Quoted"));
    EXPECT_EQ(fields.value(QStringLiteral("VERSION_ID")), QStringLiteral("12"));
    EXPECT_EQ(fields.value(QStringLiteral("HOME_URL")), QStringLiteral("https://www.debian.org/"));
    EXPECT_EQ(fields.value(QStringLiteral("ESCAPED")), QStringLiteral("a \"quoted\" $word and \\ back"));
    EXPECT_EQ(fields.value(QStringLiteral("UTF8")), QString::fromUtf8("Gentoo \xc3\xa9"
                                                                      "dition"));
    // A key with nothing after the equals sign is kept, unlike a key that was never there; value()
    // alone cannot tell the two apart.
    EXPECT_TRUE(fields.contains(QStringLiteral("EMPTY")));
    // QMap returns its keys sorted, so this compares the complete set: a malformed line that
    // slipped through as a field would show up here.
    EXPECT_EQ(fields.keys(),
              (QStringList{"EMPTY", "ESCAPED", "HOME_URL", "NAME", "PRETTY_NAME", "UTF8", "VERSION_ID"}));
    // A missing value reads as empty.
    EXPECT_TRUE(fields.value(QStringLiteral("BUILD_ID")).isEmpty());
}

// Different architectures put the name under different keys. The older ARM row has both Processor
// and Hardware, and Processor must win; its lower-case "processor" line is only the core's number
// and must not be taken for a name. Where no key holds a name, the result is empty.
TEST(SystemInfoTest, ProcessorNameOfEachArchitecture)
{
    const struct
    {
        const char* what;
        QByteArray cpuinfo;
        const char* name;
    } cases[] = {
        {"x86",
         "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Intel(R) Core(TM) "
         "i7-8700 CPU @ 3.20GHz\n"
         "cpu MHz\t\t: 800.000\n\nprocessor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n",
         "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
        {"older arm", "Processor\t: ARMv7 Processor rev 4 (v7l)\nprocessor\t: 0\nHardware\t: BCM2835\n",
         "ARMv7 Processor rev 4 (v7l)"},
        {"arm board", "processor\t: 0\nBogoMIPS\t: 108.00\nHardware\t: BCM2835\n", "BCM2835"},
        {"power", "processor\t: 0\ncpu\t\t: POWER9 (architected), altivec supported\n",
         "POWER9 (architected), altivec supported"},
        {"arm64 without a name", "processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\n", ""},
        {"empty", "", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(platform::cpuNameFromCpuInfo(each.cpuinfo), QLatin1String(each.name));
    }
}

TEST(SystemInfoTest, MemoryFromMemInfo)
{
    const platform::MemoryFacts current = platform::memoryFactsFromMemInfo(
        "MemTotal:       16318480 kB\nMemFree:          712344 kB\nMemAvailable:    9654320 kB\n"
        "Buffers:          312000 kB\nCached:          8000000 kB\nSwapTotal:       2097148 kB\nSwapFree:    "
        "    2097000 kB\n");
    // The kernel's kB are units of 1024 bytes, and the facts are in bytes. MemAvailable is used as
    // given, not the sum of free, buffers and cached.
    EXPECT_EQ(current.physicalTotal, 16318480LL * 1024);
    EXPECT_EQ(current.physicalAvailable, 9654320LL * 1024);
    EXPECT_EQ(current.swapTotal, 2097148LL * 1024);
    EXPECT_EQ(current.swapFree, 2097000LL * 1024);

    // Kernels before 3.14 give no estimate of available memory.
    const platform::MemoryFacts old =
        platform::memoryFactsFromMemInfo("MemTotal:        1000 kB\nMemFree:          100 kB\nBuffers:       "
                                         "    20 kB\nCached:           300 kB\n");
    // Without MemAvailable the estimate is MemFree + Buffers + Cached: 100 + 20 + 300 = 420 kB.
    EXPECT_EQ(old.physicalAvailable, 420LL * 1024);
    EXPECT_EQ(old.swapTotal, 0);
}

TEST(SystemInfoTest, MemInfoFieldThatIsNoSizeReadsAsMissing)
{
    // The division rounds down to 9007199254740991 kB, which is 1023 bytes short of the qint64
    // limit once multiplied by 1024. One kilobyte more would overflow, so the rows on either side
    // pin the exact limit.
    constexpr qint64 largestKilobytes = std::numeric_limits<qint64>::max() / 1024;
    const struct
    {
        const char* what;
        QByteArray line;
        qint64 bytes;
    } cases[] = {
        {"normal", "MemTotal:       16318480 kB", 16318480LL * 1024},
        {"largest that fits", "MemTotal: " + QByteArray::number(largestKilobytes) + " kB",
         largestKilobytes * 1024},
        {"one kilobyte more", "MemTotal: " + QByteArray::number(largestKilobytes + 1) + " kB", 0},
        {"huge", "MemTotal: 9223372036854775807 kB", 0},
        {"beyond 64 bits", "MemTotal: 99999999999999999999999 kB", 0},
        {"negative", "MemTotal: -5 kB", 0},
        {"most negative", "MemTotal: -9223372036854775808 kB", 0},
        {"non-numeric", "MemTotal: lots kB", 0},
        {"hexadecimal", "MemTotal: 0x10 kB", 0},
        {"no value", "MemTotal:", 0},
        {"zero", "MemTotal: 0 kB", 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Rejected values and a true zero both give 0, so a caller cannot tell them apart by the
        // total.
        EXPECT_EQ(platform::memoryFactsFromMemInfo(each.line + '\n').physicalTotal, each.bytes);
    }

    // An unreadable estimate falls back to free memory and the page cache,
    // whose sum stops at the largest size instead of wrapping round.
    const QByteArray largest = QByteArray::number(largestKilobytes);
    // The negative estimate counts as missing, which leads to the fallback sum. Each of the three
    // parts fits by itself, but adding the second already passes the limit.
    const platform::MemoryFacts facts =
        platform::memoryFactsFromMemInfo("MemAvailable: -1 kB\nMemFree: " + largest +
                                         " kB\nBuffers: " + largest + " kB\nCached: " + largest + " kB\n");
    EXPECT_EQ(facts.physicalAvailable, std::numeric_limits<qint64>::max());
}

TEST(SystemInfoTest, ThisSystem)
{
    const platform::MemoryFacts memory = platform::memoryFacts();
    EXPECT_GT(memory.physicalTotal, 0);
    // Total and available have to be in the same unit and come from the same source for this to
    // hold on any machine.
    EXPECT_LE(memory.physicalAvailable, memory.physicalTotal);
    EXPECT_GT(memory.addressSpaceAvailable, 0);
    // Strictly less, because the running test itself already occupies part of its address space.
    EXPECT_LT(memory.addressSpaceAvailable, memory.addressSpaceTotal);

    const QVector<platform::LoadedModule> modules = platform::loadedModules();
    // An assertion that ends the test, since first() on an empty vector is not allowed.
    ASSERT_FALSE(modules.isEmpty());
    // The program itself comes first in the list, ahead of its libraries. applicationFilePath()
    // relies on a QCoreApplication, so one has to exist when this runs.
    EXPECT_EQ(modules.first().path, QCoreApplication::applicationFilePath());
}

} // namespace
