#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace kivo::test {

// The bytes of a picture file in a format Qt writes ("PNG", "JPEG").
inline QByteArray encodedPicture(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A picture of one colour, as a file's bytes.
inline QByteArray solidPicture(const QColor& color, QSize size = QSize(80, 80), const char* format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return encodedPicture(image, format);
}

} // namespace kivo::test
