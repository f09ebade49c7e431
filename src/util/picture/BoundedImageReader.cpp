#include "util/picture/BoundedImageReader.h"

#include "qslog/QsLog.h"
#include "util/FunctionRunnable.h"
#include "util/NestedLoop.h"
#include "util/picture/DecodeBudget.h"
#include "util/picture/DecodeJob.h"
#include "util/picture/GifDecoder.h"
#include "util/picture/JpegDecoder.h"
#include "util/picture/PngDecoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

std::atomic<quint64> s_headersRead{0};
std::atomic<quint64> s_guiThreadReads{0};

QMutex s_observerMutex;
std::function<void(const BoundedImageReader::Decode&)> s_observer;

qint64 pixelsOf(QSize size)
{
    return qint64(size.width()) * qint64(size.height());
}

// Bytes of the device from `offset` on, the device left where it was.
class HeaderBytes
{
public:
    explicit HeaderBytes(QIODevice* device) : m_device(device) {}

    QByteArray at(qint64 offset, int count) const
    {
        if (!m_device || offset < 0 || count <= 0)
            return QByteArray();
        if (m_device->isSequential()) {
            // Only what the device holds buffered ahead is seen; headers sit at the start.
            if (offset + count > sequentialReach)
                return QByteArray();
            return m_device->peek(offset + count).mid(int(offset));
        }
        const qint64 start = m_device->pos();
        QByteArray bytes;
        if (m_device->seek(start + offset))
            bytes = m_device->read(count);
        m_device->seek(start);
        return bytes.size() == count ? bytes : QByteArray();
    }

private:
    static constexpr qint64 sequentialReach = 1024 * 1024;
    QIODevice* m_device;
};

int byteAt(const QByteArray& bytes, int i)
{
    return int(quint8(bytes.at(i)));
}

quint32 bigEndian(const QByteArray& bytes, int i, int size)
{
    quint32 value = 0;
    for (int k = 0; k < size; ++k)
        value = value << 8 | quint32(byteAt(bytes, i + k));
    return value;
}

quint32 littleEndian(const QByteArray& bytes, int i, int size)
{
    quint32 value = 0;
    for (int k = size - 1; k >= 0; --k)
        value = value << 8 | quint32(byteAt(bytes, i + k));
    return value;
}

QSize sizeOf(quint32 width, quint32 height)
{
    if (width == 0 || height == 0 || width > quint32(INT_MAX) || height > quint32(INT_MAX))
        return QSize();
    return QSize(int(width), int(height));
}

// The size in the header chunk, which the signature must be followed by.
QSize pngSize(const HeaderBytes& device)
{
    const QByteArray header = device.at(8, 16);
    if (header.size() != 16 || header.mid(4, 4) != "IHDR")
        return QSize();
    return sizeOf(bigEndian(header, 8, 4), bigEndian(header, 12, 4));
}

// The frame header's size, found by walking the segments before it (an
// EXIF block's own small picture lies inside a segment and is skipped).
QSize jpegSize(const HeaderBytes& device)
{
    constexpr int mostSegments = 4096;
    qint64 at = 2;
    for (int segment = 0; segment < mostSegments; ++segment) {
        const QByteArray marker = device.at(at, 2);
        if (marker.size() != 2 || byteAt(marker, 0) != 0xff)
            return QSize();
        const int kind = byteAt(marker, 1);
        if (kind == 0xff) { // fill byte before a marker
            ++at;
            continue;
        }
        if (kind == 0x01 || (kind >= 0xd0 && kind <= 0xd7)) { // markers without a length
            at += 2;
            continue;
        }
        if (kind == 0xd8 || kind == 0xd9 || kind == 0xda) // no frame header before the data
            return QSize();
        const QByteArray length = device.at(at + 2, 2);
        if (length.size() != 2 || bigEndian(length, 0, 2) < 2)
            return QSize();
        const bool frame = kind >= 0xc0 && kind <= 0xcf && kind != 0xc4 && kind != 0xc8 && kind != 0xcc;
        if (frame) {
            const QByteArray header = device.at(at + 5, 4);
            if (header.size() != 4)
                return QSize();
            return sizeOf(bigEndian(header, 2, 2), bigEndian(header, 0, 2));
        }
        at += 2 + bigEndian(length, 0, 2);
    }
    return QSize();
}

