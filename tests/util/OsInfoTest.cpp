/*
 * Checks the texts that describe memory and storage. Both are tested with made-up facts, where the
 * exact text is known, and on the running system, where only the layout can be checked. The
 * storage tests share a fixture that empties the captured log first, because a read-only volume is
 * reported there and not in the returned text.
 */
#include "util/OsInfo.h"
#include "LogCapture.h"
#include "qslog/QsLog.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using kivo::test::LogCapture;

namespace {

constexpr qint64 GiB = qint64(1) << 30;
// The 1 is widened before the shift, as a 32-bit int cannot be shifted by 40.
constexpr qint64 TiB = qint64(1) << 40;

TEST(OsInfoTest, MemoryTextFillsTheTemplateWithSizeTexts)
{
    platform::MemoryFacts facts;
    // 2 of 8 GiB are free, so 6 / 8 gives 75% used. The units step by 1024: half a GiB prints as
    // 512.00 MB, and 127 TiB plus 512 GiB as 127.50 TB.
    facts.physicalTotal = 8 * GiB;
    facts.physicalAvailable = 2 * GiB;
    facts.swapTotal = GiB;
    facts.swapFree = GiB / 2;
    facts.addressSpaceTotal = 128 * TiB;
    facts.addressSpaceAvailable = 127 * TiB + 512 * GiB;
    EXPECT_EQ(OsInfo::memory(facts),
              QStringLiteral("used 75%, total: 8.00 GB, free: 2.00 GB, paging total: 1.00 GB, paging free: "
                             "512.00 MB, virtual total: 128.00 TB, virtual free: 127.50 TB"));

    // Nothing known: no division by zero, no swap is "0 B".
    EXPECT_EQ(OsInfo::memory(platform::MemoryFacts()),
              QStringLiteral("used 0%, total: 0 B, free: 0 B, paging total: 0 B, paging free: 0 B, "
                             "virtual total: 0 B, virtual free: 0 B"));
}

TEST(OsInfoTest, MemoryOfThisSystem)
{
    // Free memory and swap may be a bare "0 B", so they accept the unit B; the memory total and
    // both address space sizes need a larger unit.
    const QRegularExpression layout(QStringLiteral(
        "^used (\\d{1,3})%, total: \\d+\\.\\d\\d [KMGT]B, free: [\\d.]+ (B|[KMGT]B), paging total: [\\d.]+ "
        "(B|[KMGT]B), "
        "paging free: [\\d.]+ (B|[KMGT]B), virtual total: [\\d.]+ [KMGT]B, virtual free: [\\d.]+ [KMGT]B$"));
    const QString text = OsInfo::memory();
    const auto match = layout.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // Three digits would let 999 through the pattern.
    EXPECT_LE(match.captured(1).toInt(), 100);
}

class OsInfoStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The logger and the capture are shared by the whole process, so lines left by an earlier
        // test would count here.
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
        LogCapture::instance().clear();
    }
};

TEST_F(OsInfoStorageTest, VolumeTextWithAvailableShare)
{
    // 1 of 3 GiB gives 33.33%. A full volume still has a total to divide by and shows 0.00%, while
    // totals of 0 and -1 give n/a.
    const struct
    {
        const char* what;
        qint64 total;
        qint64 available;
        const char* sizes;
    } cases[] = {
        {"half free", TiB, TiB / 2, "size: 1.00 TB, available: 512.00 GB (50.00%)"},
        {"a third free", 3 * GiB, GiB, "size: 3.00 GB, available: 1.00 GB (33.33%)"},
        {"full", 100 * GiB, 0, "size: 100.00 GB, available: 0 B (0.00%)"},
        // Pseudo file systems and unreadable mounts report no size at all.
        {"no size", 0, 0, "size: 0 B, available: 0 B (n/a)"},
        {"unknown size", -1, -1, "size: -1 B, available: -1 B (n/a)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        OsInfo::Volume volume;
        volume.rootPath = QStringLiteral("/");
        volume.name = QStringLiteral("system");
        volume.fileSystemType = QStringLiteral("ext4");
        volume.bytesTotal = each.total;
        volume.bytesAvailable = each.available;
        EXPECT_EQ(OsInfo::storage(volume), QStringLiteral("root: /, name: system, filesystem type: ext4, ") +
                                               QLatin1String(each.sizes));
    }
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("read-only")));
}

TEST_F(OsInfoStorageTest, ReadOnlyVolumeIsReportedOnASeparateWarning)
{
    OsInfo::Volume volume;
    volume.rootPath = QStringLiteral("/");
    volume.fileSystemType = QStringLiteral("squashfs");
    volume.bytesTotal = GiB;
    volume.bytesAvailable = 0;
    // The text before the flag is set, to show that the flag changes only the log.
    const QString writable = OsInfo::storage(volume);
    volume.readOnly = true;
    EXPECT_EQ(OsInfo::storage(volume), writable);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel, QStringLiteral(" (read-only)")));
}

TEST_F(OsInfoStorageTest, RootVolumeOfThisSystem)
{
    const QString text = OsInfo::storage();
    EXPECT_TRUE(text.startsWith(QStringLiteral("root: /, name: "))) << text.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\((\\d+\\.\\d\\d%|n/a)\\)$")).match(text).hasMatch())
        << text.toStdString();
}

} // namespace
