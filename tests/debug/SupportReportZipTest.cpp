// A support report zip is untrusted: every entry stays inside the private
// folder it is unpacked into, or nothing is unpacked at all.

#include "debug/LogArchive.h"
#include "debug/SupportReportZip.h"

#include "TempHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kivo::test;

namespace {

struct Entry
{
    QString name;
    QByteArray data;
    // Unix mode of the entry (type and permissions); 0: a plain file.
    quint32 mode = 0;
    QString password = QString();
};

// The ASSERT macros return from the enclosing function and so need it to be void. A failure in
// here ends this helper, not the test that called it.
void writeZip(const QString& path, const QList<Entry>& entries)
{
    QuaZip zip(path);
    ASSERT_TRUE(zip.open(QuaZip::mdCreate));
    for (const Entry& entry : entries) {
        QuaZipNewInfo info(entry.name);
        // Zips made on Unix keep the file mode in the upper 16 bits of the external attributes.
        // 0120777 shifted there marks the entry as a symbolic link, and its data is then the path
        // it points to.
        if (entry.mode != 0)
            info.externalAttr = entry.mode << 16;
        QuaZipFile file(&zip);
        // Kept in a variable because open() receives a pointer into these bytes; the pointer of a
        // temporary would dangle. An entry without a password gets a null pointer, not an empty
        // string.
        const QByteArray password = entry.password.toLatin1();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly, info, entry.password.isEmpty() ? nullptr : password.constData()));
        file.write(entry.data);
        file.close();
    }
    // Closing writes the central directory, so an error can still arise here and is checked
    // afterwards.
    zip.close();
    ASSERT_EQ(zip.getZipError(), 0);
}

// Every path under the folder, relative to it.
QStringList tree(const QString& folder)
{
    QStringList found;
    // Hidden finds dot files, System finds fifos and dangling links; without them a leftover of a
    // hostile entry could go unnoticed. Links are listed but not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

class SupportReportZipTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        // The unpacking goes two levels down, so "../evil" and "../../evil"
        // would land in folders the test watches.
        ASSERT_TRUE(QDir().mkpath(outside()));
        // The target becomes outside/report in the home folder, and every later path in these
        // tests is judged from there.
        target = SupportReportZip::createFolder(outside(), QStringLiteral("report"));
        ASSERT_FALSE(target.isEmpty());
    }

    QString outside() const { return home.filePath(QStringLiteral("outside")); }
    QString zipPath() const { return home.filePath(QStringLiteral("report.zip")); }

    QString target;
};

TEST_F(SupportReportZipTest, EntryNamesThatLeaveTheFolderAreRefused)
{
    struct Case
    {
        const char* name;
        bool contained;
    };
    // A ".." is refused even where the path would stay inside, as in "a/b/../c", while a single
    // "." between names is harmless. Backslashes and drive letters count as path syntax on every
    // platform. Names that mean the folder itself, such as "." or "", are refused as well.
    const Case cases[] = {
        {"settings.txt", true},   {"logs/support.log", true}, {"a/./b", true},          {"a/b/../c", false},
        {"../evil", false},       {"a/../../evil", false},    {"..\\evil", false},      {"/tmp/evil", false},
        {"\\tmp\\evil", false},   {"C:/evil", false},         {"c:evil", false},        {"", false},
        {"..", false},            {".", false},               {"./", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SupportReportZip::isContainedEntryName(QString::fromLatin1(c.name)), c.contained) << c.name;
}

TEST_F(SupportReportZipTest, AZipWithAHostileEntryWritesNothingAnywhere)
{
    const QString absolute = home.filePath(QStringLiteral("absolute-evil"));
    // A good entry comes first in each zip, so unpacking that checked and wrote one entry at a
    // time would leave settings.txt behind. "../evil" would land in outside, and
    // "logs/../../../evil" climbs from logs through report and outside to home; both places are
    // checked below.
    const QList<QList<Entry>> zips = {
        {{"settings.txt", "[General]\n"}, {"../evil", "x"}},
        {{"settings.txt", "[General]\n"}, {"logs/../../../evil", "x"}},
        {{"settings.txt", "[General]\n"}, {absolute, "x"}},
        // A link to the folder outside, and a file written through it.
        {{"settings.txt", "[General]\n"}, {"link", outside().toUtf8(), 0120777}, {"link/evil", "x"}},
        // A link alone is refused too: the viewer would read through it.
        {{"settings.txt", "[General]\n"}, {"kivo.db", "/etc/passwd", 0120777}},
        {{"settings.txt", "[General]\n"}, {"fifo", "", 0010644}},
    };
    for (const QList<Entry>& entries : zips) {
        // The zip is overwritten in each round but the target is reused, which works because a
        // refusal leaves it empty.
        writeZip(zipPath(), entries);
        QString error;
        EXPECT_FALSE(SupportReportZip::extract(zipPath(), target, &error)) << entries.last().name.toStdString();
        EXPECT_FALSE(error.isEmpty());
        // The listing is recursive, so this one name also says that the target folder still exists
        // and holds nothing.
        EXPECT_EQ(tree(outside()), QStringList{QStringLiteral("report")}) << entries.last().name.toStdString();
        EXPECT_TRUE(tree(target).isEmpty()) << tree(target).join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(absolute));
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("evil"))));
    }
}

