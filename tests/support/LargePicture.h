#pragma once

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

#include <string>

namespace kivo::test {

// A PNG of width×height pixels of one colour, RGBA with 8 bits a channel, made
// a row at a time: the file is small (a 10000×10000 picture is about 400 KB)
// while decoding it whole would take width×height×4 bytes. Nothing here holds
// more than one row.
inline QByteArray largeSolidPng(int width, int height, quint32 rgba = 0x3366ccff)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&png](const char* type, const QByteArray& data) {
        char length[4];
        qToBigEndian<quint32>(quint32(data.size()), length);
        png.append(length, 4);
        QByteArray body(type, 4);
        body += data;
        png += body;
        char crc[4];
        qToBigEndian<quint32>(
            quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc);
        png.append(crc, 4);
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    chunk("IHDR", header);

    // The first row with filter "none" and its pixels; every other row with
    // filter "up" and zeros (the same as the row above), which deflate
    // compresses fast and best.
    std::string first(1 + std::size_t(width) * 4, '\0');
    for (int x = 0; x < width; ++x) {
        first[1 + std::size_t(x) * 4] = char(rgba >> 24);
        first[2 + std::size_t(x) * 4] = char(rgba >> 16);
        first[3 + std::size_t(x) * 4] = char(rgba >> 8);
        first[4 + std::size_t(x) * 4] = char(rgba);
    }
    std::string same(first.size(), '\0');
    same[0] = 2;
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray compressed;
    char out[64 * 1024];
    for (int y = 0; y < height; ++y) {
        std::string& row = y == 0 ? first : same;
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, flush);
            compressed.append(out, int(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    chunk("IDAT", compressed);
    chunk("IEND", QByteArray());
    return png;
}

} // namespace kivo::test
