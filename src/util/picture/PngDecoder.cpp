#include "util/picture/PngDecoder.h"

#include "util/picture/BoundedImageReader.h"
#include "util/picture/DecodeBudget.h"
#include "util/picture/DecodeJob.h"
#include "util/picture/PictureScaler.h"

#include <QIODevice>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Ancillary chunks libpng would otherwise read, some of them inflated
// (zTXt, iTXt, iCCP) before a single pixel: none changes what is shown here.
const png_byte skippedPngChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
                                    "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr int skippedPngChunkCount = 17;

// What the decode holds while libpng may jump out of it: nothing here is
// destroyed by the jump, the state lives in the caller's frame.
struct PngState
{
    DecodeJob* job = nullptr;
    DecodeBudget* budget = nullptr;
    char message[200] = {};

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    bool interlaced = false;
    // Made at most a sixteenth of its size each way (a thumbnail, an avatar):
    // the first of the seven passes, every eighth pixel of every eighth row,
    // is all that is read, each pixel made the mean of at least 2×2 of them.
    bool firstPassOnly = false;
    std::vector<int> passColumns; // the row's columns of the first pass the scaler asks for
    bool alpha = false;
    QRgb palette[256] = {};
    bool hasKey = false; // one colour that stands for transparent (tRNS of gray or RGB)
    png_uint_16 keyGray = 0;
    png_uint_16 keyRed = 0;
    png_uint_16 keyGreen = 0;
    png_uint_16 keyBlue = 0;

    std::unique_ptr<PictureScaler> scaler;
    std::vector<QRgb> converted;
    unsigned char* row = nullptr;   // one row, counted in the budget
    unsigned char* whole = nullptr; // every row of an interlaced picture
    png_bytep* rows = nullptr;
    bool inPlace = false; // the rows inflated into the picture's own

    ~PngState()
    {
        budget->release(row);
        budget->release(whole);
        budget->release(rows);
    }

    bool prepare(png_structp png, png_infop info);
    bool allocateRows(size_t rowBytes);
    void convert(const unsigned char* bytes, const int* columns, int count, QRgb* out) const;
    bool takeRow(int y, const unsigned char* bytes);
};

void pngFailed(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::strncpy(state->message, message ? message : "", sizeof state->message - 1);
    png_longjmp(png, 1);
}

void pngWarned(png_structp, png_const_charp) {}

png_voidp pngAllocate(png_structp png, png_alloc_size_t bytes)
{
    return static_cast<PngState*>(png_get_mem_ptr(png))->budget->allocate(bytes);
}

void pngRelease(png_structp png, png_voidp block)
{
    static_cast<PngState*>(png_get_mem_ptr(png))->budget->release(block);
}

void pngRead(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (!state->budget->inTime())
        png_error(png, "out of time");
    if (state->job->device->read(reinterpret_cast<char*>(data), qint64(length)) != qint64(length))
        png_error(png, "The picture ends early");
}

bool PngState::prepare(png_structp png, png_infop info)
{
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    interlaced = interlace != PNG_INTERLACE_NONE;
    const QSize declared(static_cast<int>(width), static_cast<int>(height));
    if (!job->declaredAllowed(declared))
        return false;
    // Every row is inflated whatever size the picture is made: its data, not
    // its pixels, is the work.
    const qint64 rowBytes = (qint64(width) * png_get_channels(png, info) * bitDepth + 7) / 8 + 1;
    if (rowBytes * qint64(height) > BoundedImageReader::largestPngDataBytes) {
        budget->fail(QStringLiteral("The picture is too large (%1×%2)").arg(width).arg(height));
        return false;
    }
    png_bytep trnsAlpha = nullptr;
    int trnsCount = 0;
    png_color_16p trnsColor = nullptr;
    const bool trns = png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColor) != 0;
    alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colors = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &colors, &count) || !colors) {
            budget->fail(QStringLiteral("The picture has no palette"));
            return false;
        }
        // An index past the palette is black, as libpng reads it.
        for (int i = 0; i < 256; ++i)
            palette[i] = qRgb(0, 0, 0);
        for (int i = 0; i < qMin(count, 256); ++i) {
            const int a = (trns && trnsAlpha && i < trnsCount) ? trnsAlpha[i] : 255;
            palette[i] = qRgba(colors[i].red, colors[i].green, colors[i].blue, a);
        }
    } else if (trns && trnsColor) {
        hasKey = true;
        keyGray = trnsColor->gray;
        keyRed = trnsColor->red;
        keyGreen = trnsColor->green;
        keyBlue = trnsColor->blue;
    }
    const QSize target = job->targetFor(declared).boundedTo(declared);
    const QSize firstPass((declared.width() + 7) / 8, (declared.height() + 7) / 8);
    firstPassOnly = interlaced && qint64(target.width()) * 16 <= declared.width() &&
                    qint64(target.height()) * 16 <= declared.height();
    scaler = std::make_unique<PictureScaler>(firstPassOnly ? firstPass : declared, target, alpha, *budget);
    return scaler->begin();
}

