#include "util/picture/BoundedImageReader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <atomic>
#include <cmath>

namespace {

std::atomic<quint64> s_headersRead{0};

qint64 pixelsOf(QSize size)
{
    return qint64(size.width()) * qint64(size.height());
}

// Qt tells a GIF's size as that of its first frame, but decodes every frame
// onto the whole logical screen the file header names: a 1×1 frame on a
// 10000×10000 screen costs 400 MB. The larger of the two is what decoding
// costs.
QSize costlierGifSize(const QByteArray& head, QSize declared)
{
    if (head.size() < 10 || !head.startsWith("GIF"))
        return declared;
    const auto byte = [&head](int i) { return int(quint8(head.at(i))); };
    const QSize screen(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
    return declared.expandedTo(screen);
}

} // namespace

BoundedImageReader::Limits BoundedImageReader::thumbnail(int side)
{
    return {QSize(side, side), Qt::KeepAspectRatio, smallDecodedPixels, smallDecodedPixels};
}

BoundedImageReader::Limits BoundedImageReader::avatar(int side)
{
    return {QSize(side, side), Qt::KeepAspectRatioByExpanding, largestDecodedPixels, smallDecodedPixels};
}

BoundedImageReader::Limits BoundedImageReader::whole(qint64 maxPixels)
{
    return {QSize(), Qt::KeepAspectRatio, 0, maxPixels};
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
    const QByteArray head = device ? device->peek(16) : QByteArray();
    QImageReader reader(device);
    // By content: a file named by a hash, or a renamed picture, is still a picture.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(autoTransform);
    ++s_headersRead;
    if (!reader.canRead()) {
        m_error = QStringLiteral("Not a picture");
        return QImage();
    }
    QSize declared = reader.size();
    if (reader.format() == "gif")
        declared = costlierGifSize(head, declared);
    if (!declared.isValid() || declared.isEmpty()) {
        m_error = QStringLiteral("The picture does not say its size");
        return QImage();
    }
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
    m_format = reader.format();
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
