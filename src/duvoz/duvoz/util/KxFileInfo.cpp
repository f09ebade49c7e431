/*
 * Takes a path apart by searching for its last separator and its dots, and looks up the length and
 * type of the file it names. The name, folder and extension share one separator search, so they
 * agree on where the file name starts.
 */
#include "duvoz/duvoz/util/KxFileInfo.h"

#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/KxPlatformHooks.h"

#include <sys/stat.h>

namespace kx {

std::string::size_type FileInfo::lastSeparator() const
{
    return m_path.rfind(Filesystem::separator());
}

std::string FileInfo::fileName() const
{
    const auto separator = lastSeparator();
    return separator == std::string::npos ? m_path : m_path.substr(separator + 1);
}

std::string FileInfo::baseName() const
{
    const std::string name = fileName();
    // Without a dot, find gives npos and substr returns the whole name; "a.tar.gz" gives "a".
    return name.substr(0, name.find('.'));
}

std::string FileInfo::dirPath() const
{
    const auto separator = lastSeparator();
    return separator == std::string::npos ? std::string() : m_path.substr(0, separator);
}

std::string FileInfo::extension(bool withDot) const
{
    const auto dot = m_path.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    const auto separator = lastSeparator();
    // In "/a.d/file" the last dot is at 2 and the last separator at 4, so there is no extension.
    if (separator != std::string::npos && dot < separator)
        return std::string();
    return m_path.substr(withDot ? dot : dot + 1);
}

int64_t FileInfo::size() const
{
    std::FILE* file = fopen_utf8(m_path, "rb");
    if (!file)
        return 0;
    // A folder opens too; only a regular file has a length worth reporting.
    struct stat status;
    const bool regular = ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    std::fclose(file);
    return regular ? static_cast<int64_t>(status.st_size) : 0;
}

std::string FileInfo::mime() const
{
    return kx_FileInfo_mime_impl(m_path);
}

} // namespace kx
