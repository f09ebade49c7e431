/*
 * Creates, tests, copies and removes files and folders, and builds and checks the paths and names
 * for them. mkpath takes a path apart with split and puts it together again with join, making each
 * missing level on the way. copy fills a temporary file beside the target and renames it at the
 * end, with small owner types cleaning up on failure. It reports errors by throwing, while the
 * creating and testing calls return false.
 */
#include "duvoz/duvoz/util/KxFilesystem.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxPlatformHooks.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

std::string errorText(int error)
{
    char buffer[256];
    // The GNU form returns the text, which need not be the buffer.
    return strerror_r(error, buffer, sizeof(buffer));
}

// Never returns, so the checks in copy need no return after it; the throw unwinds the open files
// and the partial copy there.
[[noreturn]] void copyFailed(const std::string& message)
{
    KXLOG_PRINTF(5, "%s", message.c_str());
    throw std::runtime_error(message);
}

// The result of fclose is dropped here, which is why copy closes its output by hand before the
// rename.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The partial copy is removed on every way out but the successful rename.
class TemporarySibling
{
public:
    explicit TemporarySibling(std::string path) : m_path(std::move(path)) {}
    ~TemporarySibling()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TemporarySibling(const TemporarySibling&) = delete;
    TemporarySibling& operator=(const TemporarySibling&) = delete;

    const std::string& path() const { return m_path; }
    // An empty path means that nothing is left to remove. This belongs after the rename, when the
    // temporary name is gone.
    void release() { m_path.clear(); }

private:
    std::string m_path;
};

// stat follows links: a link to a folder counts as a folder, and a link whose target is missing
// counts as not there.
bool statPath(const std::string& path, struct stat* status)
{
    return !path.empty() && ::stat(path.c_str(), status) == 0;
}

} // namespace

std::FILE* fopen_utf8(const std::string& path, const char* mode)
{
    // Paths are UTF-8 here already, and so is the file system's encoding.
    return std::fopen(path.c_str(), mode);
}

char Filesystem::separator()
{
    return '/';
}

const std::string& Filesystem::separatorString()
{
    static const std::string text(1, separator());
    return text;
}

std::string Filesystem::temporaryDirPath()
{
    return kx_filesystem_temporaryDirPath_impl();
}

bool Filesystem::removeFile(const std::string& path)
{
    return std::remove(path.c_str()) == 0;
}

// Empties the top level only; subfolders stay with all they hold. An entry that cannot be removed
// is logged and the loop goes on, so the result counts real removals.
int Filesystem::removeFilesIn(const std::string& folder)
{
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return 0;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code entryError;
        // Not followed: a link is removed, never what it points at.
        if (entry.is_directory(entryError) && !entry.is_symlink(entryError))
            continue;
        // False without an error means the entry was already gone, which is neither counted nor
        // logged.
        if (std::filesystem::remove(entry.path(), entryError))
            ++removed;
        else if (entryError)
            KXLOG_ERROR("Cannot remove a file of a private folder: {}", entryError.message());
    }
    if (error)
        KXLOG_ERROR("Cannot list a private folder: {}", error.message());
    return removed;
}

bool Filesystem::exists(const std::string& path)
{
    struct stat status;
    return statPath(path, &status);
}

bool Filesystem::existsDir(const std::string& path)
{
    struct stat status;
    return statPath(path, &status) && S_ISDIR(status.st_mode);
}

bool Filesystem::existsFile(const std::string& path)
{
    struct stat status;
    return statPath(path, &status) && S_ISREG(status.st_mode);
}

bool Filesystem::mkdir(const std::string& path)
{
    // kxlib's folders hold the user's databases, logs and media files.
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    // Saved because existsDir makes a system call of its own. EEXIST is a success only for a
    // folder, for example when another process created it after mkpath had looked; a file of that
    // name is still a failure.
    const int error = errno;
    if (error == EEXIST && existsDir(path))
        return true;
    KXLOG_PRINTF(5, "Cannot create directory \"%s\", error: %s", path.c_str(), errorText(error).c_str());
    return false;
}

bool Filesystem::createPrivateFile(const std::string& path, std::string* error)
{
    // O_EXCL makes the call fail when the name is taken, even by a link, so existing content is
    // never opened or cut. The mode applies from creation on, leaving no moment with wider access.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        if (error)
            *error = errorText(errno);
        return false;
    }
    ::close(descriptor);
    return true;
}

bool Filesystem::mkpath(const std::string& path)
{
    if (existsDir(path))
        return true;
    std::string current;
    // "/a/b" splits into "/", "a" and "b", so current grows from "/" to "/a" to "/a/b". An empty
    // path has no parts and ends in false.
    for (const std::string& part : split(path)) {
        current = join(current, part);
        if (!existsDir(current) && !mkdir(current))
            return false;
    }
    return !current.empty();
}

