/*
 * Decodes Base64 pictures through a bounded reader and keeps the results, failures included, in
 * one process-wide cache guarded by a mutex. The lock is held for the lookup and for the insertion
 * but not for the decode, so slow pictures don't block other threads; two threads missing the same
 * key may both decode it, and the later insertion replaces the earlier.
 */
#include "util/picture/ThumbnailCache.h"

#include "util/picture/BoundedImageReader.h"

#include <QCache>
#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace {

struct Entry
{
    QImage image;
    QByteArray format;
};

constexpr int maxCostBytes = 8 * 1024 * 1024;

struct Store
{
    QMutex mutex;
    QCache<QByteArray, Entry> entries{maxCostBytes};
};

Store& store()
{
    static Store s;
    return s;
}

} // namespace

QImage ThumbnailCache::fromBase64(const QByteArray& base64, int side, QByteArray* format)
{
    if (format)
        format->clear();
    if (base64.isEmpty() || side <= 0)
        return QImage();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(base64);
    // The digest has a fixed length, so the side's digits appended to it cannot make two different
    // pairs share a key.
    const QByteArray key = digest.result() + QByteArray::number(side);
    Store& s = store();
    {
        QMutexLocker locker(&s.mutex);
        if (const Entry* cached = s.entries.object(key)) {
            if (format)
                *format = cached->format;
            return cached->image;
        }
    }
    BoundedImageReader reader(BoundedImageReader::thumbnail(side));
    auto entry = std::make_unique<Entry>();
    entry->image = reader.readBytes(QByteArray::fromBase64(base64));
    entry->format = reader.format();
    // Copied out before the insertion, because QCache owns the entry from then on and may delete
    // it at once.
    const QImage image = entry->image;
    if (format)
        *format = entry->format;
    // A refused text costs its key only, but still counts so that many of them cannot pile up.
    const int cost = qMax(64, int(image.sizeInBytes()));
    QMutexLocker locker(&s.mutex);
    s.entries.insert(key, entry.release(), cost);
    return image;
}

void ThumbnailCache::clear()
{
    QMutexLocker locker(&store().mutex);
    store().entries.clear();
}
