#pragma once

// Pictures as people make them, written by the libraries themselves at test
// time: a camera's JPEG in the subsampling and scans it chose, with the Exif
// orientation a phone held upright writes, a JPEG of a great many scans, an
// interlaced RGBA screenshot, 16-bit gray PNG with a transparent key. Link
// libjpeg and libpng.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtEndian>

#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace kivo::test {

// A scene: smooth light over the frame and a few edges, as a photo shows;
// cheap to make at camera sizes.
inline QImage photoScene(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width();
    const int h = size.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool edge = ((x / (w / 7 + 1)) + (y / (h / 5 + 1))) % 2 == 0;
            const int r = 40 + x * 170 / w + (edge ? 30 : 0);
            const int g = 60 + y * 150 / h;
            const int b = 200 - (x + y) * 150 / (w + h) + (edge ? 0 : 20);
            row[x] = qRgb(r, g, b);
        }
    }
    return image;
}

inline void appendPngBytes(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), int(length));
}

// A JPEG as a camera writes it: 4:2:0 or 4:4:4, baseline or progressive
// (libjpeg's own progression: ten scans), or, given, the scans of `script`.
inline QByteArray cameraJpeg(const QImage& picture, int quality, bool progressive, bool subsampled,
                             const std::vector<jpeg_scan_info>* script = nullptr)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    const int factor = subsampled ? 2 : 1;
    info.comp_info[0].h_samp_factor = factor;
    info.comp_info[0].v_samp_factor = factor;
    if (script) {
        info.scan_info = script->data();
        info.num_scans = int(script->size());
    } else if (progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return bytes;
}

// Every coefficient of each component a scan of its own, each refined bit
// by bit: a valid progressive JPEG of about 14 scans a coefficient, which no
// encoder makes of a photo (its own progression has ten in all).
inline QByteArray jpegOfManyScans(const QImage& picture, std::vector<jpeg_scan_info>* keep)
{
    constexpr int bits = 6;
    keep->clear();
    keep->push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c) {
        for (int k = 1; k < 64; ++k) {
            keep->push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, 0, bits});
            for (int al = bits - 1; al >= 0; --al)
                keep->push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, al + 1, al});
        }
    }
    return cameraJpeg(picture, 90, true, true, keep);
}

// The Exif block a camera writes its orientation in, placed after the start.
inline QByteArray withExifOrientation(const QByteArray& jpeg, int orientation)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\x01\0", 2);                     // one entry
    tiff += QByteArray("\x12\x01\x03\0\x01\0\0\0", 8);   // orientation, a short, one of them
    tiff += char(orientation) + QByteArray("\0\0\0", 3); // its value
    tiff += QByteArray("\0\0\0\0", 4);                   // no next directory
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    char length[2];
    qToBigEndian<quint16>(quint16(body.size() + 2), length);
    segment.append(length, 2);
    segment += body;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// An interlaced RGBA PNG of the picture, which Qt's writer never makes;
// `level`: zlib's, 1 for large pictures made quickly.
inline QByteArray interlacedPng(const QImage& picture, int level = 6)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return QByteArray();
    }
    png_set_write_fn(png, &bytes, appendPngBytes, nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(image.constScanLine(y));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// A gray PNG of `depth` bits a sample whose sample at (x, y) is `sample(x,
// y)`, with `key` (when not negative) the sample that stands for transparent;
// `sameRows`: every row is the first (made once, for large pictures).
template <typename Sample>
QByteArray grayPng(QSize size, int depth, int key, bool interlaced, Sample sample, bool sameRows = false)
{
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return QByteArray();
    }
    png_set_write_fn(png, &bytes, appendPngBytes, nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(size.width()), png_uint_32(size.height()), depth, PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (key >= 0) {
        png_color_16 colour{};
        colour.gray = png_uint_16(key);
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    const int bytesPerSample = depth / 8;
    std::vector<png_byte> row(size_t(size.width()) * size_t(bytesPerSample));
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width() && !(sameRows && (y > 0 || pass > 0)); ++x) {
                const unsigned value = sample(x, y);
                if (bytesPerSample == 2) {
                    row[size_t(x) * 2] = png_byte(value >> 8);
                    row[size_t(x) * 2 + 1] = png_byte(value);
                } else {
                    row[size_t(x)] = png_byte(value);
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

} // namespace kivo::test