// A leading separator becomes a part of its own, which keeps the path absolute when joined again.
// "a//b" gives an empty middle part, which the two-argument join passes over; a separator at the
// end adds no part.
std::vector<std::string> Filesystem::split(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    if (!path.empty() && path[0] == separator()) {
        parts.push_back(separatorString());
        start = 1;
    }
    while (start < path.size()) {
        const std::size_t end = path.find(separator(), start);
        if (end == std::string::npos) {
            parts.push_back(path.substr(start));
            break;
        }
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string Filesystem::join(const std::string& a, const std::string& b)
{
    std::string result = a;
    if (!a.empty() && !b.empty() && a.back() != separator())
        result += separator();
    result += b;
    return result;
}

std::string Filesystem::join(std::initializer_list<std::string> parts)
{
    std::string result;
    std::size_t index = 0;
    for (const std::string& part : parts) {
        result += part;
        // The separator goes in even when the next part is empty: {"a", ""} gives "a/", while the
        // two-argument join gives "a".
        if (++index < parts.size() && !result.empty() && result.back() != separator())
            result += separator();
    }
    return result;
}

void Filesystem::copy(const std::string& from, const std::string& to)
{
    FilePtr input(fopen_utf8(from, "rb"));
    if (!input)
        copyFailed("Cannot open input file: " + from + ", error: " + errorText(errno));

    // mkostemp writes the real name over the X's in pattern and creates the file with mode 0600,
    // so the copy does not take over the source's mode.
    std::string pattern = to + ".XXXXXX";
    const int descriptor = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (descriptor < 0)
        copyFailed("Cannot open output file: " + to + ", error: " + errorText(errno));
    // Declared before output, so on a throw the file is closed first and its name removed after.
    TemporarySibling partial(pattern);
    FilePtr output(::fdopen(descriptor, "wb"));
    if (!output) {
        // When fdopen fails the descriptor still has to be closed here; once it succeeds, fclose
        // does that.
        const int error = errno;
        ::close(descriptor);
        copyFailed("Cannot open output file: " + to + ", error: " + errorText(error));
    }

    std::unique_ptr<char[]> block(new char[65536]);
    for (;;) {
        const std::size_t read = std::fread(block.get(), 1, 65536, input.get());
        // Zero means either the end of the file or an error, and only ferror tells them apart.
        if (read == 0) {
            if (std::ferror(input.get()))
                copyFailed("Error reading from file: " + from + ", error: " + errorText(errno));
            break;
        }
        if (std::fwrite(block.get(), 1, read, output.get()) != read)
            copyFailed("Error writing to file: " + to + ", error: " + errorText(errno));
    }
    // Buffered bytes and delayed write errors surface at close.
    if (std::fclose(output.release()) != 0)
        copyFailed("Error writing to file: " + to + ", error: " + errorText(errno));
    // Up to this point an existing target is untouched; the rename swaps in the finished copy in
    // one step.
    if (::rename(partial.path().c_str(), to.c_str()) != 0)
        copyFailed("Error writing to file: " + to + ", error: " + errorText(errno));
    partial.release();
}

std::string Filesystem::randomFileName(unsigned length, const std::string& extension)
{
    // The system-seeded generator: names cannot be predicted from the clock,
    // and concurrent callers on several threads never share a sequence.
    QRandomGenerator* generator = QRandomGenerator::global();
    std::string name;
    name.reserve(length + extension.size());
    // bounded(26) gives 0 to 25, so the letters run from a to z; length counts them without the
    // extension.
    for (unsigned i = 0; i < length; ++i)
        name += static_cast<char>('a' + generator->bounded(26));
    name += extension;
    return name;
}

// Only composes a path: the file is not created, nor is the name checked for being in use.
std::string Filesystem::temporaryFilePath(const std::string& extension)
{
    const std::string folder = temporaryDirPath();
    // Without a private folder there is no safe name, and "/" + name would
    // point into the root folder.
    if (folder.empty())
        return std::string();
    return folder + separatorString() + randomFileName(10, extension);
}

std::string Filesystem::readWholeFile(const std::string& path)
{
    std::ifstream stream(path);
    if (!stream)
        return std::string();
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

bool Filesystem::isPlainName(const std::string& name)
{
    // The length 3 is needed for the zero byte to count as one of the characters searched for;
    // without it the text would end before it.
    return !name.empty() && name.front() != '.' &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos && name.find("..") == std::string::npos;
}

// The result is either empty or a name that isPlainName accepts. "../../a.txt" first becomes
// ".._.._a.txt", then "____a.txt"; ".profile" loses its dot, and "." leaves nothing.
std::string Filesystem::plainName(const std::string& name)
{
    std::string plain = name;
    for (char& c : plain) {
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    }
    // The underscore put in cannot form a new pair with a dot after it, so "..." becomes "_." and
    // one pass is enough.
    for (std::string::size_type at = plain.find(".."); at != std::string::npos; at = plain.find("..", at))
        plain.replace(at, 2, "_");
    const std::string::size_type first = plain.find_first_not_of('.');
    return first == std::string::npos ? std::string() : plain.substr(first);
}

} // namespace kx
