/*
 * Wraps a platform lock and keeps the outcome of the last attempt beside it. open releases, tries
 * once and translates the result into a status; the caller then reads status and errorString to
 * tell a busy name from a failure.
 */
#include "util/InterprocessMutex.h"

#include "qslog/QsLog.h"
#include "util/platform/NamedLock.h"

struct InterprocessMutex::Private
{
    QString name;
    platform::NamedLock lock;
    Status status = Status::Closed;
    QString error;
};

InterprocessMutex::InterprocessMutex() : d(new Private) {}

InterprocessMutex::~InterprocessMutex() = default;

bool InterprocessMutex::open(const QString& name)
{
    // The old lock goes before the new one is tried, so a failed open leaves this holder with
    // neither.
    close();
    d->name = name;
    switch (d->lock.tryLock(name, &d->error)) {
    case platform::NamedLock::Result::Acquired:
        d->status = Status::Acquired;
        return true;
    case platform::NamedLock::Result::HeldElsewhere:
        d->status = Status::HeldElsewhere;
        return false;
    case platform::NamedLock::Result::Failed:
        break;
    }
    d->status = Status::Failed;
    QLOG_ERROR() << "Cannot create the interprocess mutex" << name << ":" << d->error;
    return false;
}

bool InterprocessMutex::isOpen() const
{
    // Asks the lock itself, not the recorded status.
    return d->lock.isLocked();
}

void InterprocessMutex::close()
{
    d->lock.unlock();
    // The name is kept, so name() still answers after a close.
    d->status = Status::Closed;
    d->error.clear();
}

void InterprocessMutex::forceClose(const QString& name)
{
    Q_UNUSED(name);
}

QString InterprocessMutex::name() const
{
    return d->name;
}

InterprocessMutex::Status InterprocessMutex::status() const
{
    return d->status;
}

QString InterprocessMutex::errorString() const
{
    return d->error;
}
