/*
 * Shrinks a picture by adding sampled pixels into one accumulator per target column and writing
 * out a target row once its last sampled source row has arrived. begin() has to succeed first,
 * since it allocates the image and builds the tables that say which source columns and rows count.
 * The decoder then writes through directRow() when the sizes are equal, or feeds addRow() when
 * they differ, and ends with finish(). Successive target rows share the accumulators, so emitRow()
 * zeroes them for the next one.
 */
#include "util/picture/PictureScaler.h"

#include "util/picture/DecodeBudget.h"

#include <algorithm>

// A target larger than the source is cut to the source's size, and a zero side becomes 1. m_direct
// compares the clamped target, so asking for 200×200 from a 100×100 source is direct as well.
PictureScaler::PictureScaler(QSize source, QSize target, bool alpha, DecodeBudget& budget)
    : m_source(source), m_target(target.boundedTo(source).expandedTo(QSize(1, 1))), m_alpha(alpha),
      m_direct(m_target == source), m_budget(budget)
{}

// Has to follow what begin() allocates, or the budget is charged wrongly. Scaling 800×600 to 80×60
// gives 19200 for the picture, 6720 for the axes, 2560 for the columns and 1280 for the sums:
// 29760 bytes.
qint64 PictureScaler::bytesFor(QSize source, QSize target)
{
    const qint64 picture = qint64(target.width()) * target.height() * 4;
    if (target == source)
        return picture;
    const qint64 axes =
        (qint64(source.width()) + source.height()) * 4 + (qint64(target.width()) + target.height()) * 8;
    const qint64 columns = qint64(target.width()) * samplesPerSide * 8;
    const qint64 sums = qint64(target.width()) * 4 * 4;
    return picture + axes + columns + sums;
}

// Splits the source into `target` cells and picks the middles of up to samplesPerSide equal parts
// of each. From 100 to 10, cell 0 spans indexes 0 to 9 and samples 1, 3, 6 and 8. Since target
// never exceeds source, a cell spans at least one index and so gets at least one sample.
void PictureScaler::sample(int source, int target, Axis* axis)
{
    axis->sampleCell.assign(std::size_t(source), -1);
    axis->samples.assign(std::size_t(target), 0);
    axis->lastSample.assign(std::size_t(target), 0);
    for (int t = 0; t < target; ++t) {
        // The source indexes whose cell is t: floor(s × target / source) = t.
        const qint64 first = (qint64(t) * source + target - 1) / target;
        const qint64 end = (qint64(t + 1) * source + target - 1) / target;
        const qint64 span = end - first;
        const int count = int(std::min<qint64>(span, samplesPerSide));
        for (int i = 0; i < count; ++i) {
            const int s = int(first + (qint64(2 * i + 1) * span) / (2 * count));
            axis->sampleCell[std::size_t(s)] = t;
            // s rises with i, so the value left here is the cell's highest sample.
            axis->lastSample[std::size_t(t)] = s;
        }
        axis->samples[std::size_t(t)] = count;
    }
}

bool PictureScaler::begin()
{
    m_taken = bytesFor(m_source, m_target);
    if (!m_budget.take(m_taken))
        return false;
    // Scaled or drawn, premultiplied is what Qt works in: made so, it is
    // never converted in a second copy as large.
    m_image = QImage(m_target, m_alpha && !m_direct ? QImage::Format_ARGB32_Premultiplied
                               : m_alpha            ? QImage::Format_ARGB32
                                                    : QImage::Format_RGB32);
    if (m_image.isNull()) {
        m_budget.fail(QStringLiteral("Out of memory while decoding the picture"));
        return false;
    }
    if (m_direct) {
        // Pixels no row reaches (outside a frame) are transparent.
        if (m_alpha)
            m_image.fill(Qt::transparent);
        return true;
    }
    sample(m_source.width(), m_target.width(), &m_x);
    sample(m_source.height(), m_target.height(), &m_y);
    for (int x = 0; x < m_source.width(); ++x) {
        if (m_x.sampleCell[std::size_t(x)] >= 0) {
            m_columns.push_back(x);
            m_columnCell.push_back(m_x.sampleCell[std::size_t(x)]);
        }
    }
    m_sums.assign(std::size_t(m_target.width()) * 4, 0);
    return true;
}