// Qt decodes every frame of a GIF onto the logical screen its header names
// (a 1×1 frame on a 10000×10000 screen costs 400 MB): that is its size. A
// screen without a size would take the first frame's place and extent.
QSize gifSize(const HeaderBytes& device)
{
    const QByteArray screen = device.at(6, 4);
    if (screen.size() != 4)
        return QSize();
    return sizeOf(littleEndian(screen, 0, 2), littleEndian(screen, 2, 2));
}

// A bitmap's information header: the old form with 16-bit sides, every
// later one with 32-bit sides, the height negative for rows top down.
QSize bmpSize(const HeaderBytes& device)
{
    const QByteArray header = device.at(14, 12);
    if (header.size() != 12)
        return QSize();
    const quint32 headerSize = littleEndian(header, 0, 4);
    if (headerSize == 12)
        return sizeOf(littleEndian(header, 4, 2), littleEndian(header, 6, 2));
    if (headerSize < 40)
        return QSize();
    const qint32 width = qint32(littleEndian(header, 4, 4));
    const qint32 height = qint32(littleEndian(header, 8, 4));
    if (width <= 0 || height == 0 || height == INT_MIN)
        return QSize();
    return sizeOf(quint32(width), quint32(height < 0 ? -height : height));
}

struct Kind
{
    BoundedImageReader::Format format;
    const char* name; // Qt's name of its handler
    QByteArray signature;
    QSize (*size)(const HeaderBytes&);
};

const Kind kinds[] = {
    {BoundedImageReader::Png, "png", QByteArray("\x89PNG\r\n\x1a\n", 8), pngSize},
    {BoundedImageReader::Jpeg, "jpeg", QByteArray("\xff\xd8\xff", 3), jpegSize},
    {BoundedImageReader::Gif, "gif", QByteArray("GIF87a"), gifSize},
    {BoundedImageReader::Gif, "gif", QByteArray("GIF89a"), gifSize},
    {BoundedImageReader::Bmp, "bmp", QByteArray("BM"), bmpSize},
};

const Kind* kindOf(const HeaderBytes& device, unsigned formats)
{
    const QByteArray head = device.at(0, 8);
    for (const Kind& kind : kinds)
        if ((formats & kind.format) && head.startsWith(kind.signature))
            return &kind;
    return nullptr;
}

