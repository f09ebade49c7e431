/*
 * Tests kx::Filesystem and kx::FileInfo against a real temporary folder, from pure text work on
 * paths to creating, copying and removing files. Failures are checked twice where the code logs
 * them: by the return value or exception, and by the message in the shared LogCapture. Results
 * that depend on the platform, such as the temporary folder and the MIME type, come from variables
 * in kivo::test::hooks that a test sets before the call. Permissions and links are checked with
 * POSIX calls directly, so these tests need such a system.
 */
#include "FakePlatformHooks.h"
#include "LogCapture.h"
#include "duvoz/duvoz/util/KxFileInfo.h"
#include "duvoz/duvoz/util/KxFilesystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using kx::Filesystem;

namespace {

class KxFilesystem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The log capture is one shared instance, so messages from an earlier test would otherwise
        // satisfy or break the checks in this one.
        kivo::test::LogCapture::instance().clear();
    }

    // An empty name gives the folder itself with a trailing slash, which one test uses to list it.
    std::string path(const std::string& name) const { return m_dir.path().toStdString() + "/" + name; }

    // The stream is a temporary object, so the file is flushed and closed by the end of the
    // statement and can be read at once.
    static void write(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    // Looks at error level only. A message logged at another level does not count.
    static bool logged(const char* text)
    {
        return kivo::test::LogCapture::instance().contains(QsLogging::ErrorLevel, QString::fromUtf8(text));
    }

private:
    QTemporaryDir m_dir;
};

TEST_F(KxFilesystem, SplitAndJoin)
{
    using Parts = std::vector<std::string>;
    // An empty part between two slashes is kept, but a slash at the end adds none. "a//b" has
    // three parts, "a/b/" only two.
    const struct {
        const char* path;
        Parts parts;
    } splits[] = {
        {"/a/b", {"/", "a", "b"}},   // the root stands first, like a drive
        {"a//b", {"a", "", "b"}},
        {"a/b/", {"a", "b"}},
        {"/", {"/"}},
        {"", {}},
        {"a", {"a"}},
    };
    for (const auto& s : splits)
        EXPECT_EQ(Filesystem::split(s.path), s.parts) << s.path;

    EXPECT_EQ(Filesystem::join("", "x"), "x");
    EXPECT_EQ(Filesystem::join("a", ""), "a");
    EXPECT_EQ(Filesystem::join("a/", "b"), "a/b");
    EXPECT_EQ(Filesystem::join("a", "b"), "a/b");
    // The position of an empty part matters: at the end it produces a trailing slash, while at the
    // start it is dropped and does not make the path absolute.
    EXPECT_EQ(Filesystem::join({"a", "b", ""}), "a/b/");
    EXPECT_EQ(Filesystem::join({"/", "a", "b"}), "/a/b");
    EXPECT_EQ(Filesystem::join({"", "a"}), "a");
    EXPECT_EQ(Filesystem::separator(), '/');
    EXPECT_EQ(Filesystem::separatorString(), "/");
}

