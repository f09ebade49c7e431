// Every replacement of a file that must survive a power cut (keys, the
// database key, the settings file with the device's identity and the
// lock-out counters) takes the same steps: the new file's bytes reach the
// disk before the rename, the folder's new entry after it. Without the
// first a file system may keep the new name over an empty file; without the
// second the old file may come back.
//
// The steps are read from the calls themselves: this executable puts its own
// fsync, fdatasync and rename in front of the C library's, which note what
// they were called on and pass the call on.

#include "TempHome.h"

#include "duvoz/duvoz/util/KxAtomicFileWriter.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <vector>

namespace {

struct Step
{
    enum Kind { Sync, Rename } kind;
    // The file synced, or the one renamed.
    dev_t device;
    ino_t inode;
    // Where a rename put it.
    QString to;
};

std::mutex stepsMutex;
bool recording = false;
std::vector<Step> steps;

void note(Step step)
{
    const std::lock_guard<std::mutex> lock(stepsMutex);
    if (recording)
        steps.push_back(std::move(step));
}

void noteSync(int descriptor)
{
    struct stat status;
    if (::fstat(descriptor, &status) == 0)
        note({Step::Sync, status.st_dev, status.st_ino, QString()});
}

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int descriptor)
{
    static const auto real = next<int (*)(int)>("fsync");
    noteSync(descriptor);
    return real(descriptor);
}

extern "C" int fdatasync(int descriptor)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    noteSync(descriptor);
    return real(descriptor);
}

extern "C" int rename(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    struct stat status;
    if (::lstat(from, &status) == 0)
        note({Step::Rename, status.st_dev, status.st_ino, QFile::decodeName(to)});
    return real(from, to);
}

namespace {

class FileReplacement : public kivo::test::TempHomeTest
{
protected:
    static std::vector<Step> stepsOf(const std::function<bool()>& replace)
    {
        {
            const std::lock_guard<std::mutex> lock(stepsMutex);
            steps.clear();
            recording = true;
        }
        EXPECT_TRUE(replace());
        const std::lock_guard<std::mutex> lock(stepsMutex);
        recording = false;
        return steps;
    }
};

TEST_F(FileReplacement, EveryWriterSyncsTheNewFileBeforeTheRenameAndTheFolderAfterIt)
{
    const QString keyFile = home.filePath(QStringLiteral("keys/private.pem"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keyFile).absolutePath()));
    ASSERT_TRUE(kx::AtomicFileWriter::writeFile(keyFile, "old key"));
    ASSERT_TRUE(kx::SettingsFile::setValue(QStringLiteral("KivoApplication/flac"), 1));
    const struct
    {
        const char* name;
        QString target;
        std::function<bool()> replace;
    } writers[] = {
        {"AtomicFileWriter::writeFile", keyFile,
         [&] { return kx::AtomicFileWriter::writeFile(keyFile, "new key"); }},
        {"SettingsFile::setValue", kx::SettingsFile::path(),
         [] { return kx::SettingsFile::setValue(QStringLiteral("KivoApplication/flac"), 2); }},
        {"SettingsFile::write", kx::SettingsFile::path(),
         [] {
             return kx::SettingsFile::write([](QSettings& file) {
                 file.setValue(QStringLiteral("MachineId/fallback"), QStringLiteral("device-7f3a"));
                 file.remove(QStringLiteral("KivoApplication/flac"));
             });
         }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        struct stat folder;
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(writer.target).absolutePath()).constData(), &folder), 0);
        const std::vector<Step> seen = stepsOf(writer.replace);

        // The last rename onto the target is the one that replaced it.
        std::size_t renamed = seen.size();
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].kind == Step::Rename && seen[i].to == writer.target)
                renamed = i;
        }
        ASSERT_LT(renamed, seen.size()) << "the file was not renamed into place";
        const Step& rename = seen[renamed];
        const auto synced = [&](std::size_t from, std::size_t to, dev_t device, ino_t inode) {
            for (std::size_t i = from; i < to; ++i) {
                if (seen[i].kind == Step::Sync && seen[i].device == device && seen[i].inode == inode)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(synced(0, renamed, rename.device, rename.inode))
            << "the new file's bytes were not synced first";
        EXPECT_TRUE(synced(renamed + 1, seen.size(), folder.st_dev, folder.st_ino))
            << "the folder's new entry was not synced after the rename";
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("MachineId/fallback")).toString(),
              QStringLiteral("device-7f3a"));
}

} // namespace