bool onGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// A bitmap, for the user's own files only: Qt's handler decodes it whole, so
// it is weighed whole from its header first.
QImage readBitmap(QIODevice* device, DecodeJob& job, QSize declared)
{
    if (!job.declaredAllowed(declared))
        return QImage();
    const QSize target = job.targetFor(declared).boundedTo(declared);
    const qint64 whole = pixelsOf(declared) * 4;
    if (!job.budget->take(whole + (target != declared ? pixelsOf(target) * 4 : 0)))
        return QImage();
    QImageReader reader(device, "bmp");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QSize stated = reader.canRead() ? reader.size() : QSize();
    if (!stated.isValid() || stated.width() > declared.width() || stated.height() > declared.height()) {
        job.budget->fail(QStringLiteral("Not a picture"));
        return QImage();
    }
    QImage image = reader.read();
    if (image.isNull()) {
        job.budget->fail(reader.errorString());
        return image;
    }
    return image.size() == target ? image
                                  : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

BoundedImageReader::Limits BoundedImageReader::thumbnail(int side)
{
    return {QSize(side, side), Qt::KeepAspectRatio, largestThumbnailPixels, smallDecodedPixels,
            thumbnailFormats};
}

BoundedImageReader::Limits BoundedImageReader::avatar(int side)
{
    // Drawn as its middle square: a picture of an odd shape needs no more than
    // four times the side along its length.
    return {QSize(side, side), Qt::KeepAspectRatioByExpanding, largestDeclaredPixels,
            qMin(smallDecodedPixels, qint64(side) * side * 16), photoFormats};
}

BoundedImageReader::Limits BoundedImageReader::whole(qint64 maxPixels)
{
    return {QSize(), Qt::KeepAspectRatio, largestDeclaredPixels, qMin(maxPixels, largestDecodedPixels),
            photoFormats};
}

BoundedImageReader::Limits BoundedImageReader::ownFile(Limits limits)
{
    limits.formats = ownFileFormats;
    return limits;
}

BoundedImageReader::BoundedImageReader(const Limits& limits) : m_limits(limits) {}

quint64 BoundedImageReader::headersRead()
{
    return s_headersRead.load();
}

quint64 BoundedImageReader::guiThreadReads()
{
    return s_guiThreadReads.load();
}

void BoundedImageReader::setDecodeObserver(std::function<void(const Decode&)> observer)
{
    QMutexLocker locker(&s_observerMutex);
    s_observer = std::move(observer);
}

QThreadPool* BoundedImageReader::pool()
{
    static QThreadPool* decodes = [] {
        // Never destroyed: a decode may still run while the program's statics go.
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return decodes;
}

QThreadPool* BoundedImageReader::ownPool()
{
    static QThreadPool* decodes = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return decodes;
}

BoundedImageReader::Read BoundedImageReader::readFileWaiting(const QString& path, const Limits& limits,
                                                             bool autoTransform)
{
    const auto work = [path, limits, autoTransform] {
        BoundedImageReader reader(limits);
        Read read;
        read.image = reader.readFile(path, autoTransform);
        read.format = reader.format();
        read.error = reader.errorString();
        return read;
    };
    if (!onGuiThread())
        return work();
    // A plain mutex, not Qt's: ThreadSanitizer sees it, and with it that the
    // read written on the pool thread is complete before the GUI thread takes it.
    struct Waited
    {
        std::mutex mutex;
        Read read;
        bool done = false;
    };
    const auto waited = std::make_shared<Waited>();
    QEventLoop loop;
    // The session's end waits for this loop too: it cannot be cancelled, only outlasted.
    const NestedLoop registered;
    QEventLoop* quit = &loop;
    // The user's own pool: a file she picked never waits behind a peer's pictures.
    ownPool()->start(new FunctionRunnable([waited, work, quit] {
        Read read = work();
        // Told under the lock: once `done` shows, the loop is never touched again.
        std::lock_guard<std::mutex> locker(waited->mutex);
        waited->read = std::move(read);
        waited->done = true;
        QMetaObject::invokeMethod(quit, "quit", Qt::QueuedConnection);
    }));
    for (;;) {
        {
            std::lock_guard<std::mutex> locker(waited->mutex);
            if (waited->done)
                return std::move(waited->read);
        }
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

QImage BoundedImageReader::readBytes(const QByteArray& bytes, bool autoTransform)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("Cannot read the picture");
        return QImage();
    }
    return read(&buffer, autoTransform);
}

QImage BoundedImageReader::readFile(const QString& path, bool autoTransform)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        m_format.clear();
        return QImage();
    }
    return read(&file, autoTransform);
}