TEST_F(KxFilesystem, MkpathCreatesAbsolutePathsLevelByLevelPrivately)
{
    const std::string deep = path("x/y/z");
    // Guards the test's own premise: the path must be absolute, so that creation has to start from
    // the root.
    ASSERT_EQ(deep.front(), '/');
    EXPECT_TRUE(Filesystem::mkpath(deep));
    EXPECT_TRUE(Filesystem::existsDir(deep));
    struct stat status;
    // Looks at the topmost new folder, not the deepest, because intermediate levels must be closed
    // to group and others as well.
    ASSERT_EQ(::stat(path("x").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    EXPECT_TRUE(Filesystem::mkpath(deep)); // already there
    EXPECT_TRUE(Filesystem::mkpath(path("x//y2/")));
    EXPECT_TRUE(Filesystem::existsDir(path("x/y2")));
    // An empty path is refused without an error message, as the check after it shows.
    EXPECT_FALSE(Filesystem::mkpath(""));
    EXPECT_FALSE(logged("Cannot create directory"));

    // A regular file in the middle of the path cannot hold a folder, so this failure is a real one
    // and gets logged.
    write(path("file"), "f");
    EXPECT_FALSE(Filesystem::mkpath(path("file/sub")));
    EXPECT_TRUE(logged("Cannot create directory"));
}

TEST_F(KxFilesystem, MkdirAndExistenceTests)
{
    EXPECT_TRUE(Filesystem::mkdir(path("d")));
    EXPECT_TRUE(Filesystem::mkdir(path("d")));
    EXPECT_FALSE(logged("Cannot create directory"));
    write(path("f"), "x");
    // An existing folder counts as success, but a file of the same name does not, even though the
    // system's answer is "File exists" for both.
    EXPECT_FALSE(Filesystem::mkdir(path("f")));
    // The search text has a backslash before each quote, because that is how the quoted path
    // appears in the captured log.
    EXPECT_TRUE(logged(("Cannot create directory \\\"" + path("f") + "\\\", error: File exists").c_str()));

    EXPECT_TRUE(Filesystem::exists(path("d")));
    EXPECT_TRUE(Filesystem::existsDir(path("d")));
    EXPECT_FALSE(Filesystem::existsFile(path("d")));
    EXPECT_TRUE(Filesystem::existsFile(path("f")));
    EXPECT_FALSE(Filesystem::existsDir(path("f")));
    EXPECT_FALSE(Filesystem::exists(path("none")));
    EXPECT_FALSE(Filesystem::exists(""));

    EXPECT_TRUE(Filesystem::removeFile(path("f")));
    EXPECT_FALSE(Filesystem::exists(path("f")));
    // The second removal finds nothing and reports false, so the result tells whether a file was
    // really removed.
    EXPECT_FALSE(Filesystem::removeFile(path("f")));
}

// A folder of plain copies is emptied of files, hidden ones and links
// included; a link's target outside and a subfolder stay.
TEST_F(KxFilesystem, RemoveFilesInEmptiesTheFolderOfFilesOnly)
{
    ASSERT_TRUE(Filesystem::mkdir(path("plain")));
    ASSERT_TRUE(Filesystem::mkdir(path("plain/sub")));
    write(path("outside"), "kept");
    write(path("plain/sub/inner"), "kept");
    for (const char* name : {"copy-a1B2c3.pdf", "copy-a1B2c3.pdf.Qk3mP1", ".hidden"})
        write(path("plain/") + name, "gone");
    // A link whose target lies outside the folder: removing must take the link and not follow it.
    ASSERT_EQ(::symlink(path("outside").c_str(), path("plain/link").c_str()), 0);

    // The three copies and the link make four. The subfolder is neither counted nor entered.
    EXPECT_EQ(Filesystem::removeFilesIn(path("plain")), 4);
    // Hidden and system entries are listed too, as a leftover dot file or a broken link would
    // otherwise go unseen.
    EXPECT_EQ(QDir(QString::fromStdString(path("plain")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("sub")});
    EXPECT_TRUE(Filesystem::existsFile(path("outside")));
    EXPECT_TRUE(Filesystem::existsFile(path("plain/sub/inner")));
    EXPECT_EQ(Filesystem::removeFilesIn(path("none")), 0);
    EXPECT_EQ(Filesystem::removeFilesIn(std::string()), 0);
}

TEST_F(KxFilesystem, CopyCopiesAllBytes)
{
    // The pattern runs through all byte values, NUL and line ends included, so a copy that treats
    // the data as text would be caught.
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    write(path("in"), content);
    // The target exists already, so the copy has to replace its content and still end with mode
    // 0600.
    write(path("out"), "old and longer than nothing");

    Filesystem::copy(path("in"), path("out"));
    EXPECT_EQ(Filesystem::readWholeFile(path("out")), content);
    struct stat status;
    ASSERT_EQ(::stat(path("out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Onto itself the file survives.
    Filesystem::copy(path("in"), path("in"));
    EXPECT_EQ(Filesystem::readWholeFile(path("in")), content);
}

TEST_F(KxFilesystem, FailedCopyThrowsAndLeavesNoPartialOutput)
{
    ASSERT_TRUE(Filesystem::mkdir(path("folder")));
    write(path("in"), "data");
    // The third case copies onto this file and fails only while reading. The old content must
    // survive, so the target cannot have been emptied beforehand.
    write(path("kept"), "previous");
    const struct {
        std::string from;
        std::string to;
        std::string message;
    } cases[] = {
        {path("missing"), path("new"), "Cannot open input file: " + path("missing") + ", error: No such file or directory"},
        {path("in"), path("nofolder/new"), "Cannot open output file: " + path("nofolder/new") + ", error: No such file or directory"},
        // A folder opens for reading but fails at the first read.
        {path("folder"), path("kept"), "Error reading from file: " + path("folder") + ", error: Is a directory"},
    };
    for (const auto& c : cases) {
        kivo::test::LogCapture::instance().clear();
        try {
            Filesystem::copy(c.from, c.to);
            // Reached only if copy returned without throwing, which would otherwise let the case
            // pass unnoticed.
            ADD_FAILURE() << c.from;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_TRUE(logged(c.message.c_str())) << c.message;
    }
    EXPECT_FALSE(Filesystem::exists(path("new")));
    EXPECT_EQ(Filesystem::readWholeFile(path("kept")), "previous");
    // No temporary sibling is left behind either.
    QDir dir(QString::fromStdString(path("")));
    // The two files are "in" and "kept". A third would be a temporary file from one of the failed
    // copies.
    EXPECT_EQ(dir.entryList(QDir::Files).size(), 2);
}

TEST_F(KxFilesystem, RandomNamesAreLowerCaseLettersAndDoNotRepeat)
{
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = Filesystem::randomFileName(10, ".zip");
        ASSERT_EQ(name.size(), 14u);
        EXPECT_EQ(name.substr(10), ".zip");
        // The first character outside a to z must be the dot at index 10, so the ten before it are
        // all lower-case letters.
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), 10u) << name;
        names.insert(name);
    }
    // The set drops duplicates, so fewer than 1000 entries would mean that a name came up twice.
    EXPECT_EQ(names.size(), 1000u);
    EXPECT_EQ(Filesystem::randomFileName(0, "x"), "x");
    EXPECT_EQ(Filesystem::randomFileName(3, "").size(), 3u);
}

TEST_F(KxFilesystem, NamesFromOutsideAreMadePlain)
{
    // Separators and NUL become "_", as does a pair of dots, and a single leading dot is dropped.
    // "../../x" thus gives four underscores and the x, and in "...pdf" the first two dots turn
    // into "_" while the third remains.
    const struct
    {
        std::string name;
        std::string plain;
    } cases[] = {
        {"scan.pdf", "scan.pdf"},
        {"../../x", "____x"},
        {"a/b\\c", "a_b_c"},
        {std::string("a\0b", 3), "a_b"},
        {"...pdf", "_.pdf"},
        {".hidden", "hidden"},
        {"..", "_"},
        {".", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Filesystem::plainName(c.name), c.plain) << c.name;
        // The empty result is left out of the check: it means that no usable name remained, and a
        // caller has to handle that itself.
        EXPECT_TRUE(c.plain.empty() || Filesystem::isPlainName(c.plain)) << c.name;
    }
}

TEST_F(KxFilesystem, TemporaryFilePathLiesInTheHooksFolder)
{
    kivo::test::hooks::temporaryDirPath = "/private/tmp";
    const std::string temporary = Filesystem::temporaryFilePath(".zip");
    EXPECT_EQ(Filesystem::temporaryDirPath(), "/private/tmp");
    // The name adds 14 characters to the folder and its slash: ten random letters and the four of
    // ".zip".
    ASSERT_EQ(temporary.size(), std::string("/private/tmp/").size() + 14);
    EXPECT_EQ(temporary.rfind("/private/tmp/", 0), 0u);
    EXPECT_EQ(temporary.substr(temporary.size() - 4), ".zip");

    // No folder: no path, rather than a name in the root folder.
    kivo::test::hooks::temporaryDirPath.clear();
    EXPECT_EQ(Filesystem::temporaryFilePath(".db"), "");
}

TEST_F(KxFilesystem, ReadWholeFile)
{
    // The length is given because the text contains a NUL. Reading must keep it and the "\r\n"
    // unchanged.
    write(path("text"), std::string("line\r\nbin\0ary", 13));
    EXPECT_EQ(Filesystem::readWholeFile(path("text")), std::string("line\r\nbin\0ary", 13));
    write(path("empty"), "");
    EXPECT_EQ(Filesystem::readWholeFile(path("empty")), "");
    // A missing file reads the same as an empty one, so callers who need the difference must test
    // for existence.
    EXPECT_EQ(Filesystem::readWholeFile(path("missing")), "");
}

TEST_F(KxFilesystem, FileInfoNameParts)
{
    // baseName stops at the first dot and extension starts after the last, so "archive.tar.gz"
    // gives "archive" and "gz", and "tar" appears in neither. A name like ".profile" has an empty
    // base name, and a backslash is an ordinary character.
    const struct {
        const char* path;
        const char* fileName;
        const char* baseName;
        const char* dirPath;
        const char* extension;
    } cases[] = {
        {"/data/dir.d/file", "file", "file", "/data/dir.d", ""},
        {"/data/dir/archive.tar.gz", "archive.tar.gz", "archive", "/data/dir", "gz"},
        {".profile", ".profile", "", "", "profile"},
        {"/home/u/.profile", ".profile", "", "/home/u", "profile"},
        {"a\\b/c", "c", "c", "a\\b", ""},
        {"name", "name", "name", "", ""},
        {"/dir/", "", "", "/dir", ""},
        {"/a.b/c.d", "c.d", "c", "/a.b", "d"},
    };
    for (const auto& c : cases) {
        const kx::FileInfo info(c.path);
        EXPECT_EQ(info.fileName(), c.fileName) << c.path;
        EXPECT_EQ(info.baseName(), c.baseName) << c.path;
        EXPECT_EQ(info.dirPath(), c.dirPath) << c.path;
        EXPECT_EQ(info.extension(false), c.extension) << c.path;
        // Asking for the dot adds it only if there is an extension. Without one the result stays
        // empty.
        EXPECT_EQ(info.extension(true), *c.extension ? std::string(".") + c.extension : "") << c.path;
    }
}

TEST_F(KxFilesystem, FileInfoSizeAndMime)
{
    write(path("five"), "12345");
    EXPECT_EQ(kx::FileInfo(path("five")).size(), 5);
    EXPECT_EQ(kx::FileInfo(path("missing")).size(), 0);
    ASSERT_TRUE(Filesystem::mkdir(path("folder")));
    // A folder and a missing file both report 0, the same as an empty file.
    EXPECT_EQ(kx::FileInfo(path("folder")).size(), 0);

    // The type comes from the platform hook, so "x.pdf" does not have to exist.
    kivo::test::hooks::mime = "application/pdf";
    EXPECT_EQ(kx::FileInfo("x.pdf").mime(), "application/pdf");
}

} // namespace
