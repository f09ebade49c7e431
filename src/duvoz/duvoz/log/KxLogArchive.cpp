/*
 * Packs queued files, databases and in-memory texts into a temporary zip. The add methods only
 * queue; compress() opens a zip if none is open and writes the entries, and close() decides
 * whether the result is complete or gets deleted. Originals marked for removal go only through
 * deleteFilesToRemove(), which needs that successful close first. Databases go in as they are, or
 * as decrypted temporary copies when asked for and a key is set.
 */
#include "duvoz/duvoz/log/KxLogArchive.h"

#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxFileInfo.h"
#include "duvoz/duvoz/util/KxFilesystem.h"

#include <quazip/zip.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

constexpr std::streamsize copyBlockSize = 131072;
// The writer turns a positive value into raw deflate, as zip entries need.
constexpr int windowBits = MAX_WBITS;

// The zip writer's file functions over C streams (the copy of the writer
// bundled with QuaZip knows only Qt devices). The archive is created private
// to the user: it holds logs and databases.
voidpf openFile(voidpf, voidpf file, int mode)
{
    const char* path = static_cast<const char*>(file);
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        return std::fopen(path, "rb");
    // Tested before the create branch below, which would empty the file.
    if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        return std::fopen(path, "r+b");
    const int descriptor = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(descriptor, "w+b");
    // A failed fdopen leaves the descriptor with the caller, so it is closed here.
    if (!stream)
        ::close(descriptor);
    return stream;
}

uLong readFile(voidpf, voidpf stream, void* buffer, uLong size)
{
    return static_cast<uLong>(std::fread(buffer, 1, size, static_cast<std::FILE*>(stream)));
}

uLong writeFile(voidpf, voidpf stream, const void* buffer, uLong size)
{
    return static_cast<uLong>(std::fwrite(buffer, 1, size, static_cast<std::FILE*>(stream)));
}

ZPOS64_T tellFile(voidpf, voidpf stream)
{
    const off_t position = ::ftello(static_cast<std::FILE*>(stream));
    // The zip writer reads all bits set as a failed tell.
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

int seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        whence = SEEK_END;
    return ::fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int closeFile(voidpf, voidpf stream)
{
    return std::fclose(static_cast<std::FILE*>(stream));
}

// Fills the slot for a close that leaves the stream open, so it has nothing to do.
int keepFileOpen(voidpf, voidpf)
{
    return 0;
}

int fileError(voidpf, voidpf stream)
{
    return std::ferror(static_cast<std::FILE*>(stream));
}

zlib_filefunc64_def* fileFunctions()
{
    // Positional: the order is that of zlib_filefunc64_def. The null is the opaque pointer, which
    // arrives as the unused first argument of each function.
    static zlib_filefunc64_def functions{openFile,  readFile,  writeFile, tellFile,    seekFile,
                                         closeFile, fileError, nullptr,   keepFileOpen};
    return &functions;
}

zip_fileinfo entryInfo()
{
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The zip writer takes the full year, so a tm_year of 124 is passed as 2024; months stay 0 to
    // 11 as in std::tm.
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    return info;
}

bool openEntry(zipFile zip, const std::string& name, const std::string& password, bool large)
{
    const zip_fileinfo info = entryInfo();
    // An empty password becomes null, which leaves the entry unencrypted. The last argument
    // reserves zip64 sizes and must be chosen before the data is written.
    return zipOpenNewFileInZip3_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 0, windowBits, 8, Z_DEFAULT_STRATEGY,
                                   password.empty() ? nullptr : password.c_str(), 0, large ? 1 : 0) == ZIP_OK;
}

bool addStream(zipFile zip, const std::string& name, std::istream& source, const std::string& password,
               bool large)
{
    if (!source || !openEntry(zip, name, password, large))
        return false;
    std::vector<char> block(copyBlockSize);
    bool written = true;
    // The last, short read sets the stream's fail state but its bytes are still written: 300000
    // bytes go out as 131072, 131072 and 37856. An empty file gives an entry without data.
    while (written && source) {
        source.read(block.data(), copyBlockSize);
        const std::streamsize count = source.gcount();
        written =
            count == 0 || zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(count)) == ZIP_OK;
    }
    // Only reaching the end counts as success; a read error also ends the loop, but without eof.
    written = written && source.eof();
    // The close comes first in the condition so that the entry is closed even after a failed
    // write.
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

