#include "util/picture/GifDecoder.h"

#include "util/picture/DecodeBudget.h"
#include "util/picture/DecodeJob.h"
#include "util/picture/PictureScaler.h"

#include <QIODevice>

#include <gif_lib.h>

#include <memory>
#include <vector>

namespace {

// giflib's own state: the file's structure, its code tables, two colour maps.
constexpr qint64 giflibOverhead = 64 * 1024;

class GifState
{
public:
    GifState(DecodeJob& job) : m_job(job), m_budget(*job.budget) {}
    ~GifState()
    {
        int error = 0;
        if (m_gif)
            DGifCloseFile(m_gif, &error);
    }

    QImage decode();

private:
    static int read(GifFileType* gif, GifByteType* data, int length);
    bool failed(const QString& error);
    bool readExtension();
    bool readFrame();
    bool readLine(GifPixelType* line);
    // The file row of each of the frame's rows in the order they are stored.
    int frameRow(int stored) const;
    // How many of the frame's rows, in the order they are stored, must be
    // read to have every one of its first `visible`; the rest is never read.
    int storedRowsFor(int visible) const;

    DecodeJob& m_job;
    DecodeBudget& m_budget;
    GifFileType* m_gif = nullptr;
    int m_transparent = -1;
    QRgb m_palette[256] = {};
    std::unique_ptr<PictureScaler> m_scaler;
    QImage m_image;
};

int GifState::read(GifFileType* gif, GifByteType* data, int length)
{
    auto* state = static_cast<GifState*>(gif->UserData);
    if (length <= 0 || !state->m_budget.inTime())
        return 0;
    const qint64 read = state->m_job.device->read(reinterpret_cast<char*>(data), length);
    return read < 0 ? 0 : int(read);
}

bool GifState::failed(const QString& error)
{
    m_budget.fail(error);
    return false;
}

QImage GifState::decode()
{
    if (!m_budget.take(giflibOverhead))
        return QImage();
    int error = 0;
    m_gif = DGifOpen(this, read, &error);
    if (!m_gif) {
        failed(QStringLiteral("Not a picture"));
        return QImage();
    }
    if (!m_job.declaredAllowed(QSize(m_gif->SWidth, m_gif->SHeight)))
        return QImage();
    // Extensions before the first frame (its transparency among them), then the frame.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(m_gif, &type) == GIF_ERROR || !m_budget.inTime()) {
            failed(QStringLiteral("The picture ends early"));
            return QImage();
        }
        if (type == EXTENSION_RECORD_TYPE) {
            if (!readExtension())
                return QImage();
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            return readFrame() ? m_image : QImage();
        } else {
            failed(QStringLiteral("The picture has no frame"));
            return QImage();
        }
    }
}

bool GifState::readExtension()
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(m_gif, &code, &block) == GIF_ERROR)
        return failed(QStringLiteral("The picture ends early"));
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
        m_transparent = (block[1] & 1) ? block[4] : -1;
    while (block) {
        if (DGifGetExtensionNext(m_gif, &block) == GIF_ERROR || !m_budget.inTime())
            return failed(QStringLiteral("The picture ends early"));
    }
    return true;
}

int GifState::frameRow(int stored) const
{
    if (!m_gif->Image.Interlace)
        return stored;
    // Rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3…
    static const int starts[] = {0, 4, 2, 1};
    static const int steps[] = {8, 8, 4, 2};
    const int height = m_gif->Image.Height;
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = height > starts[pass] ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
        if (stored < rows)
            return starts[pass] + stored * steps[pass];
        stored -= rows;
    }
    return -1;
}

int GifState::storedRowsFor(int visible) const
{
    if (!m_gif->Image.Interlace)
        return visible;
    int needed = 0;
    for (int stored = 0; stored < m_gif->Image.Height; ++stored) {
        if (frameRow(stored) < visible)
            needed = stored + 1;
    }
    return needed;
}

// Each pixel inflated is work, whether it lands on the screen or not.
bool GifState::readLine(GifPixelType* line)
{
    if (DGifGetLine(m_gif, line, m_gif->Image.Width) == GIF_ERROR)
        return failed(QStringLiteral("The picture ends early"));
    return m_budget.work(m_gif->Image.Width) && m_budget.inTime();
}

