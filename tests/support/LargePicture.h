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
// A PNG chunk of `type` around `data`, with its length and check sum.
inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk;
    char length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    chunk.append(length, 4);
    QByteArray body(type, 4);
    body += data;
    chunk += body;
    char crc[4];
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc);
    chunk.append(crc, 4);
    return chunk;
}

// `gray`: one byte a pixel (colour type 0), the colour's red byte as its level.
// `beforeImage`: chunks put between the header and the pixels.
inline QByteArray largeSolidPng(int width, int height, quint32 rgba = 0x3366ccff, bool gray = false,
                                const QByteArray& beforeImage = QByteArray())
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&png](const char* type, const QByteArray& data) { png += pngChunk(type, data); };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8;            // bits per channel
    header[9] = gray ? 0 : 6; // gray, or RGBA
    chunk("IHDR", header);
    png += beforeImage;

    // The first row with filter "none" and its pixels; every other row with
    // filter "up" and zeros (the same as the row above), which deflate
    // compresses best. A run of such rows is deflated once after a full
    // flush, which forgets all before it, and its block repeated.
    const std::size_t channels = gray ? 1 : 4;
    std::string first(1 + std::size_t(width) * channels, '\0');
    for (int x = 0; x < width; ++x) {
        for (std::size_t c = 0; c < channels; ++c)
            first[1 + std::size_t(x) * channels + c] = char(rgba >> (24 - 8 * c));
    }
    std::string same(first.size(), '\0');
    same[0] = 2;
    constexpr int runRows = 64;
    std::string run;
    for (int i = 0; i < runRows && i < height - 1; ++i)
        run += same;
    const int runs = height > 1 ? (height - 1) / runRows : 0;
    std::string rest;
    for (int i = 0; i < (height > 1 ? (height - 1) % runRows : 0); ++i)
        rest += same;

    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY); // raw deflate
    const auto deflated = [&stream](std::string& data, int flush) {
        QByteArray out;
        char buffer[64 * 1024];
        stream.next_in = reinterpret_cast<Bytef*>(data.data());
        stream.avail_in = uInt(data.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, int(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        return out;
    };
    QByteArray compressed("\x78\xda", 2); // zlib's header: deflate, best compression
    compressed += deflated(first, Z_FULL_FLUSH);
    uLong adler = adler32(1, reinterpret_cast<const Bytef*>(first.data()), uInt(first.size()));
    if (runs > 0) {
        const QByteArray block = deflated(run, Z_FULL_FLUSH);
        const uLong runAdler = adler32(1, reinterpret_cast<const Bytef*>(run.data()), uInt(run.size()));
        for (int i = 0; i < runs; ++i) {
            compressed += block;
            adler = adler32_combine(adler, runAdler, z_off_t(run.size()));
        }
    }
    compressed += deflated(rest, Z_FINISH);
    adler = adler32_combine(adler, adler32(1, reinterpret_cast<const Bytef*>(rest.data()), uInt(rest.size())),
                            z_off_t(rest.size()));
    deflateEnd(&stream);
    char check[4];
    qToBigEndian<quint32>(quint32(adler), check);
    compressed.append(check, 4);
    chunk("IDAT", compressed);
    chunk("IEND", QByteArray());
    return png;
}

} // namespace kivo::test
