#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

class DecodeBudget;

// Rows of a decoded picture made into one of the target size as they come,
// so a picture is never held at its own size to be made smaller: each target
// pixel is the mean of the source pixels of its cell, of at most
// `samplesPerSide`² of them spread evenly over it (all of them where a cell
// is that small), so the work per source row stays small however large the
// picture. At the source's own size the rows are written in place, in any
// order.
//
// The decoder asks which rows and columns it should convert (the rest it
// decodes and drops), converts them to QRgb and hands them over in order.
class PictureScaler
{
public:
    static constexpr int samplesPerSide = 4;

    // `target` at most `source` each way; `alpha`: whether the pixels may be
    // transparent (the picture is ARGB32 premultiplied, else RGB32).
    PictureScaler(QSize source, QSize target, bool alpha, DecodeBudget& budget);

    // Takes the picture's memory (and the sums') from the budget; false past it.
    bool begin();

    // At the source's size: the picture's row y to convert into (all its
    // columns, plain ARGB), in any order; null when scaling.
    QRgb* directRow(int y);

    // When scaling: the columns to convert, ascending, and whether row y is
    // one to convert; rows must then come in order, each wanted one once.
    const std::vector<int>& columns() const { return m_columns; }
    bool rowWanted(int y) const;
    // The pixels of row y at columns(), in that order; null for a row wholly transparent.
    void addRow(int y, const QRgb* pixels);

    // The picture; null unless every wanted row came.
    QImage finish();

    // The bytes begin() takes for these sizes, to weigh a decode before it starts.
    static qint64 bytesFor(QSize source, QSize target);

private:
    struct Axis
    {
        std::vector<int> sampleCell; // per source index: its target cell, or -1 when not sampled
        std::vector<int> samples;    // per target cell: how many source indexes are sampled
        std::vector<int> lastSample; // per target cell: the last sampled source index
    };
    static void sample(int source, int target, Axis* axis);
    void emitRow(int targetRow);

    QSize m_source;
    QSize m_target;
    bool m_alpha;
    bool m_direct;
    DecodeBudget& m_budget;
    qint64 m_taken = 0;
    QImage m_image;
    Axis m_x;
    Axis m_y;
    std::vector<int> m_columns;
    std::vector<int> m_columnCell;
    // Per target column: alpha, and red, green and blue weighted by alpha
    // (at most samplesPerSide² samples of 255 × 255 each: 32 bits hold them).
    std::vector<std::uint32_t> m_sums;
    int m_rowsEmitted = 0;
};