TEST_F(SupportReportZipTest, OurOwnArchiveUnpacksPrivatelyWithItsEntryPassword)
{
    const QString log = home.filePath(QStringLiteral("support.log"));
    writeFileBytes(log.toStdString(), "a log line\n");
    LogArchive archive;
    // One entry is encrypted and one is plain. extract() is given no password, so it has to know
    // the archive's entry password itself and cope with both kinds in one zip.
    archive.addFile(log, LogArchive::method1());
    archive.addFile(QStringLiteral("settings.txt"), "[KivoApplication]\nlastNetworkLoginKivoId=12\n", QString());
    ASSERT_TRUE(archive.compress());

    QString error;
    ASSERT_TRUE(SupportReportZip::extract(archive.filePath(), target, &error)) << error.toStdString();
    EXPECT_EQ(tree(target), (QStringList{"settings.txt", "support.log"}));
    QFile unpacked(target + QStringLiteral("/support.log"));
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
    EXPECT_EQ(unpacked.readAll(), "a log line\n");
    EXPECT_EQ(unpacked.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    struct stat folder = {};
    // The exact mode is compared: the folder must be closed to group and others, and not merely
    // the files in it.
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // Another password than ours: nothing comes out.
    writeZip(zipPath(), {{"settings.txt", "[General]\n", 0, "not ours"}});
    // "report" is taken by the target, so this call yields another, still empty folder, and what
    // was unpacked above cannot blur the check.
    const QString second = SupportReportZip::createFolder(outside(), QStringLiteral("report"));
    EXPECT_FALSE(SupportReportZip::extract(zipPath(), second, &error));
    EXPECT_TRUE(tree(second).isEmpty());
}

TEST_F(SupportReportZipTest, AZipWithoutFilesOrNoZipAtAllFails)
{
    // A name ending in a slash is a folder entry. With no file in the zip the call fails, and the
    // folder is not created either.
    writeZip(zipPath(), {{"only-a-folder/", ""}});
    QString error;
    EXPECT_FALSE(SupportReportZip::extract(zipPath(), target, &error));
    EXPECT_TRUE(tree(target).isEmpty());
    writeFileBytes(zipPath().toStdString(), "not a zip");
    EXPECT_FALSE(SupportReportZip::extract(zipPath(), target, &error));
    QStringList names;
    EXPECT_FALSE(SupportReportZip::entryNames(zipPath(), &names));
}

TEST_F(SupportReportZipTest, NewFoldersTakeTheNextFreeNameAndNeverALinksName)
{
    // "report" exists (SetUp); a dangling link holds "report-0".
    ASSERT_EQ(::symlink(QFile::encodeName(home.filePath(QStringLiteral("nowhere"))).constData(),
                        QFile::encodeName(outside() + QStringLiteral("/report-0")).constData()),
              0);
    // QFileInfo::exists() follows links and would call the dangling "report-0" free. The name must
    // count as taken, so the first call gives "report-1"; that folder then exists, and the second
    // call gives "report-2".
    EXPECT_EQ(SupportReportZip::createFolder(outside(), QStringLiteral("report")),
              outside() + QStringLiteral("/report-1"));
    EXPECT_EQ(SupportReportZip::createFolder(outside(), QStringLiteral("report")),
              outside() + QStringLiteral("/report-2"));
    // Had a folder been created through the link, it would have appeared here, at the place the
    // link points to.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("nowhere"))));
    // The name has to be a single path component. "..", or one with a slash, could lead out of the
    // parent folder and gives an empty result.
    EXPECT_TRUE(SupportReportZip::createFolder(outside(), QStringLiteral("..")).isEmpty());
    EXPECT_TRUE(SupportReportZip::createFolder(outside(), QStringLiteral("a/b")).isEmpty());
}

TEST_F(SupportReportZipTest, RemovingATreeRemovesLinksNotWhatTheyPointTo)
{
    const QString kept = home.filePath(QStringLiteral("kept.txt"));
    writeFileBytes(kept.toStdString(), "stays");
    // A nested folder with a dot name: removal has to see hidden entries, since a folder that
    // still contains one cannot be deleted.
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/decrypted/.hidden")));
    writeFileBytes((target + QStringLiteral("/decrypted/kivo.db")).toStdString(), "copy");
    ASSERT_EQ(::symlink(QFile::encodeName(kept).constData(),
                        QFile::encodeName(target + QStringLiteral("/link")).constData()),
              0);
    EXPECT_TRUE(SupportReportZip::removeTree(target));
    EXPECT_FALSE(QFileInfo::exists(target));
    // The link went with the tree, but the file it pointed to lies outside and must survive.
    EXPECT_TRUE(QFileInfo::exists(kept));
    // Nothing there: nothing to do.
    EXPECT_TRUE(SupportReportZip::removeTree(target));
}

} // namespace
