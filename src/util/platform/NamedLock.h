#pragma once

#include <QString>

namespace platform {

// An exclusive lock under a name, shared by every process of this user.
// It is an flock(2) on a 0600 file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a private folder under the temporary folder), so
// the kernel releases it when the holder ends, however it ends. The file is
// named by a hash of the name's full UTF-8 text: distinct names never share
// a lock, whatever characters they hold.
class NamedLock
{
public:
    enum class Result { Acquired, HeldElsewhere, Failed };
    // Shared: any number of holders at once, each keeping an exclusive
    // holder out (and held elsewhere while one holds it exclusively); what a
    // running program holds so that an installer can tell it runs.
    enum class Mode { Exclusive, Shared };

    NamedLock() = default;
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Releases a lock this object holds, then tries to take the named one
    // without waiting. A second object of the same process contends like
    // another process does. On Failed, `error` says why.
    Result tryLock(const QString& name, QString* error = nullptr, Mode mode = Mode::Exclusive);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

    // The lock file of a name; empty, with `error` set, when the runtime
    // folder is missing, not a folder, or not private to this user.
    static QString lockFilePath(const QString& name, QString* error = nullptr);

private:
    int m_fd = -1;
};

} // namespace platform
