#pragma once

#include <QImage>

struct DecodeJob;

// PNG through libpng, within the job's budget: every allocation of libpng and
// zlib is counted, the chunks a picture needs no more of (text, colour
// profiles, palettes' histograms, times) are skipped unread, and rows are
// scaled as they come, whatever the colour type. An interlaced picture is
// decoded whole at its own size first, so only where that fits the budget.
class PngDecoder
{
public:
    // Null on failure; the job's budget then says why.
    static QImage decode(DecodeJob& job);
};
