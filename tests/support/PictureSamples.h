#pragma once

#include "LargePicture.h"
#include "PictureBytes.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QPair>
#include <QtEndian>

#include <zlib.h>

namespace kivo::test {

// Bytes a peer could send in place of a picture: one small picture in every
// format an installed image plugin reads (or, for a format only read, a file
// its signature names), and two files that cost far more to decode than they
// claim.
struct PictureSample
{
    QByteArray name;   // the format, or what the sample or bomb is
    QByteArray format; // Qt's name of the format the bytes are in
    QByteArray bytes;
};

// The bytes gzip-compressed, as a ".svgz" file holds them.
inline QByteArray gzipped(const QByteArray& bytes)
{
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflated data.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int done = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return done == Z_STREAM_END ? out : QByteArray();
}

inline QByteArray smallSvg()
{
    return QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                             "<rect width=\"16\" height=\"16\" fill=\"red\"/></svg>");
}

// A GIF whose screen is width×height, holding a frame of one pixel.
inline QByteArray smallGif(int width = 16, int height = 16)
{
    QByteArray gif("GIF89a");
    char size[4];
    qToLittleEndian<quint16>(quint16(width), size);
    qToLittleEndian<quint16>(quint16(height), size + 2);
    gif.append(size, 4);
    gif.append("\x80\x00\x00", 3);                              // a table of two colours follows
    gif.append("\x00\x00\x00\xff\xff\xff", 6);                  // black, white
    gif.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10); // an image of 1×1 at 0,0
    gif.append("\x02\x02\x44\x01\x00", 5);                      // its pixel
    gif.append(";");
    return gif;
}

// An icon file whose directory says 256×256 (a side of 0 means 256) around
// a PNG of side×side: Qt's icon handler tells the directory's size and
// decodes the PNG whole.
inline QByteArray icoBomb(int side = 5000)
{
    const QByteArray png = largeSolidPng(side, side);
    QByteArray ico("\x00\x00\x01\x00\x01\x00", 6); // an icon file of one image
    QByteArray entry(16, '\0');
    entry[0] = 0; // width 256
    entry[1] = 0; // height 256
    qToLittleEndian<quint16>(1, entry.data() + 4);  // planes
    qToLittleEndian<quint16>(32, entry.data() + 6); // bits per pixel
    qToLittleEndian<quint32>(quint32(png.size()), entry.data() + 8);
    qToLittleEndian<quint32>(6 + 16, entry.data() + 12);
    return ico + entry + png;
}

// A gzip-compressed SVG of a few KB whose document inflates to `elements`
// shapes: reading even its size inflates and parses the whole document.
inline QByteArray gzipSvgBomb(int elements = 100000)
{
    QByteArray svg("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">");
    svg.reserve(svg.size() + elements * 40);
    for (int i = 0; i < elements; ++i)
        svg += "<rect width=\"16\" height=\"16\" fill=\"red\"/>";
    svg += "</svg>";
    return gzipped(svg);
}

// A 16×16 picture in `format`, made by Qt's writer where it has one that Qt
// also reads back (the EPS plugin writes what only Ghostscript reads) and by
// hand for the formats Qt only reads; empty when neither knows the format.
inline QByteArray smallPictureIn(const QByteArray& format)
{
    if (format == "gif")
        return smallGif();
    if (format == "svg")
        return smallSvg();
    if (format == "svgz")
        return gzipped(smallSvg());
    if (!QImageWriter::supportedImageFormats().contains(format))
        return QByteArray();
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image) || QImage::fromData(bytes, format.constData()).isNull())
        return QByteArray();
    return bytes;
}

// The first bytes of a file of `format`, for the formats installed plugins
// only read (a camera's raw files, layered drawings, animations): what names
// the format to a reader that looks at content. A format not listed gets its
// own name and a few bytes, which names it to nothing but is still a file.
inline QByteArray signatureOf(const QByteArray& format)
{
    static const QList<QPair<QList<QByteArray>, QByteArray>> signatures = {
        {{"mng", "jng"}, QByteArray("\x8aMNG\r\n\x1a\n", 8)},
        // Camera raw files are TIFF files.
        {{"tif", "tiff", "3fr", "arw", "cr2", "dcr", "dng", "erf", "k25", "kdc", "mef", "mos", "nef",
          "nrw", "orf",  "pef", "raw", "rw2", "sr2", "srf", "srw", "x3f", "iiq", "fff", "mdc", "mrw",
          "raf", "crw",  "kc2", "rwl", "obm", "ptx", "pxn", "r3d", "rwz", "cap", "dc2", "bay", "mos"},
         QByteArray("II*\0\x08\0\0\0", 8)},
        {{"psd", "psb", "pdd", "psdt"}, QByteArray("8BPS\0\x01\0\0", 8)},
        {{"xcf"}, QByteArray("gimp xcf v011\0", 14)},
        {{"kra", "ora"}, QByteArray("PK\x03\x04\x0a\0\0\0", 8)},
        {{"ani"}, QByteArray("RIFF\x20\0\0\0ACONanih", 16)},
        {{"webp"}, QByteArray("RIFF\x20\0\0\0WEBPVP8 ", 16)},
        {{"exr"}, QByteArray("\x76\x2f\x31\x01\x02\0\0\0", 8)},
        {{"hdr"}, QByteArray("#?RADIANCE\n")},
        {{"pic"}, QByteArray("\x53\x80\xf6\x34PICT", 8)},
        {{"ras"}, QByteArray("\x59\xa6\x6a\x95\0\0\0\x10", 8)},
        {{"rgb", "rgba", "bw", "sgi"}, QByteArray("\x01\xda\x01\x01\0\x03\0\x10", 8)},
        {{"pcx"}, QByteArray("\x0a\x05\x01\x08\0\0\0\0", 8)},
        {{"eps", "epsi", "epsf"}, QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n")},
        {{"heif", "heic"},
         QByteArray("\0\0\0\x18"
                    "ftypheic\0\0\0\0",
                    16)},
        {{"avif", "avifs"},
         QByteArray("\0\0\0\x18"
                    "ftypavif\0\0\0\0",
                    16)},
        {{"jxl"}, QByteArray("\xff\x0a\xfa\x7f", 4)},
        {{"jp2", "j2k", "jpf", "jpx"}, QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12)},
        {{"dds"}, QByteArray("DDS \x7c\0\0\0", 8)},
        {{"qoi"}, QByteArray("qoif\0\0\0\x10", 8)},
        {{"icns"}, QByteArray("icns\0\0\0\x10", 8)},
        {{"jxr", "hdp", "wdp"}, QByteArray("II\xbc\x01", 4)},
    };
    for (const auto& [formats, signature] : signatures) {
        if (formats.contains(format))
            return signature + QByteArray(64, '\0');
    }
    return format + QByteArray(64, '\0');
}

// One sample for every format the installed image plugins read: a small
// picture where Qt or the test can make one, the format's signature
// (`bytes` starting with it, `name` saying so) where neither can; then the
// two bombs.
inline QList<PictureSample> peerPictureSamples()
{
    QList<PictureSample> samples;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const QByteArray picture = smallPictureIn(format);
        if (picture.isEmpty())
            samples << PictureSample{"a file whose signature names " + format, format, signatureOf(format)};
        else
            samples << PictureSample{format, format, picture};
    }
    samples << PictureSample{"an icon file claiming 256x256 around a huge PNG", "ico", icoBomb()};
    samples << PictureSample{"a gzip-compressed SVG of many shapes", "svgz", gzipSvgBomb()};
    return samples;
}

} // namespace kivo::test
