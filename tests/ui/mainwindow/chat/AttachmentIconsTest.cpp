// The icons of attachments' file types: the attachment manager's cache by
// suffix over the desktop's provider, and the chat page drawing them.
#include "TempHome.h"

#include "core/connect/AttachmentManager.h"
#include "ui/mainwindow/chat/ChatPageHtml.h"
#include "util/platform/PrivateTempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>

namespace kivo::test {
namespace {

using core::connect::AttachmentManager;

// Tests how AttachmentManager picks an icon for a file name: its cache holds one icon per suffix,
// and on a miss it asks a replaceable provider. The tests install a CountingProvider, whose record
// of calls tells a cached answer from a fresh one, and whose colours tell one suffix from another.
// Without a manager, the static iconForPath() uses the system provider directly, and a manager
// made later takes that provider over. A last test follows the icon into the HTML of the chat
// page.
QIcon filledIcon(const QColor& color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// The icons are filled with one colour, so the pixel in the middle of the 16 x 16 picture
// identifies the whole icon.
QColor centreOf(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8);
}

// A provider that counts what it is asked and answers with one colour per
// suffix; no icon for names the test says have none.
class CountingProvider
{
public:
    // The returned function captures this, so the object has to stay alive for as long as the
    // provider may be called.
    AttachmentManager::IconProvider provider()
    {
        return [this](const QFileInfo& file) {
            asked << file.absoluteFilePath();
            // Noted during the call, because a probe file is removed again before the test can
            // look for it.
            existedWhenAsked << file.exists();
            if (file.suffix() == QLatin1String("none") || file.fileName() == QLatin1String("plain"))
                return QIcon();
            // The hue is the hash of the lower-case suffix modulo 360, so "PDF" and "pdf" give the
            // same colour within a run.
            return filledIcon(QColor::fromHsv(int(qHash(file.suffix().toLower()) % 360), 255, 255));
        };
    }
    QStringList asked;
    QList<bool> existedWhenAsked;
};

class AttachmentIconsTest : public TempHomeTest
{
protected:
    // The system provider is static and would carry over into the next test if it were left
    // installed.
    void TearDown() override { AttachmentManager::setSystemIconProvider(nullptr); }

