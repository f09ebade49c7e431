#include "core/connect/store/AttachmentCache.h"

#include <QHash>
#include <QPair>
#include <QWeakPointer>

#include <mutex>

namespace core::connect {

namespace {

using Key = QPair<QString, unsigned int>;

// A standard mutex, which the thread sanitizer sees (QMutex locks inside QtCore).
std::mutex s_mutex;

struct Entries
{
    QHash<Key, QWeakPointer<ChatMessageAttachment>> byRow;
    // Size after the last sweep of dead entries.
    int sweptSize = 0;
};

// Never destroyed: an engine that ends during the exit handlers (a static one,
// made after this cache was first used) still clears its entries, and a
// destroyed cache would then be read after its end.
Entries& entries()
{
    static Entries* const cache = new Entries;
    return *cache;
}

// Called with the lock held. Dead entries are dropped whenever the map has
// doubled since the last sweep, so it stays proportional to the live objects.
void storeLocked(Entries& cache, const Key& key, const ChatMessageAttachmentSharedPtr& attachment)
{
    cache.byRow.insert(key, attachment.toWeakRef());
    if (cache.byRow.size() < 2 * qMax(cache.sweptSize, 64))
        return;
    for (auto it = cache.byRow.begin(); it != cache.byRow.end();) {
        if (it.value().isNull())
            it = cache.byRow.erase(it);
        else
            ++it;
    }
    cache.sweptSize = cache.byRow.size();
}

} // namespace

QString AttachmentCache::databaseOf(const QSqlDatabase& db)
{
    return db.databaseName();
}

ChatMessageAttachmentSharedPtr AttachmentCache::find(const QString& database, unsigned int id)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return entries().byRow.value(Key(database, id)).toStrongRef();
}

ChatMessageAttachmentSharedPtr AttachmentCache::share(const QString& database,
                                                      const ChatMessageAttachment& record)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    Entries& cache = entries();
    const Key key(database, record.id);
    if (ChatMessageAttachmentSharedPtr live = cache.byRow.value(key).toStrongRef())
        return live;
    const auto created = ChatMessageAttachmentSharedPtr::create(record);
    storeLocked(cache, key, created);
    return created;
}

void AttachmentCache::remember(const QString& database, const ChatMessageAttachmentSharedPtr& attachment)
{
    if (!attachment)
        return;
    std::lock_guard<std::mutex> lock(s_mutex);
    storeLocked(entries(), Key(database, attachment->id), attachment);
}

void AttachmentCache::forget(const QString& database, const QList<unsigned int>& ids)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    for (const unsigned int id : ids)
        entries().byRow.remove(Key(database, id));
}

void AttachmentCache::clear(const QString& database)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    Entries& cache = entries();
    for (auto it = cache.byRow.begin(); it != cache.byRow.end();) {
        if (it.key().first == database)
            it = cache.byRow.erase(it);
        else
            ++it;
    }
}

void AttachmentCache::clear()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    entries().byRow.clear();
    entries().sweptSize = 0;
}

int AttachmentCache::size()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return entries().byRow.size();
}

} // namespace core::connect