bool PngState::allocateRows(size_t rowBytes)
{
    if (firstPassOnly) {
        // Its rows come in order, each into a row of the picture's width.
        row = static_cast<unsigned char*>(budget->allocate(rowBytes));
        if (scaler->directRow(0)) {
            for (png_uint_32 x = 0; x < width; x += 8)
                passColumns.push_back(int(x));
        } else {
            for (int c : scaler->columns())
                passColumns.push_back(c * 8);
        }
        converted.resize(passColumns.size());
        return row != nullptr;
    }
    if (!interlaced) {
        row = static_cast<unsigned char*>(budget->allocate(rowBytes));
        converted.resize(scaler->directRow(0) ? 0 : scaler->columns().size());
        return row != nullptr;
    }
    // An interlaced picture's rows come pass by pass. Made at its own size,
    // each row's bytes are inflated into the picture's own row (never wider:
    // at most four bytes a pixel once 16 bits are cut to 8) and made pixels
    // there; made smaller, it is held whole first.
    rows = static_cast<png_bytep*>(budget->allocate(sizeof(png_bytep) * height));
    if (!rows)
        return false;
    if (scaler->directRow(0) && rowBytes <= size_t(width) * sizeof(QRgb)) {
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = reinterpret_cast<png_bytep>(scaler->directRow(int(y)));
        if (!budget->take(qint64(width) * qint64(sizeof(QRgb))))
            return false;
        converted.resize(width);
        inPlace = true;
        return true;
    }
    whole = static_cast<unsigned char*>(budget->allocate(rowBytes * height));
    if (!whole)
        return false;
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = whole + rowBytes * y;
    converted.resize(scaler->directRow(0) ? 0 : scaler->columns().size());
    return true;
}

// Pixels of a row as libpng gives it after strip_16 and packing (a byte per
// sample) at the given columns, or at every column when `columns` is null;
// one loop per colour type, as this runs for every pixel of a picture.
void PngState::convert(const unsigned char* bytes, const int* columns, int count, QRgb* out) const
{
    const auto at = [columns](int i) { return columns ? columns[i] : i; };
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        for (int i = 0; i < count; ++i)
            out[i] = palette[bytes[at(i)]];
        return;
    case PNG_COLOR_TYPE_GRAY: {
        const int scale = bitDepth < 8 ? 255 / ((1 << bitDepth) - 1) : 1;
        const int key = !hasKey ? -1 : bitDepth == 16 ? keyGray >> 8 : keyGray;
        for (int i = 0; i < count; ++i) {
            const int raw = bytes[at(i)];
            out[i] = raw == key ? 0 : 0xff000000u | 0x010101u * unsigned(raw * scale);
        }
        return;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        for (int i = 0; i < count; ++i) {
            const unsigned char* p = bytes + 2 * at(i);
            out[i] = qRgba(p[0], p[0], p[0], p[1]);
        }
        return;
    case PNG_COLOR_TYPE_RGB: {
        const int shift = bitDepth == 16 ? 8 : 0;
        const QRgb key = hasKey ? qRgb(keyRed >> shift, keyGreen >> shift, keyBlue >> shift) : 0;
        for (int i = 0; i < count; ++i) {
            const unsigned char* p = bytes + 3 * at(i);
            const QRgb pixel = qRgb(p[0], p[1], p[2]);
            out[i] = hasKey && pixel == key ? 0 : pixel;
        }
        return;
    }
    default:
        for (int i = 0; i < count; ++i) {
            const unsigned char* p = bytes + 4 * at(i);
            out[i] = qRgba(p[0], p[1], p[2], p[3]);
        }
        return;
    }
}

