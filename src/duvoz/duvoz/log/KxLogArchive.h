#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kx {

// kxlib's support archive: log files, databases (encrypted, or as decrypted
// copies), temporary files and in-memory texts packed into a zip in the
// private temporary folder, on the caller's thread. Entries may carry the
// zip format's traditional password.
//
// Open (or let compress open), compress, close, then hand zipPath() over when
// close() said the zip is complete. The files marked for removal (log backups)
// are deleted only when the caller says so after the hand-over, and never
// unless a complete zip holds them; the decrypted copies never outlive compress.
class LogArchive
{
public:
    LogArchive();
    ~LogArchive();
    LogArchive(const LogArchive&) = delete;
    LogArchive& operator=(const LogArchive&) = delete;

    // Starts a new zip (0600) at a fresh path; an open one is closed first.
    bool open();
    bool isOpen() const;
    // Completes the zip file; it stays on disk for the caller. False, and the
    // zip removed and its path forgotten, when the zip cannot be completed or
    // a compress into it failed (or none ran). With no zip open: whether the
    // last one closed is complete.
    bool close();
    // The zip being written, or the last one closed complete; empty before the
    // first open and after a failed close.
    std::string zipPath() const;

    void setDatabaseKey(const std::string& key);
    void setDecryptDatabase(bool decrypt);
    bool isDecryptDatabase() const;

    void addFile(const std::string& path, const std::string& password);
    void addFileToRemove(const std::string& path, const std::string& password);
    // The file, then "<path>.1" to "<path>.<count - 1>", marked for removal.
    void addVersionedFiles(const std::string& path, int count, const std::string& password);
    // Packed under `name`; the archive deletes the file after compressing.
    void addTemporaryFile(const std::string& name, const std::string& path, const std::string& password);
    // Decrypted or with its "-wal" and "-shm" files, as compress finds the key.
    void addDatabaseFile(const std::string& path, const std::string& password);
    // Empty data is ignored; a later entry of the same name replaces it.
    void addVirtualFile(const std::string& name, const std::string& data, const std::string& password);

    // Entries: the files in order of addition (encrypted databases after
    // them), the temporary files in order of addition, the in-memory entries
    // by name. The zip is complete after close(). Refused (false) when a
    // database would go in decrypted without an entry password.
    bool compress();

    std::vector<std::string> filesToRemove() const;
    // Only once close() completed a zip; false (nothing deleted) otherwise.
    bool deleteFilesToRemove();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace kx
