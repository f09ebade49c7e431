#include "core/connect/store/AttachmentCache.h"

#include <QHash>
#include <QWeakPointer>

#include <mutex>

namespace core::connect {

namespace {

// A standard mutex, which the thread sanitizer sees (QMutex locks inside QtCore).
std::mutex s_mutex;

struct Entries
{
    QHash<unsigned int, QWeakPointer<ChatMessageAttachment>> byId;
    // Size after the last sweep of dead entries.
    int sweptSize = 0;
};

Entries& entries()
{
    static Entries cache;
    return cache;
}

// Called with the lock held. Dead entries are dropped whenever the map has
// doubled since the last sweep, so it stays proportional to the live objects.
void storeLocked(Entries& cache, unsigned int id, const ChatMessageAttachmentSharedPtr& attachment)
{
    cache.byId.insert(id, attachment.toWeakRef());
    if (cache.byId.size() < 2 * qMax(cache.sweptSize, 64))
        return;
    for (auto it = cache.byId.begin(); it != cache.byId.end();) {
        if (it.value().isNull())
            it = cache.byId.erase(it);
        else
            ++it;
    }
    cache.sweptSize = cache.byId.size();
}

} // namespace

ChatMessageAttachmentSharedPtr AttachmentCache::find(unsigned int id)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return entries().byId.value(id).toStrongRef();
}

ChatMessageAttachmentSharedPtr AttachmentCache::share(const ChatMessageAttachment& record)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    Entries& cache = entries();
    if (ChatMessageAttachmentSharedPtr live = cache.byId.value(record.id).toStrongRef())
        return live;
    const auto created = ChatMessageAttachmentSharedPtr::create(record);
    storeLocked(cache, record.id, created);
    return created;
}

void AttachmentCache::remember(const ChatMessageAttachmentSharedPtr& attachment)
{
    if (!attachment)
        return;
    std::lock_guard<std::mutex> lock(s_mutex);
    storeLocked(entries(), attachment->id, attachment);
}

void AttachmentCache::forget(const QList<unsigned int>& ids)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    for (const unsigned int id : ids)
        entries().byId.remove(id);
}

void AttachmentCache::clear()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    entries().byId.clear();
    entries().sweptSize = 0;
}

int AttachmentCache::size()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return entries().byId.size();
}

} // namespace core::connect
