#pragma once

#include <cstdint>
#include <string>

namespace kx {

// The name parts of one UTF-8 path. Only size() and mime() look at the file
// system; the rest is text arithmetic around the last "/" and the dots.
class FileInfo
{
public:
    explicit FileInfo(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }
    // After the last separator; the whole path when there is none.
    std::string fileName() const;
    // The file name up to its first dot (empty for ".profile").
    std::string baseName() const;
    // Before the last separator; empty when there is none.
    std::string dirPath() const;
    // After the last dot of the file name, with the dot when asked; empty when
    // the file name has no dot (a dot in a folder name does not count).
    std::string extension(bool withDot) const;
    // The file's length in bytes; 0 when it cannot be opened.
    int64_t size() const;
    // The MIME type by the file's name (from the platform hook).
    std::string mime() const;

private:
    std::string::size_type lastSeparator() const;

    std::string m_path;
};

} // namespace kx
