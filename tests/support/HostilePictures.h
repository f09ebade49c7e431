#pragma once

#include "LargePicture.h"
#include "PictureSamples.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QtEndian>

#include <zlib.h>

#include <string>

namespace kivo::test {

// Small files that ask a decoder for far more than they weigh: text chunks
// and colour profiles inflated before any pixel, a progressive JPEG's
// coefficients of its claimed size, a gray PNG larger than any bound, a GIF's
// huge screen and thousands of frames. Each is a file of its format,
// claiming `declaredPixels`; `pastBudget`: decoding it takes more than any
// decode may, or its bytes cannot hold what it claims (a progressive JPEG's
// first scan alone needs a bit a block), so every way in refuses it, where
// the others are shown (made small) wherever their format and claimed size
// are allowed.
struct HostilePicture
{
    QByteArray name;
    QByteArray bytes;
    QByteArray format;
    qint64 declaredPixels = 0;
    bool pastBudget = false;
};

// zlib's stream of `count` bytes of one letter: about 1 KB per MB.
inline QByteArray deflatedRun(int count)
{
    const std::string run(std::size_t(count), 'A');
    uLongf size = compressBound(uLong(run.size()));
    QByteArray out(int(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(run.data()),
                  uLong(run.size()), Z_BEST_COMPRESSION) != Z_OK)
        return QByteArray();
    out.resize(int(size));
    return out;
}

// A 16×16 PNG carrying `chunks` chunks of `type` ("zTXt", "iTXt" or "iCCP")
// before its pixels, each inflating to `inflated` bytes: under libpng's own
// limit of 8 MB a chunk.
inline QByteArray pngWithInflatingChunks(const char* type, int chunks, int inflated = 7'900'000)
{
    const QByteArray run = deflatedRun(inflated);
    const QByteArray kind(type);
    QByteArray data;
    if (kind == "zTXt")
        data = QByteArray("Comment\0\0", 9) + run; // keyword, method
    else if (kind == "iTXt")
        data = QByteArray("Comment\0\1\0\0\0", 12) + run; // keyword, compressed, method, language, keyword
    else
        data = QByteArray("Profile\0\0", 9) + run; // name, method
    QByteArray before;
    for (int i = 0; i < chunks; ++i)
        before += pngChunk(type, data);
    return largeSolidPng(16, 16, 0x3366ccff, false, before);
}

// A progressive JPEG of a few KB whose frame header claims width×height.
inline QByteArray progressiveJpegClaiming(int width, int height)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        return QByteArray();
    const int frame = bytes.indexOf(QByteArray("\xff\xc2", 2));
    if (frame < 0)
        return QByteArray();
    qToBigEndian<quint16>(quint16(height), bytes.data() + frame + 5);
    qToBigEndian<quint16>(quint16(width), bytes.data() + frame + 7);
    return bytes;
}

// A GIF of `frames` frames of one pixel on a width×height screen.
inline QByteArray gifWithFrames(int frames, int width, int height)
{
    QByteArray gif = smallGif(width, height);
    gif.chop(1); // its end
    const QByteArray frame = gif.right(15);
    for (int i = 1; i < frames; ++i)
        gif += frame;
    return gif + ";";
}

// The table of hostile pictures, each at several sizes; made once per process.
inline const QList<HostilePicture>& hostilePictures()
{
    static const QList<HostilePicture> pictures = {
        {"PNG, 10 zTXt chunks of 7.9 MB", pngWithInflatingChunks("zTXt", 10), "png", 256},
        {"PNG, 60 zTXt chunks of 7.9 MB", pngWithInflatingChunks("zTXt", 60), "png", 256},
        {"PNG, 10 iTXt chunks of 7.9 MB", pngWithInflatingChunks("iTXt", 10), "png", 256},
        {"PNG, an iCCP profile of 7.9 MB", pngWithInflatingChunks("iCCP", 1), "png", 256},
        // A few KB cannot hold the blocks of a picture of several scans this large.
        {"progressive JPEG claiming 3000x3000", progressiveJpegClaiming(3000, 3000), "jpeg", 9'000'000, true},
        {"progressive JPEG claiming 10000x10000", progressiveJpegClaiming(10000, 10000), "jpeg", 100'000'000,
         true},
        {"progressive JPEG claiming 30000x30000", progressiveJpegClaiming(30000, 30000), "jpeg", 900'000'000,
         true},
        {"progressive JPEG claiming 65500x65500", progressiveJpegClaiming(65500, 65500), "jpeg",
         4'290'250'000, true},
        {"gray PNG of 5000x5000", largeSolidPng(5000, 5000, 0x808080ff, true), "png", 25'000'000},
        {"gray PNG of 10000x10000", largeSolidPng(10000, 10000, 0x808080ff, true), "png", 100'000'000},
        {"gray PNG of 20000x20000", largeSolidPng(20000, 20000, 0x808080ff, true), "png", 400'000'000, true},
        {"GIF with a screen of 10000x10000", smallGif(10000, 10000), "gif", 100'000'000},
        {"GIF with a screen of 65535x65535", smallGif(65535, 65535), "gif", 4'294'836'225, true},
        {"GIF of 5000 frames", gifWithFrames(5000, 2000, 2000), "gif", 4'000'000},
        {"GIF of 50000 frames", gifWithFrames(50000, 4000, 4000), "gif", 16'000'000},
    };
    return pictures;
}

} // namespace kivo::test
