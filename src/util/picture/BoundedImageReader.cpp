#include "util/picture/BoundedImageReader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <atomic>
#include <climits>
#include <cmath>

namespace {

std::atomic<quint64> s_headersRead{0};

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

} // namespace

BoundedImageReader::Limits BoundedImageReader::thumbnail(int side)
{
    return {QSize(side, side), Qt::KeepAspectRatio, smallDecodedPixels, smallDecodedPixels, thumbnailFormats};
}

BoundedImageReader::Limits BoundedImageReader::avatar(int side)
{
    return {QSize(side, side), Qt::KeepAspectRatioByExpanding, largestDecodedPixels, smallDecodedPixels,
            photoFormats};
}

BoundedImageReader::Limits BoundedImageReader::whole(qint64 maxPixels)
{
    return {QSize(), Qt::KeepAspectRatio, 0, maxPixels, photoFormats};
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
    ++s_headersRead;
    const HeaderBytes header(device);
    const Kind* kind = kindOf(header, m_limits.formats);
    if (!kind) {
        m_error = QStringLiteral("Not a picture");
        return QImage();
    }
    QSize declared = kind->size(header);
    if (!declared.isValid() || declared.isEmpty()) {
        m_error = QStringLiteral("The picture does not say its size");
        return QImage();
    }
    // That format's handler and no other: Qt would otherwise hand the bytes
    // to whichever installed plugin claims them.
    QImageReader reader(device, kind->name);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(autoTransform);
    if (!reader.canRead()) {
        m_error = QStringLiteral("Not a picture");
        return QImage();
    }
    // Where the handler reads a larger size than the header above, decoding costs that.
    const QSize stated = reader.size();
    if (stated.isValid())
        declared = declared.expandedTo(stated);
    const qint64 pixels = pixelsOf(declared);
    if (m_limits.maxDeclaredPixels > 0 && pixels > m_limits.maxDeclaredPixels) {
        m_error =
            QStringLiteral("The picture is too large (%1×%2)").arg(declared.width()).arg(declared.height());
        return QImage();
    }
    QSize target = declared;
    if (m_limits.box.isValid()) {
        const QSize fitted = declared.scaled(m_limits.box, m_limits.aspect);
        if (pixelsOf(fitted) < pixels)
            target = fitted;
    }
    if (m_limits.maxDecodedPixels > 0 && pixelsOf(target) > m_limits.maxDecodedPixels)
        target = declared * std::sqrt(double(m_limits.maxDecodedPixels) / double(pixels));
    target = target.expandedTo(QSize(1, 1));
    if (target != declared) {
        // Without the handler's help, Qt decodes the whole picture and scales it afterwards.
        if (!reader.supportsOption(QImageIOHandler::ScaledSize) && m_limits.maxDecodedPixels > 0 &&
            pixels > m_limits.maxDecodedPixels) {
            m_error = QStringLiteral("The picture is too large (%1×%2)")
                          .arg(declared.width())
                          .arg(declared.height());
            return QImage();
        }
        reader.setScaledSize(target);
    }
    m_format = kind->name;
    QImage image = reader.read();
    if (image.isNull()) {
        m_error = reader.errorString();
        m_format.clear();
        return image;
    }
    if (m_limits.box.isValid() && image.size() != image.size().scaled(m_limits.box, m_limits.aspect))
        image = image.scaled(m_limits.box, m_limits.aspect, Qt::SmoothTransformation);
    return image;
}