QRgb* PictureScaler::directRow(int y)
{
    if (!m_direct || y < 0 || y >= m_image.height())
        return nullptr;
    return reinterpret_cast<QRgb*>(m_image.scanLine(y));
}

// Direct mode is ruled out first because begin() leaves m_y empty there.
bool PictureScaler::rowWanted(int y) const
{
    return !m_direct && y >= 0 && y < m_source.height() && m_y.sampleCell[std::size_t(y)] >= 0;
}

void PictureScaler::addRow(int y, const QRgb* pixels)
{
    if (!rowWanted(y))
        return;
    std::uint32_t* sums = m_sums.data();
    const int* cells = m_columnCell.data();
    // A null row adds nothing but still counts as sampled: it can complete a target row below, and
    // it dilutes the alpha mean.
    const std::size_t count = pixels ? m_columns.size() : 0;
    if (m_alpha) {
        for (std::size_t i = 0; i < count; ++i) {
            const QRgb pixel = pixels[i];
            const std::uint32_t alpha = qAlpha(pixel);
            std::uint32_t* cell = sums + std::size_t(cells[i]) * 4;
            cell[0] += alpha;
            cell[1] += std::uint32_t(qRed(pixel)) * alpha;
            cell[2] += std::uint32_t(qGreen(pixel)) * alpha;
            cell[3] += std::uint32_t(qBlue(pixel)) * alpha;
        }
    } else {
        // Every pixel opaque: weighing by alpha would only multiply by 255.
        for (std::size_t i = 0; i < count; ++i) {
            const QRgb pixel = pixels[i];
            std::uint32_t* cell = sums + std::size_t(cells[i]) * 4;
            cell[0] += 1;
            cell[1] += qRed(pixel);
            cell[2] += qGreen(pixel);
            cell[3] += qBlue(pixel);
        }
    }
    const int cell = m_y.sampleCell[std::size_t(y)];
    // Relies on rows coming in ascending order: the last sampled row closes the cell.
    if (m_y.lastSample[std::size_t(cell)] == y)
        emitRow(cell);
}

void PictureScaler::emitRow(int targetRow)
{
    auto* out = reinterpret_cast<QRgb*>(m_image.scanLine(targetRow));
    const std::uint32_t rows = std::uint32_t(m_y.samples[std::size_t(targetRow)]);
    for (int x = 0; x < m_target.width(); ++x) {
        std::uint32_t* cell = m_sums.data() + std::size_t(x) * 4;
        const std::uint32_t samples = rows * std::uint32_t(m_x.samples[std::size_t(x)]);
        // The weight: alpha summed, or the count of opaque pixels.
        const std::uint32_t weight = cell[0];
        if (weight == 0) {
            out[x] = m_alpha ? 0 : qRgb(0, 0, 0);
        } else if (m_alpha) {
            // The mean of colours weighted by alpha, premultiplied: sum(c × a) / (255 × samples).
            const std::uint32_t scale = 255 * samples;
            // Adding half the divisor rounds to nearest. One opaque red and one transparent sample
            // give (65025 + 255) / 510 = 128 for red and (255 + 1) / 2 = 128 for alpha.
            const int red = int((cell[1] + scale / 2) / scale);
            const int green = int((cell[2] + scale / 2) / scale);
            const int blue = int((cell[3] + scale / 2) / scale);
            const int alpha = int((weight + samples / 2) / samples);
            // A premultiplied colour may not exceed its alpha, so the separately rounded values
            // are capped.
            out[x] = qRgba(qMin(red, alpha), qMin(green, alpha), qMin(blue, alpha), alpha);
        } else {
            out[x] = qRgb(int((cell[1] + weight / 2) / weight), int((cell[2] + weight / 2) / weight),
                          int((cell[3] + weight / 2) / weight));
        }
        cell[0] = cell[1] = cell[2] = cell[3] = 0;
    }
    ++m_rowsEmitted;
}

QImage PictureScaler::finish()
{
    if (!m_direct && m_rowsEmitted != m_target.height()) {
        m_budget.fail(QStringLiteral("The picture ends early"));
        return QImage();
    }
    // Rows written in place were plain ARGB: made premultiplied where they lie.
    if (m_direct && m_alpha)
        m_image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return m_image;
}