bool addData(zipFile zip, const std::string& name, const std::string& data, const std::string& password)
{
    return openEntry(zip, name, password, false) &&
           zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
           zipCloseFileInZip(zip) == ZIP_OK;
}

bool isLarge(const std::string& path)
{
    struct stat status;
    // From 4294967295 bytes on, the size no longer fits the ordinary 32-bit zip field. A failed
    // stat counts as not large.
    return ::stat(path.c_str(), &status) == 0 &&
           static_cast<unsigned long long>(status.st_size) >= 0xffffffffULL;
}

} // namespace

struct LogArchive::Private
{
    struct FileDesc
    {
        std::string path;
        std::string password;
    };
    struct TempFileDesc
    {
        std::string path;
        std::string password;
        std::string name;
    };
    struct VirtualFileDesc
    {
        std::string name;
        std::string password;
        std::string data;
    };

    zipFile zip = nullptr;
    std::string zipPath;
    std::string databaseKey;
    std::vector<FileDesc> databases;
    std::vector<FileDesc> files;
    // Keyed by entry name: a later text with the same name replaces the earlier one.
    std::map<std::string, VirtualFileDesc> virtualFiles;
    std::vector<std::string> filesToRemove;
    std::vector<TempFileDesc> temporaryFiles;
    bool decryptDatabase = false;
    // Of the zip open now: whether a compress ran into it, and whether one failed.
    bool packed = false;
    bool compressFailed = false;
    // The zip at zipPath was closed complete: only then may the originals of
    // its entries go.
    bool complete = false;

    void removeTemporaryFiles()
    {
        for (const TempFileDesc& temporary : temporaryFiles)
            Filesystem::removeFile(temporary.path);
        temporaryFiles.clear();
    }
};

LogArchive::LogArchive() : d(new Private)
{
    fileFunctions();
}

LogArchive::~LogArchive()
{
    close();
    d->removeTemporaryFiles();
}

bool LogArchive::open()
{
    // Ends an earlier zip first. If that one was complete its file stays on disk, but its path is
    // forgotten here, so fetch zipPath() before reopening.
    close();
    d->packed = false;
    d->compressFailed = false;
    d->complete = false;
    d->zipPath = Filesystem::temporaryFilePath(".zip");
    if (d->zipPath.empty())
        return false;
    d->zip =
        zipOpen2_64(const_cast<char*>(d->zipPath.c_str()), APPEND_STATUS_CREATE, nullptr, fileFunctions());
    return d->zip != nullptr;
}

bool LogArchive::isOpen() const
{
    return d->zip != nullptr;
}

bool LogArchive::close()
{
    // Calling close again repeats the last outcome.
    if (!d->zip)
        return d->complete;
    // The central directory goes out last: a zip whose close failed (a full
    // disk) lists nothing, and one whose compress failed lacks entries.
    const bool closed = zipClose(d->zip, nullptr) == ZIP_OK;
    d->zip = nullptr;
    // A zip opened and closed without a compress() counts as incomplete too, and is deleted.
    d->complete = closed && d->packed && !d->compressFailed;
    if (!d->complete) {
        Filesystem::removeFile(d->zipPath);
        d->zipPath.clear();
    }
    return d->complete;
}

std::string LogArchive::zipPath() const
{
    return d->zipPath;
}

void LogArchive::setDatabaseKey(const std::string& key)
{
    d->databaseKey = key;
}

void LogArchive::setDecryptDatabase(bool decrypt)
{
    d->decryptDatabase = decrypt;
}

bool LogArchive::isDecryptDatabase() const
{
    // Without a key the request has no effect, and the databases are packed as they are.
    return d->decryptDatabase && !d->databaseKey.empty();
}

void LogArchive::addFile(const std::string& path, const std::string& password)
{
    d->files.push_back({path, password});
}

void LogArchive::addFileToRemove(const std::string& path, const std::string& password)
{
    addFile(path, password);
    d->filesToRemove.push_back(path);
}

void LogArchive::addVersionedFiles(const std::string& path, int count, const std::string& password)
{
    addFile(path, password);
    // The current file is only packed, while its numbered predecessors are also marked for
    // removal: a count of 3 adds path, path.1 and path.2.
    for (int i = 1; i < count; ++i)
        addFileToRemove(path + "." + std::to_string(i), password);
}

