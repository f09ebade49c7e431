#include "models/AttachmentSource.h"

#include <mutex>

namespace core::connect {

namespace {

// A standard mutex, which the thread sanitizer sees (QMutex locks inside QtCore).
std::mutex s_mutex;

std::shared_ptr<const AttachmentSource>& installed()
{
    static std::shared_ptr<const AttachmentSource> source;
    return source;
}

} // namespace

AttachmentSource::~AttachmentSource() = default;

std::shared_ptr<const AttachmentSource> AttachmentSource::instance()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return installed();
}

void AttachmentSource::setInstance(std::shared_ptr<const AttachmentSource> source)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // The previous source goes with the argument, after the lock is released.
    installed().swap(source);
}

} // namespace core::connect
