#pragma once

#include <QImage>

struct DecodeJob;

// The first frame of a GIF through giflib, within the job's budget, on the
// logical screen the header names and scaled as its rows come: a huge screen
// around a small frame costs the size wanted, and the frames after the first
// are never read, however many there are.
class GifDecoder
{
public:
    // Null on failure; the job's budget then says why.
    static QImage decode(DecodeJob& job);
};