QImage BoundedImageReader::read(QIODevice* device, bool autoTransform)
{
    m_error.clear();
    m_format.clear();
    const qint64 bytes = device && !device->isSequential() ? device->size() - device->pos() : 0;
    DecodeBudget budget(decodeMemoryBudget, lastGuardNanoseconds);
    Decode report;
    report.guiThread = onGuiThread();
    QImage image;
    if (report.guiThread) {
        // The GUI thread never waits for outside bytes, however small they say they are.
        ++s_guiThreadReads;
        m_error = QStringLiteral("Pictures are not decoded on the GUI thread");
        QLOG_ERROR() << "A picture was to be decoded on the GUI thread; refused";
    } else {
        image = decode(device, bytes, autoTransform, budget);
    }
    if (budget.exceeded())
        QLOG_WARN() << "Picture refused:" << m_error;
    report.format = m_format;
    report.cpuNanoseconds = budget.cpuNanoseconds();
    report.peakBytes = budget.peakBytes();
    report.work = budget.workDone();
    report.size = image.size();
    report.error = m_error;
    std::function<void(const Decode&)> observer;
    {
        QMutexLocker locker(&s_observerMutex);
        observer = s_observer;
    }
    if (observer)
        observer(report);
    return image;
}

QImage BoundedImageReader::decode(QIODevice* device, qint64 bytes, bool autoTransform, DecodeBudget& budget)
{
    ++s_headersRead;
    const HeaderBytes header(device);
    const Kind* kind = kindOf(header, m_limits.formats);
    if (!kind) {
        m_error = QStringLiteral("Not a picture");
        return QImage();
    }
    const QSize declared = kind->size(header);
    if (!declared.isValid() || declared.isEmpty()) {
        m_error = QStringLiteral("The picture does not say its size");
        return QImage();
    }
    const Limits limits = m_limits;
    DecodeJob job;
    job.device = device;
    job.bytes = bytes;
    job.budget = &budget;
    job.maxDeclaredPixels = limits.maxDeclaredPixels;
    job.autoTransform = autoTransform;
    job.targetFor = [limits](QSize size) {
        QSize target = size;
        if (limits.box.isValid()) {
            const QSize fitted = size.scaled(limits.box, limits.aspect);
            if (pixelsOf(fitted) < pixelsOf(size))
                target = fitted;
        }
        if (limits.maxDecodedPixels > 0 && pixelsOf(target) > limits.maxDecodedPixels) {
            // Rounded down, and a side held at one pixel cuts the other to
            // what the limit leaves: a long thin picture stays within it too.
            const qint64 most = limits.maxDecodedPixels;
            const double factor = std::sqrt(double(most) / double(pixelsOf(size)));
            qint64 width = std::max<qint64>(1, qint64(size.width() * factor));
            qint64 height = std::max<qint64>(1, qint64(size.height() * factor));
            height = std::min(height, std::max<qint64>(1, most / width));
            width = std::min(width, std::max<qint64>(1, most / height));
            target = QSize(int(width), int(height));
        }
        return target.boundedTo(size).expandedTo(QSize(1, 1));
    };
    // Refused from the header alone, before any decoder is asked.
    if (!job.declaredAllowed(declared)) {
        m_error = budget.error();
        return QImage();
    }
    QImage image;
    switch (kind->format) {
    case Png:
        image = PngDecoder::decode(job);
        break;
    case Jpeg:
        image = JpegDecoder::decode(job);
        break;
    case Gif:
        image = GifDecoder::decode(job);
        break;
    case Bmp:
        image = readBitmap(device, job, declared);
        break;
    }
    if (image.isNull()) {
        m_error = budget.error().isEmpty() ? QStringLiteral("Not a picture") : budget.error();
        return image;
    }
    if (limits.box.isValid()) {
        const QSize boxed = image.size().scaled(limits.box, limits.aspect);
        // Scaled up to its box, but never past the limits (a thin picture covering a square).
        if (boxed != image.size() &&
            (pixelsOf(boxed) <= pixelsOf(image.size()) || limits.maxDecodedPixels <= 0 ||
             pixelsOf(boxed) <= limits.maxDecodedPixels)) {
            if (!budget.take(pixelsOf(boxed) * 4)) {
                m_error = budget.error();
                return QImage();
            }
            image = image.scaled(limits.box, limits.aspect, Qt::SmoothTransformation);
        }
    }
    m_format = kind->name;
    return image;
}
