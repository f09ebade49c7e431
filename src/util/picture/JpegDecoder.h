#pragma once

#include <QImage>

struct DecodeJob;

// JPEG through libjpeg-turbo, within the job's budget: the frame header is
// read and weighed before anything is decoded, every allocation of the
// library's memory manager is counted and given back as it is freed, a
// progressive picture's coefficients are held packed by the decoder itself,
// the blocks its scans visit are counted as work, and the library scales
// while it decodes (by eighths, the smallest scale that still covers the size
// wanted, or a smaller one where memory asks for it). A camera's Exif
// orientation turns the picture upright as its rows come.
class JpegDecoder
{
public:
    // Null on failure; the job's budget then says why.
    static QImage decode(DecodeJob& job);

    // The Exif orientation (1 to 8) in an APP1 segment's bytes; 1 when it names none.
    static int exifOrientation(const unsigned char* data, unsigned length);
};