bool GifState::readFrame()
{
    if (DGifGetImageDesc(m_gif) == GIF_ERROR)
        return failed(QStringLiteral("The picture ends early"));
    const GifImageDesc& frame = m_gif->Image;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : m_gif->SColorMap;
    if (!colours || !colours->Colors || frame.Width <= 0 || frame.Height <= 0)
        return failed(QStringLiteral("Not a picture"));
    for (int i = 0; i < 256; ++i) {
        const GifColorType* c = i < colours->ColorCount ? &colours->Colors[i] : nullptr;
        m_palette[i] = c ? qRgb(c->Red, c->Green, c->Blue) : qRgb(0, 0, 0);
    }
    if (m_transparent >= 0)
        m_palette[m_transparent] = 0;
    const QSize screen(m_gif->SWidth, m_gif->SHeight);
    const QRect placed = QRect(frame.Left, frame.Top, frame.Width, frame.Height);
    const bool alpha = m_transparent >= 0 || !placed.contains(QRect(QPoint(0, 0), screen));
    m_scaler = std::make_unique<PictureScaler>(screen, m_job.targetFor(screen), alpha, m_budget);
    if (!m_scaler->begin())
        return false;
    const int width = frame.Width;
    const int height = frame.Height;
    // Rows below the screen are never shown: they are not read at all (a
    // frame may be far larger than its screen).
    const int visible = qBound(0, screen.height() - frame.Top, height);
    const int stored = storedRowsFor(visible);
    // The pixels of a frame that fits its screen, and a little more for one
    // that does not: a frame far wider than its screen is refused, not read.
    m_budget.setWorkLimit(qint64(screen.width()) * screen.height() + 16'000'000);
    if (!m_budget.take(width))
        return false;
    std::vector<GifPixelType> line(static_cast<size_t>(width));

    if (m_scaler->directRow(0)) {
        for (int s = 0; s < stored; ++s) {
            if (!readLine(line.data()))
                return false;
            const int row = frameRow(s);
            QRgb* out = row < visible ? m_scaler->directRow(frame.Top + row) : nullptr;
            for (int x = 0; out && x < width; ++x) {
                if (frame.Left + x < screen.width())
                    out[frame.Left + x] = m_palette[line[size_t(x)]];
            }
        }
        m_image = m_scaler->finish();
        return true;
    }

    // Scaled: the screen's rows in order. An interlaced frame is read whole first.
    std::vector<GifPixelType> whole;
    if (frame.Interlace) {
        if (!m_budget.take(qint64(width) * visible))
            return false;
        whole.resize(size_t(width) * size_t(visible));
        for (int s = 0; s < stored; ++s) {
            const int row = frameRow(s);
            if (!readLine(row < visible ? whole.data() + size_t(row) * size_t(width) : line.data()))
                return false;
        }
    }
    const std::vector<int>& columns = m_scaler->columns();
    std::vector<QRgb> converted(columns.size());
    for (int y = 0; y < screen.height(); ++y) {
        const int row = y - frame.Top;
        const bool inside = row >= 0 && row < visible;
        const GifPixelType* source = nullptr;
        if (inside && frame.Interlace) {
            source = whole.data() + size_t(row) * size_t(width);
        } else if (inside) {
            if (!readLine(line.data()))
                return false;
            source = line.data();
        }
        if (!m_budget.inTime())
            return false;
        if (!m_scaler->rowWanted(y))
            continue;
        if (!source) {
            m_scaler->addRow(y, nullptr);
            continue;
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            const int x = columns[i] - frame.Left;
            converted[i] = x >= 0 && x < width ? m_palette[source[size_t(x)]] : 0;
        }
        m_scaler->addRow(y, converted.data());
    }
    m_image = m_scaler->finish();
    return !m_image.isNull();
}

} // namespace

QImage GifDecoder::decode(DecodeJob& job)
{
    GifState state(job);
    return state.decode();
}
