// Whether a debugger is attached, as the process status text tells it; a
// real tracer is in ProcessUtilTest.

#include "util/platform/Processes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The number after "TracerPid:" decides, whether a tab or spaces precede it. A missing line or a
// value that is no number counts as no debugger.
TEST(DebuggerStatusTest, OnlyATracerOtherThanZeroCounts)
{
    QTemporaryDir folder;
    const struct
    {
        const char* status;
        bool attached;
    } cases[] = {
        {"Name:\tkivoDesktop\nState:\tS (sleeping)\nTracerPid:\t4321\nUid:\t1000\n", true},
        {"Name:\tkivoDesktop\nTracerPid:\t0\n", false},
        {"Name:\tkivoDesktop\nTracerPid:   17", true},
        {"Name:\tkivoDesktop\nUid:\t1000\n", false},
        {"TracerPid:\tnot a number\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const QString path = folder.filePath(QStringLiteral("status"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.status);
        // Closing writes out the buffered text, which the check then reads by path; the next row
        // overwrites the same file.
        file.close();
        EXPECT_EQ(platform::isDebuggerAttached(path), c.attached) << c.status;
    }
    // A status file that can't be opened also means no debugger.
    EXPECT_FALSE(platform::isDebuggerAttached(folder.filePath(QStringLiteral("missing"))));
}

} // namespace
