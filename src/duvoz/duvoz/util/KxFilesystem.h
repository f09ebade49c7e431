#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace kx {

// Opens a C stream for a UTF-8 path; null when it cannot be opened.
std::FILE* fopen_utf8(const std::string& path, const char* mode);

// kxlib's file operations over UTF-8 paths with "/" as separator.
class Filesystem
{
public:
    Filesystem() = default;

    static char separator();
    static const std::string& separatorString();

    // The application's private temporary folder (from the platform hook).
    static std::string temporaryDirPath();

    static bool removeFile(const std::string& path);
    // Removes every file directly in the folder, hidden ones and symbolic
    // links included; subfolders stay. For folders that hold only plain copies
    // of the user's data, so whatever no row knows (a copy or an atomic
    // writer's temporary file cut short by a crash) goes too. Returns how many
    // went; a missing folder is 0. Files that cannot be removed are logged.
    static int removeFilesIn(const std::string& folder);
    static bool exists(const std::string& path);
    static bool existsDir(const std::string& path);
    static bool existsFile(const std::string& path);

    // Creates one directory, private to the user (0700). True when it was
    // created or already is a directory; otherwise logs and returns false.
    static bool mkdir(const std::string& path);
    // Creates the directory with every missing parent; absolute or relative.
    static bool mkpath(const std::string& path);

    // The parts between separators; adjacent separators give an empty part, a
    // trailing one none. An absolute path's first part is the root "/", so
    // that joining the parts again gives the same path.
    static std::vector<std::string> split(const std::string& path);
    // a, then a separator when both are non-empty and a does not end with one, then b.
    static std::string join(const std::string& a, const std::string& b);
    // The parts in order; after each but the last a separator is added when the
    // text so far is non-empty and does not end with one (so an empty last part
    // leaves a trailing separator).
    static std::string join(std::initializer_list<std::string> parts);

    // Creates a new, empty file private to the user (0600, whatever the umask),
    // for copies that hold the user's data in plain. Fails when the path exists
    // (a symbolic link included) or cannot be created; the caller gets errno's
    // text through `error` when given.
    static bool createPrivateFile(const std::string& path, std::string* error = nullptr);

    // Copies the file's bytes. The copy is written beside the target under a
    // temporary name and renamed over it when complete, so a failed copy leaves
    // the target as it was. The copy is private to the user (0600). Throws
    // std::runtime_error (after an error log line).
    static void copy(const std::string& from, const std::string& to);

    // `length` random lower-case letters followed by `extension` as given.
    static std::string randomFileName(unsigned length, const std::string& extension);
    // The temporary folder, a separator and randomFileName(10, extension). The
    // file is not created; the folder is private, so the name cannot be taken
    // by another user in the meantime. Empty when there is no temporary folder.
    static std::string temporaryFilePath(const std::string& extension);

    // The whole file; empty when it cannot be opened.
    static std::string readWholeFile(const std::string& path);

    // Whether a name from outside (a kivo id from the server) may name one
    // folder inside another: not empty, no separator of either system, no
    // NUL, no ".." anywhere and no leading "." (neither a parent step nor a
    // hidden folder).
    static bool isPlainName(const std::string& name);
    // The name made plain: every separator of either system and every NUL
    // becomes "_", and so does every "..", and leading dots are dropped. What
    // is left always passes isPlainName, or is empty.
    static std::string plainName(const std::string& name);
};

} // namespace kx