void LogArchive::addTemporaryFile(const std::string& name, const std::string& path,
                                  const std::string& password)
{
    d->temporaryFiles.push_back({path, password, name});
    d->filesToRemove.push_back(path);
}

void LogArchive::addDatabaseFile(const std::string& path, const std::string& password)
{
    d->databases.push_back({path, password});
    if (Filesystem::existsFile(path + ".ini"))
        addFile(path + ".ini", std::string());
}

void LogArchive::addVirtualFile(const std::string& name, const std::string& data, const std::string& password)
{
    if (!data.empty())
        d->virtualFiles[name] = Private::VirtualFileDesc{name, password, data};
}

bool LogArchive::compress()
{
    if (isDecryptDatabase()) {
        // The copy holds the patient database in plain; without an entry
        // password anyone holding the zip could read it.
        for (const Private::FileDesc& database : d->databases) {
            // All databases are checked before anything is opened or written, so a refusal leaves
            // no partial entries.
            if (database.password.empty()) {
                KXLOG_ERROR("Refusing to pack a decrypted copy of {} without an entry password",
                            FileInfo(database.path).fileName());
                d->compressFailed = true;
                return false;
            }
        }
    }
    if (!isOpen() && !open())
        return false;

    // A local copy, so the database paths added below do not pile up in the queue when compress()
    // runs again.
    std::vector<Private::FileDesc> files = d->files;
    std::vector<Private::TempFileDesc> copies;
    for (const Private::FileDesc& database : d->databases) {
        if (isDecryptDatabase()) {
            // Made empty and private first: the copy holds the database in plain.
            const std::string copy = Filesystem::temporaryFilePath(".db");
            const int descriptor =
                copy.empty() ? -1 : ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (descriptor >= 0) {
                ::close(descriptor);
                // An empty result means success; the copy then replaces the database and its
                // companions in the zip.
                if (KxDatabase::decryptDatabaseToPlaintext(database.path, copy, d->databaseKey).empty()) {
                    copies.push_back({copy, database.password, FileInfo(database.path).fileName()});
                    continue;
                }
                // A failed decryption drops the partial copy and falls through to packing the
                // original files.
                Filesystem::removeFile(copy);
            }
        }
        // The -wal file can hold commits not yet moved into the main file, so the companions
        // travel with it.
        for (const char* suffix : {"", "-wal", "-shm"})
            files.push_back({database.path + suffix, database.password});
    }
    d->temporaryFiles.insert(d->temporaryFiles.end(), copies.begin(), copies.end());

    bool result = true;
    for (const Private::FileDesc& file : files) {
        std::ifstream source(file.path, std::ios::binary);
        // A file that cannot be opened, such as an absent -wal, is skipped without failing the
        // archive.
        if (!source)
            continue;
        if (!addStream(d->zip, FileInfo(file.path).fileName(), source, file.password, isLarge(file.path))) {
            result = false;
            break;
        }
    }
    for (auto it = d->temporaryFiles.begin(); result && it != d->temporaryFiles.end(); ++it) {
        std::ifstream source(it->path, std::ios::binary);
        result = !source || addStream(d->zip, it->name, source, it->password, isLarge(it->path));
    }
    for (auto it = d->virtualFiles.begin(); result && it != d->virtualFiles.end(); ++it)
        result = addData(d->zip, it->first, it->second.data, it->second.password);

    // Runs after a failure as well, so no plain copy outlives the call. The other queues stay
    // filled.
    d->removeTemporaryFiles();
    d->packed = true;
    // One failure sticks until the next open(), even if a later compress() into the same zip
    // succeeds.
    d->compressFailed = d->compressFailed || !result;
    return result;
}

std::vector<std::string> LogArchive::filesToRemove() const
{
    return d->filesToRemove;
}

bool LogArchive::deleteFilesToRemove()
{
    // False while the zip is still open: call compress(), then close(), then this.
    if (!d->complete)
        return false;
    for (const std::string& path : d->filesToRemove)
        Filesystem::removeFile(path);
    // True means the zip was complete; the outcome of each removal is not checked.
    return true;
}

} // namespace kx