    // Makes a real one-byte file in the temporary home, for the cases where the manager must ask
    // about the file itself and not about a probe.
    QString existing(const QString& name)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }
};

TEST_F(AttachmentIconsTest, OneProviderCallPerSuffixWhateverItsCase)
{
    AttachmentManager manager(nullptr);
    CountingProvider counting;
    manager.setIconProvider(counting.provider());
    const QIcon first = manager.cachedIconForPath(QStringLiteral("/nowhere/Report.PDF"));
    const QIcon second = manager.cachedIconForPath(QStringLiteral("/elsewhere/scan.pdf"));
    // The two names differ in folder and in the case of the suffix, yet share one cache entry.
    EXPECT_EQ(counting.asked.size(), 1);
    EXPECT_EQ(centreOf(first), centreOf(second));
    // Through the static form too, while the manager is the session's.
    AttachmentManager::iconForPath(QStringLiteral("third.pdf"));
    EXPECT_EQ(counting.asked.size(), 1);

    // The first existing file of a suffix decides the icon of every later one.
    const QString program = existing(QStringLiteral("tool.exe"));
    manager.cachedIconForPath(program);
    manager.cachedIconForPath(QStringLiteral("/other/tool2.exe"));
    // The first path asked for was the probe for the missing PDF, whose name is not known here, so
    // it is compared with itself. What counts is that the second call got the real path of
    // tool.exe and that no third call followed.
    EXPECT_EQ(counting.asked, QStringList() << counting.asked.first() << program);
}

TEST_F(AttachmentIconsTest, TheThirtyFirstSuffixEvictsTheOneUsedLeastRecently)
{
    AttachmentManager manager(nullptr);
    CountingProvider counting;
    manager.setIconProvider(counting.provider());
    // Runs from 0 to 30 inclusive, which makes 31 suffixes. The last one pushes out s0, the one
    // unused for longest.
    for (int i = 0; i <= 30; ++i)
        manager.cachedIconForPath(QStringLiteral("f.s%1").arg(i));
    EXPECT_EQ(counting.asked.size(), 31);
    manager.cachedIconForPath(QStringLiteral("f.s30"));
    // s1 is the oldest suffix still kept, so finding it cached shows that the limit is thirty and
    // not less.
    manager.cachedIconForPath(QStringLiteral("f.s1"));
    EXPECT_EQ(counting.asked.size(), 31) << "the last thirty are kept";
    manager.cachedIconForPath(QStringLiteral("f.s0"));
    EXPECT_EQ(counting.asked.size(), 32) << "the oldest was asked for again";
}

TEST_F(AttachmentIconsTest, AMissingFileIsAskedForThroughAPrivateProbeFileThatGoesAfterwards)
{
    AttachmentManager manager(nullptr);
    CountingProvider counting;
    manager.setIconProvider(counting.provider());
    // The working directory and its files are noted first, to show that the probe neither changes
    // the directory nor leaves a file in it.
    const QString before = QDir::currentPath();
    const QStringList currentFiles = QDir().entryList(QDir::Files);
    manager.cachedIconForPath(QStringLiteral("/no/such/folder/Letter.Docx"));
    ASSERT_EQ(counting.asked.size(), 1);
    const QString probe = counting.asked.first();
    EXPECT_TRUE(counting.existedWhenAsked.first());
    // The probe has to lie in the private temporary directory of the process, not beside the
    // missing file.
    EXPECT_EQ(QFileInfo(probe).absolutePath(), QDir(platform::processTempDirPath()).absolutePath());
    EXPECT_TRUE(probe.endsWith(QStringLiteral(".Docx"))) << "the suffix as written";
    EXPECT_FALSE(QFile::exists(probe));
    EXPECT_EQ(QDir::currentPath(), before);
    EXPECT_EQ(QDir().entryList(QDir::Files), currentFiles) << "nothing made where the program runs";
}

TEST_F(AttachmentIconsTest, TheFallbackIsNeverCachedAndAnExistingFileWithoutSuffixIs)
{
    // Icons are compared as images of equal size, because QIcon has no comparison operator.
    const QImage fallback = QIcon(AttachmentManager::fallbackIconPath()).pixmap(16, 16).toImage();
    ASSERT_FALSE(fallback.isNull()) << "the resource icon is compiled in";
    AttachmentManager manager(nullptr);
    CountingProvider counting;
    manager.setIconProvider(counting.provider());

    // A missing file without a suffix gives nothing to ask about, hence no calls. The other two
    // are asked about and yield an empty icon, which the manager replaces with the fallback.
    const struct
    {
        const char* name;
        QString path;
        int callsEach; // provider calls each time it is asked
        bool isFallback;
    } cases[] = {
        {"missing file without suffix", QStringLiteral("/nowhere/README"), 0, true},
        {"a suffix without an icon", QStringLiteral("/nowhere/a.none"), 1, true},
        {"an existing file without an icon", existing(QStringLiteral("plain")), 1, true},
    };
    for (const auto& c : cases) {
        // The second round is the one that matters: a cached fallback would bring the number of
        // calls down to 0 there.
        for (int round = 0; round < 2; ++round) {
            const int calls = counting.asked.size();
            const QIcon icon = manager.cachedIconForPath(c.path);
            EXPECT_EQ(counting.asked.size() - calls, c.callsEach) << c.name << " round " << round;
            EXPECT_EQ(icon.pixmap(16, 16).toImage() == fallback, c.isFallback) << c.name;
        }
    }

    // An existing file without a suffix answers for every later one.
    const QString script = existing(QStringLiteral("Makefile"));
    const QIcon own = manager.cachedIconForPath(script);
    const int calls = counting.asked.size();
    // Both names lack a suffix, so the missing LICENSE gets the icon that the existing Makefile
    // put in the cache.
    EXPECT_EQ(centreOf(manager.cachedIconForPath(QStringLiteral("/nowhere/LICENSE"))), centreOf(own));
    EXPECT_EQ(counting.asked.size(), calls);
}

TEST_F(AttachmentIconsTest, BeforeLoginTheSystemProviderAnswersUncachedOrTheFallback)
{
    // The static form behaves differently once a manager exists, so the test first makes sure that
    // none does.
    ASSERT_EQ(AttachmentManager::instance(), nullptr);
    const QImage fallback = QIcon(AttachmentManager::fallbackIconPath()).pixmap(16, 16).toImage();
    EXPECT_TRUE(AttachmentManager::iconForPath(QStringLiteral("x.pdf")).pixmap(16, 16).toImage() == fallback)
        << "no provider installed";

    CountingProvider counting;
    AttachmentManager::setSystemIconProvider(counting.provider());
    AttachmentManager::iconForPath(QStringLiteral("x.pdf"));
    // The same suffix again: a cache would have kept the count at 1.
    const QIcon again = AttachmentManager::iconForPath(QStringLiteral("y.pdf"));
    EXPECT_EQ(counting.asked.size(), 2) << "nothing cached without a manager";
    EXPECT_FALSE(again.pixmap(16, 16).toImage() == fallback);

    // A manager made after it takes the system's provider.
    AttachmentManager manager(nullptr);
    manager.cachedIconForPath(QStringLiteral("z.pdf"));
    // Two calls came from the static form and this is the third, so the new manager did ask the
    // system provider.
    EXPECT_EQ(counting.asked.size(), 3);
}

// The chat page shows a file that is no picture with the icon of its type.
TEST_F(AttachmentIconsTest, TheChatPageDrawsTheManagersIconForAFileWithoutThumbnail)
{
    AttachmentManager manager(nullptr);
    manager.setIconProvider([](const QFileInfo&) { return filledIcon(Qt::blue); });
    auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
    attachment->id = 3;
    attachment->fileName = QStringLiteral("scan.pdf");
    const QString html = ChatPageHtml::attachmentToHtml(attachment, QStringLiteral("u-1"));
    // Captures the base64 text of the embedded PNG up to the closing quote, so that the picture
    // itself can be decoded and inspected.
    const QRegularExpressionMatch data =
        QRegularExpression(QStringLiteral("src='data:image/png;base64,([^']+)'")).match(html);
    ASSERT_TRUE(data.hasMatch()) << html.toStdString();
    const QImage picture = QImage::fromData(QByteArray::fromBase64(data.captured(1).toLatin1()), "PNG");
    ASSERT_FALSE(picture.isNull());
    // The middle is worked out from the picture's own size, so the test does not depend on how
    // large the page draws it.
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::blue));
}

} // namespace
} // namespace kivo::test
