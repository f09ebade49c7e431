#pragma once

#include <ctime>
#include <string>
#include <vector>

// A database on disk is more than its file: SQLite keeps "-wal", "-shm" and
// "-journal" companions beside it and the cipher its version record
// (KxDatabase::versionFilePath). A file that cannot be used any more is moved
// aside with all of them, so that it can still be read later (a copy for
// support, another key remembered) and nothing of it is replayed into the
// new file that takes its place.
class KxDatabaseFiles
{
public:
    enum class CompanionFailure {
        // A companion that cannot be moved is removed; the move fails only
        // when it cannot be removed either. For files that hold nothing of
        // the user's own (the log database).
        Remove,
        // Nothing is ever removed: when a companion cannot be moved, every
        // file moved so far goes back and the move fails.
        Restore
    };

    // A free name beside the file: the path, ".", the label, "-", the time as
    // UTC "yyyymmddThhmmssZ", and "-2", "-3"... when that is taken already.
    static std::string asidePath(const std::string& path, const std::string& label, std::time_t when);

    // Moves the file to `aside` and each companion there is to `aside` with
    // the same ending. False, with the reason in `error`, when the file or a
    // companion stays where it was.
    static bool moveAside(const std::string& path, const std::string& aside,
                          CompanionFailure onCompanionFailure, std::string* error = nullptr);

    static bool exists(const std::string& path);

    // Deletes the file and every companion there is. What was deleted goes
    // into `removed` (in that order); false, with the reasons in `error`,
    // when any of them is still there. Nothing there at all is success.
    static bool remove(const std::string& path, std::vector<std::string>* removed, std::string* error = nullptr);

private:
    // The companions of a database file, by path.
    static std::vector<std::string> companionsOf(const std::string& path);
};
