/*
 * Decodes pictures to a wanted size once and keeps the results, under one mutex, in a store
 * bounded by cost. A request is keyed by a digest of its bytes and size, and a hit is answered at
 * once. On a miss, a caller off the GUI thread decodes on the spot, while the GUI thread gets a
 * pending answer and the decode goes to the pool. Its result returns as a queued call that stores
 * it and then emits decoded(key), after which kept() can fetch it.
 */
#include "util/picture/PictureCache.h"

#include "util/FunctionRunnable.h"
#include "util/HandedOver.h"
#include "util/picture/BoundedImageReader.h"

#include <QCache>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <mutex>

#include <memory>

namespace {

constexpr int maxCostBytes = 8 * 1024 * 1024;

struct PictureStore
{
    std::mutex mutex;
    // The image and its format; a null image is a valid entry, meaning the bytes were tried and
    // gave nothing to keep.
    QCache<QByteArray, QPair<QImage, QByteArray>> entries{maxCostBytes};
    // Keys whose decode runs: asked again meanwhile, they start no second one.
    QSet<QByteArray> pending;
};

PictureStore& pictureStore()
{
    static PictureStore store;
    return store;
}

// The size is part of the key, so the same bytes at 48 and 96 are two entries: "t", 64 hex digits,
// then "48" or "96".
QByteArray digestKey(const char* kind, const QByteArray& bytes, qint64 size)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(bytes);
    return QByteArray(kind) + digest.result().toHex() + QByteArray::number(size);
}

bool askedOnGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

PictureCache* PictureCache::instance()
{
    static PictureCache* cache = [] {
        // Never destroyed: a decode on the pool may end while the program's statics go.
        auto* created = new PictureCache;
        // The first call may come from a worker thread, but queued calls run in the thread this
        // object belongs to.
        if (const QCoreApplication* application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return cache;
}

PictureCache::Picture PictureCache::thumbnail(const QByteArray& base64, int side)
{
    if (base64.isEmpty() || side <= 0)
        return Picture();
    return lookup(digestKey("t", base64, side), [base64, side] {
        BoundedImageReader reader(BoundedImageReader::thumbnail(side));
        const QImage image = reader.readBytes(QByteArray::fromBase64(base64));
        return Entry{image, reader.format()};
    });
}

PictureCache::Picture PictureCache::photo(const QByteArray& bytes, int side)
{
    if (bytes.isEmpty() || side <= 0)
        return Picture();
    return lookup(digestKey("p", bytes, side), [bytes, side] {
        BoundedImageReader reader(BoundedImageReader::avatar(side));
        const QImage image = reader.readBytes(bytes);
        return Entry{image, reader.format()};
    });
}

PictureCache::Picture PictureCache::lookup(const QByteArray& key, std::function<Entry()> decode)
{
    PictureStore& store = pictureStore();
    Picture picture;
    picture.key = key;
    {
        // One lock spans the look-up and the mark in pending, so two requests cannot both start a
        // decode. The entry is copied out under it, since an insert elsewhere may evict it.
        std::lock_guard<std::mutex> locker(store.mutex);
        if (const auto* kept = store.entries.object(key)) {
            picture.image = kept->first;
            picture.format = kept->second;
            return picture;
        }
        if (askedOnGuiThread()) {
            picture.pending = true;
            if (store.pending.contains(key))
                return picture;
            store.pending.insert(key);
        }
    }
    // Decoded outside the lock. The caller gets the full image even where keep() stores none for
    // its size.
    if (!picture.pending) {
        const Entry entry = decode();
        instance()->keep(key, entry);
        picture.image = entry.image;
        picture.format = entry.format;
        return picture;
    }
    PictureCache* cache = instance();
    // Both ways through Qt's queues, each marked for ThreadSanitizer.
    BoundedImageReader::pool()->start(new FunctionRunnable([cache, key, decode = std::move(decode)] {
        const Entry entry = decode();
        QMetaObject::invokeMethod(cache, handedOver([cache, key, entry] {
                                      // Stored before the signal, so that a slot calling kept()
                                      // finds the entry.
                                      cache->keep(key, entry);
                                      emit cache->decoded(key);
                                  }),
                                  Qt::QueuedConnection);
    }));
    return picture;
}

// Never starts a decode: pending here means only that the key is not in the store, whether
// evicted, cleared or never asked for.
PictureCache::Picture PictureCache::kept(const QByteArray& key)
{
    PictureStore& store = pictureStore();
    Picture picture;
    picture.key = key;
    std::lock_guard<std::mutex> locker(store.mutex);
    if (const auto* entry = store.entries.object(key)) {
        picture.image = entry->first;
        picture.format = entry->second;
    } else {
        picture.pending = true;
    }
    return picture;
}

void PictureCache::keep(const QByteArray& key, const Entry& entry)
{
    PictureStore& store = pictureStore();
    // Bytes that hold no picture cost their key only, but still count, so
    // that many of them cannot pile up. A picture too large to keep is kept
    // as none: asked for again and again, it would be decoded again and again.
    const qint64 bytes = entry.image.sizeInBytes();
    // An eighth is 1 MiB: 512 × 512 pixels of four bytes just fit, one more row does not.
    const bool keepable = bytes <= maxCostBytes / 8;
    const int cost = keepable ? qMax(64, int(bytes)) : 64;
    std::lock_guard<std::mutex> locker(store.mutex);
    store.pending.remove(key);
    store.entries.insert(key,
                         new QPair<QImage, QByteArray>(keepable ? entry.image : QImage(),
                                                       keepable ? entry.format : QByteArray()),
                         cost);
}

// Keys in pending stay, so a decode under way still stores its result afterwards.
void PictureCache::clear()
{
    PictureStore& store = pictureStore();
    std::lock_guard<std::mutex> locker(store.mutex);
    store.entries.clear();
}
