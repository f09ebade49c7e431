#pragma once

#include <QString>

#include <memory>

// Holds one lock, named by text, that excludes every other holder of the
// same name in any process of this user: one signed-in session per user.
// The lock goes when the holder closes it, is destroyed, or its process
// ends in any way. A holder is used by one thread.
class InterprocessMutex
{
public:
    enum class Status { Closed, Acquired, HeldElsewhere, Failed };

    InterprocessMutex();
    ~InterprocessMutex();
    InterprocessMutex(const InterprocessMutex&) = delete;
    InterprocessMutex& operator=(const InterprocessMutex&) = delete;

    // Closes a lock this holder has, then takes the named one. True only
    // when this holder now has it. False when another holder has it, and
    // also when the lock cannot be made at all (status() and errorString()
    // tell which): a session that cannot be guarded is refused.
    bool open(const QString& name);
    bool isOpen() const;
    void close();

    // Kept for callers that skip the per-user check; a lock of another
    // process cannot be taken from it, so this does nothing.
    void forceClose(const QString& name);

    QString name() const;
    Status status() const;
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