bool PngState::takeRow(int y, const unsigned char* bytes)
{
    if (firstPassOnly) {
        if (y % 8 != 0)
            return budget->inTime();
        const int passRow = y / 8;
        if (QRgb* out = scaler->directRow(passRow)) {
            convert(bytes, passColumns.data(), int(passColumns.size()), out);
        } else if (scaler->rowWanted(passRow)) {
            convert(bytes, passColumns.data(), int(passColumns.size()), converted.data());
            scaler->addRow(passRow, converted.data());
        }
        return budget->inTime();
    }
    if (inPlace) {
        // The row's bytes lie where its pixels go: made beside, then copied over.
        convert(bytes, nullptr, int(width), converted.data());
        std::memcpy(scaler->directRow(y), converted.data(), size_t(width) * sizeof(QRgb));
    } else if (QRgb* out = scaler->directRow(y)) {
        convert(bytes, nullptr, int(width), out);
    } else if (scaler->rowWanted(y)) {
        const std::vector<int>& columns = scaler->columns();
        convert(bytes, columns.data(), int(columns.size()), converted.data());
        scaler->addRow(y, converted.data());
    }
    return budget->inTime();
}

// No object with a destructor lives in this frame: libpng leaves it by longjmp.
bool readPng(PngState& state)
{
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, pngFailed, pngWarned, &state,
                                               pngAllocate, pngRelease);
    if (!png) {
        state.budget->fail(QStringLiteral("Cannot read the picture"));
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        state.budget->fail(QStringLiteral("Cannot read the picture"));
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        state.budget->fail(QString::fromLatin1(state.message));
        return false;
    }
    png_set_read_fn(png, &state, pngRead);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skippedPngChunks, skippedPngChunkCount);
    png_set_user_limits(png, 65535, 65535);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 1024 * 1024);
    png_read_info(png, info);
    bool read = state.prepare(png, info);
    if (read) {
        // A transparent key of 16 bits is compared with the whole sample
        // before the samples are cut to 8 bits: libpng makes it alpha first.
        if (state.bitDepth == 16 && state.hasKey) {
            png_set_tRNS_to_alpha(png);
            state.hasKey = false;
            state.colorType |= PNG_COLOR_MASK_ALPHA;
        }
        if (state.bitDepth == 16)
            png_set_strip_16(png);
        if (state.bitDepth < 8)
            png_set_packing(png);
        if (state.interlaced)
            png_set_interlace_handling(png);
        png_read_update_info(png, info);
        read = state.allocateRows(png_get_rowbytes(png, info));
    }
    if (read && state.firstPassOnly) {
        // The first pass's rows, in order; the passes after it are never inflated.
        for (png_uint_32 y = 0; read && y < state.height; ++y) {
            png_read_row(png, state.row, nullptr);
            read = state.takeRow(int(y), state.row);
        }
    } else if (read && state.interlaced) {
        png_read_image(png, state.rows);
        for (png_uint_32 y = 0; read && y < state.height; ++y)
            read = state.takeRow(int(y), state.rows[y]);
    } else {
        for (png_uint_32 y = 0; read && y < state.height; ++y) {
            png_read_row(png, state.row, nullptr);
            read = state.takeRow(int(y), state.row);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return read;
}

} // namespace

QImage PngDecoder::decode(DecodeJob& job)
{
    PngState state;
    state.job = &job;
    state.budget = job.budget;
    if (!readPng(state))
        return QImage();
    return state.scaler->finish();
}
