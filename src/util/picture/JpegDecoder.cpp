#include "util/picture/JpegDecoder.h"

#include "util/picture/BoundedImageReader.h"
#include "util/picture/DecodeBudget.h"
#include "util/picture/DecodeJob.h"

#include <QIODevice>
#include <QtAlgorithms>

#include <csetjmp>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// The library's own structures and the slack of its pools, beyond what it asks for.
constexpr qint64 jpegOverhead = 256 * 1024;

// Rows held before they are placed turned: a cache line of a turned row's pixels.
constexpr int stripRows = 16;

// The packed coefficients of a progressive photo for each byte of its file
// (a camera's 12 megapixels in 9 MB hold about 4 MB... measured below).
constexpr qint64 packedBytesPerFileByte = 6;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE rgb32Space = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE rgb32Space = JCS_EXT_ARGB;
#endif

// The coefficients of one component of a picture of several scans, which
// the library keeps from the first scan to the last: held packed, each block
// as the mask of its coefficients that are not zero and those alone, so a
// camera's photo takes a fraction of the library's 128 bytes a block (most
// coefficients of a photo are zero). The library sees a window of full
// blocks, the rows it asks for, packed again when it asks for others; as the
// library reads rows in order, scan after scan, each row is unpacked and
// packed once a scan. Every byte held is counted in the budget.
struct SparseBlocks
{
    JDIMENSION blocksPerRow = 0;
    JDIMENSION rows = 0;
    JDIMENSION maxAccess = 0;
    std::vector<std::vector<unsigned char>> packed; // per row of blocks; empty: all zero
    std::vector<JCOEF> window;                      // DCTSIZE2 a block
    std::vector<JBLOCKROW> windowRows;
    JDIMENSION first = 0;
    JDIMENSION count = 0;
    bool dirty = false;
};

// What the decode holds while libjpeg may jump out of it: the state lives in
// the caller's frame, and the library reaches it through client_data.
struct JpegState
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    DecodeJob* job = nullptr;
    DecodeBudget* budget = nullptr;
    char message[JMSG_LENGTH_MAX] = {};
    JOCTET buffer[16 * 1024] = {};
    bool created = false;

    // The memory manager's own methods, called by the counting ones.
    decltype(jpeg_memory_mgr::alloc_small) allocSmall = nullptr;
    decltype(jpeg_memory_mgr::alloc_large) allocLarge = nullptr;
    decltype(jpeg_memory_mgr::alloc_sarray) allocSarray = nullptr;
    decltype(jpeg_memory_mgr::alloc_barray) allocBarray = nullptr;
    decltype(jpeg_memory_mgr::request_virt_sarray) requestSarray = nullptr;
    decltype(jpeg_memory_mgr::request_virt_barray) requestBarray = nullptr;
    decltype(jpeg_memory_mgr::free_pool) freePool = nullptr;
    decltype(jpeg_memory_mgr::realize_virt_arrays) realizeArrays = nullptr;
    // The coefficient arrays, held here rather than by the library.
    std::vector<std::unique_ptr<SparseBlocks>> sparse;
    qint64 sparseBytes = 0;
    std::vector<unsigned char> packing;
    // What the library took from the budget, per pool: given back as the
    // pool is freed, and all of it when the decompressor goes.
    qint64 pooled[JPOOL_NUMPOOLS] = {};
    qint64 overhead = 0;
    // While the scans of a picture of several are read, before any row is made.
    bool loading = false;

    QImage image;
    // The rows the library writes when they are not written in place (CMYK
    // ones, or ones placed turned): a strip of them, so that a turned
    // picture's columns are written a cache line at a time.
    std::vector<JSAMPLE> row;
    QSize target;
    // The camera's orientation the rows are placed by (1: as they come).
    int turn = 1;

    ~JpegState()
    {
        if (created)
            jpeg_destroy_decompress(&info);
        for (qint64& bytes : pooled)
            budget->give(std::exchange(bytes, 0));
        budget->give(overhead);
        budget->give(sparseBytes);
    }

    bool prepare();
    bool allocateOutput();
    bool flush(SparseBlocks& blocks);
    void load(SparseBlocks& blocks, JDIMENSION first);
    void placeRows(int first, int count);
    int orientation() const;
};

JpegState* stateOf(j_common_ptr info)
{
    return static_cast<JpegState*>(info->client_data);
}

[[noreturn]] void jpegStop(j_common_ptr info)
{
    std::longjmp(stateOf(info)->jump, 1);
}

[[noreturn]] void jpegFailed(j_common_ptr info)
{
    JpegState* state = stateOf(info);
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings (corrupt data, a picture ending early) are what Qt's reader
// shows through too: the rows decoded so far and grey after them.
void jpegMessage(j_common_ptr, int) {}

void jpegTake(j_common_ptr info, int pool, qint64 bytes)
{
    JpegState* state = stateOf(info);
    if (pool < 0 || pool >= JPOOL_NUMPOOLS || !state->budget->take(bytes))
        jpegStop(info);
    state->pooled[pool] += bytes;
}

void jpegFreePool(j_common_ptr info, int pool)
{
    JpegState* state = stateOf(info);
    state->freePool(info, pool);
    if (pool >= 0 && pool < JPOOL_NUMPOOLS)
        state->budget->give(std::exchange(state->pooled[pool], 0));
}

void* jpegAllocSmall(j_common_ptr info, int pool, size_t bytes)
{
    jpegTake(info, pool, qint64(bytes));
    return stateOf(info)->allocSmall(info, pool, bytes);
}

void* jpegAllocLarge(j_common_ptr info, int pool, size_t bytes)
{
    jpegTake(info, pool, qint64(bytes));
    return stateOf(info)->allocLarge(info, pool, bytes);
}

JSAMPARRAY jpegAllocSarray(j_common_ptr info, int pool, JDIMENSION perRow, JDIMENSION rows)
{
    jpegTake(info, pool,
             qint64(perRow) * rows * qint64(sizeof(JSAMPLE)) + qint64(rows) * qint64(sizeof(JSAMPROW)));
    return stateOf(info)->allocSarray(info, pool, perRow, rows);
}

JBLOCKARRAY jpegAllocBarray(j_common_ptr info, int pool, JDIMENSION perRow, JDIMENSION rows)
{
    jpegTake(info, pool,
             qint64(perRow) * rows * qint64(sizeof(JBLOCK)) + qint64(rows) * qint64(sizeof(JBLOCKROW)));
    return stateOf(info)->allocBarray(info, pool, perRow, rows);
}

// The whole-image buffers are counted when asked for, at their full size:
// the manager allocates them later out of sight of the methods above.
jvirt_sarray_ptr jpegRequestSarray(j_common_ptr info, int pool, boolean zero, JDIMENSION perRow,
                                   JDIMENSION rows, JDIMENSION access)
{
    jpegTake(info, pool, qint64(perRow) * rows * qint64(sizeof(JSAMPLE)));
    return stateOf(info)->requestSarray(info, pool, zero, perRow, rows, access);
}

// The coefficient arrays are the decoder's own (SparseBlocks): counted as
// they grow, from the mask of each block on.
jvirt_barray_ptr jpegRequestBarray(j_common_ptr info, int, boolean, JDIMENSION perRow, JDIMENSION rows,
                                   JDIMENSION access)
{
    JpegState* state = stateOf(info);
    const JDIMENSION reach = qMin(access, rows);
    const qint64 window = qint64(perRow) * reach * qint64(sizeof(JBLOCK) + sizeof(JBLOCKROW));
    const qint64 rowVectors = qint64(rows) * qint64(sizeof(std::vector<unsigned char>));
    if (perRow == 0 || rows == 0 || !state->budget->take(window + rowVectors))
        jpegStop(info);
    state->sparseBytes += window + rowVectors;
    state->sparse.push_back(std::make_unique<SparseBlocks>());
    SparseBlocks& blocks = *state->sparse.back();
    blocks.blocksPerRow = perRow;
    blocks.rows = rows;
    blocks.maxAccess = reach;
    blocks.packed.resize(rows);
    blocks.window.resize(size_t(perRow) * reach * DCTSIZE2);
    blocks.windowRows.resize(reach);
    for (JDIMENSION i = 0; i < reach; ++i)
        blocks.windowRows[i] =
            reinterpret_cast<JBLOCKROW>(blocks.window.data() + size_t(i) * perRow * DCTSIZE2);
    return reinterpret_cast<jvirt_barray_ptr>(&blocks);
}

void jpegRealizeArrays(j_common_ptr info)
{
    // The library's own arrays of samples, if any; the coefficients need nothing more.
    stateOf(info)->realizeArrays(info);
}

JBLOCKARRAY jpegAccessBarray(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                             boolean writable)
{
    JpegState* state = stateOf(info);
    auto* blocks = reinterpret_cast<SparseBlocks*>(array);
    if (start + count > blocks->rows || count > blocks->maxAccess || count == 0) {
        state->budget->fail(QStringLiteral("Not a picture"));
        jpegStop(info);
    }
    if (start < blocks->first || start + count > blocks->first + blocks->count) {
        if (!state->flush(*blocks))
            jpegStop(info);
        state->load(*blocks, start);
    }
    if (writable)
        blocks->dirty = true;
    return blocks->windowRows.data() + (start - blocks->first);
}

void jpegSourceStart(j_decompress_ptr) {}
void jpegSourceEnd(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr info)
{
    JpegState* state = stateOf(reinterpret_cast<j_common_ptr>(info));
    if (!state->budget->inTime())
        jpegStop(reinterpret_cast<j_common_ptr>(info));
    qint64 read =
        state->job->device->read(reinterpret_cast<char*>(state->buffer), qint64(sizeof state->buffer));
    if (read <= 0) {
        // The picture ended early: an end marker stands in, as libjpeg's own sources do.
        WARNMS(info, JWRN_JPEG_EOF);
        state->buffer[0] = 0xFF;
        state->buffer[1] = JPEG_EOI;
        read = 2;
    }
    info->src->next_input_byte = state->buffer;
    info->src->bytes_in_buffer = size_t(read);
    return TRUE;
}

void jpegSkip(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    while (count > long(info->src->bytes_in_buffer)) {
        count -= long(info->src->bytes_in_buffer);
        jpegFill(info);
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= size_t(count);
}

// Called before each step of reading a picture of several scans (a row of
// blocks of the scan under way) and for each row made. The scans are the
// work a file can multiply: each step is counted as the blocks it visits.
void jpegProgress(j_common_ptr common)
{
    JpegState* state = stateOf(common);
    const jpeg_decompress_struct& info = state->info;
    qint64 blocks = 0;
    if (state->loading && info.comps_in_scan > 0) {
        const int rows =
            info.comps_in_scan == 1 && info.cur_comp_info[0] ? info.cur_comp_info[0]->v_samp_factor : 1;
        blocks = qint64(info.MCUs_per_row) * info.blocks_in_MCU * rows;
    }
    if (!state->budget->work(blocks) || !state->budget->inTime())
        jpegStop(common);
}

qint64 jpegPixels(JDIMENSION width, JDIMENSION height)
{
    return qint64(width) * qint64(height);
}

// Weighs the decode at the smallest scale that covers the size wanted, and
// at smaller ones where that does not fit the budget.
bool JpegState::prepare()
{
    const QSize declared(int(info.image_width), int(info.image_height));
    if (!job->declaredAllowed(declared))
        return false;
    if (info.num_components < 1 || info.num_components > 4) {
        budget->fail(QStringLiteral("Not a picture"));
        return false;
    }
    // A picture of several scans keeps every coefficient of the frame until the last one.
    qint64 blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const qint64 columns = (qint64(component.width_in_blocks) + component.h_samp_factor - 1) /
                               component.h_samp_factor * component.h_samp_factor;
        const qint64 rows = (qint64(component.height_in_blocks) + component.v_samp_factor - 1) /
                            component.v_samp_factor * component.v_samp_factor;
        blocks += columns * rows;
    }
    // Held packed (SparseBlocks): a mask a block, and two bytes for each
    // coefficient not zero, of which a file holds about one for every few
    // bits of its own. Past the estimate the decode is refused as it grows.
    const qint64 packedEstimate =
        blocks * qint64(sizeof(quint64)) +
        (job->bytes > 0 ? job->bytes * packedBytesPerFileByte : blocks * qint64(sizeof(JBLOCK)));
    // The first scan of a picture of several codes every block's first
    // coefficient, in a bit at least: a file shorter than that claims blocks
    // it cannot hold (a few KB claiming 100 megapixels), and would cost the
    // work of its claim for nothing but grey.
    if (jpeg_has_multiple_scans(&info) && job->bytes > 0 && job->bytes * 8 < blocks) {
        budget->fail(QStringLiteral("The picture holds less than its size claims"));
        return false;
    }
    const qint64 coefficients = jpeg_has_multiple_scans(&info)
                                    ? qMin(packedEstimate, blocks * qint64(sizeof(JBLOCK) + sizeof(quint64)))
                                    : 0;
    // An encoder's scans visit each block a few times (ten scans of a colour
    // picture, about five passes over its blocks); two thousand scans of
    // one, thousands. The steps between scans count for little.
    budget->setWorkLimit(blocks * BoundedImageReader::jpegPassesPerBlock + 64 * 1024);
    target = job->targetFor(declared).boundedTo(declared).expandedTo(QSize(1, 1));
    const qint64 wanted = qint64(target.width()) * target.height();
    const bool cmykPicture = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmykPicture ? JCS_CMYK : rgb32Space;
    int scale = 8;
    for (int m = 1; m <= 8; ++m) {
        info.scale_num = unsigned(m);
        info.scale_denom = 8;
        jpeg_calc_output_dimensions(&info);
        if (int(info.output_width) >= target.width() && int(info.output_height) >= target.height()) {
            scale = m;
            break;
        }
    }
    const qint64 room = budget->bytesLeft() - jpegOverhead;
    for (int m = scale; m >= 1; --m) {
        info.scale_num = unsigned(m);
        info.scale_denom = 8;
        jpeg_calc_output_dimensions(&info);
        const qint64 out = jpegPixels(info.output_width, info.output_height);
        const qint64 rows = qint64(info.output_width) * 4 * 16;
        const qint64 need = coefficients + out * 4 + (out > wanted ? wanted * 4 : 0) + rows;
        if (need <= room) {
            info.mem->max_memory_to_use = long(qMin<qint64>(room, LONG_MAX));
            if (!budget->take(jpegOverhead))
                return false;
            overhead = jpegOverhead;
            return true;
        }
    }
    budget->overrun();
    return false;
}

bool turnsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The picture is made at its upright size and each row placed where the
// camera's orientation puts it, so a turned photo is never held twice.
bool JpegState::allocateOutput()
{
    const QSize size(int(info.output_width), int(info.output_height));
    const qint64 stripBytes = qint64(size.width()) * 4 * stripRows;
    const bool inPlace = turn == 1 && info.out_color_space != JCS_CMYK;
    if (!budget->take(qint64(size.width()) * size.height() * 4 + (inPlace ? 0 : stripBytes)))
        return false;
    image = QImage(turnsSides(turn) ? size.transposed() : size, QImage::Format_RGB32);
    if (!inPlace)
        row.resize(size_t(stripBytes));
    if (image.isNull() || info.output_components != 4) {
        budget->fail(QStringLiteral("Cannot read the picture"));
        return false;
    }
    return true;
}

// Bit k set where coefficient k is not zero; run for every block of every
// scan, so eight at a time where the processor can.
quint64 nonZeroMask(const JCOEF* coefficients)
{
#ifdef __SSE2__
    quint64 mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < DCTSIZE2; k += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        mask |= quint64(~unsigned(_mm_movemask_epi8(zeros)) & 0xffffu) << k;
    }
    return mask;
#else
    quint64 mask = 0;
    for (int k = 0; k < DCTSIZE2; ++k)
        mask |= quint64(coefficients[k] != 0) << k;
    return mask;
#endif
}

// Packs the window's rows back, each block its mask and its coefficients not
// zero; false past the budget.
bool JpegState::flush(SparseBlocks& blocks)
{
    if (!blocks.dirty)
        return true;
    blocks.dirty = false;
    for (JDIMENSION i = 0; i < blocks.count; ++i) {
        packing.clear();
        const JBLOCKROW row = blocks.windowRows[i];
        for (JDIMENSION b = 0; b < blocks.blocksPerRow; ++b) {
            const JCOEF* coefficients = row[b];
            const quint64 mask = nonZeroMask(coefficients);
            const size_t at = packing.size();
            packing.resize(at + sizeof mask + size_t(qPopulationCount(mask)) * sizeof(JCOEF));
            unsigned char* out = packing.data() + at;
            std::memcpy(out, &mask, sizeof mask);
            out += sizeof mask;
            for (quint64 left = mask; left; left &= left - 1) {
                std::memcpy(out, &coefficients[qCountTrailingZeroBits(left)], sizeof(JCOEF));
                out += sizeof(JCOEF);
            }
        }
        std::vector<unsigned char>& packed = blocks.packed[blocks.first + i];
        const qint64 grown = qint64(packing.size()) - qint64(packed.capacity());
        if (grown > 0) {
            if (!budget->take(grown))
                return false;
            sparseBytes += grown;
            packed.reserve(packing.size());
        }
        packed.assign(packing.begin(), packing.end());
    }
    return true;
}

// Unpacks the rows from `first` on into the window, as many as it holds.
void JpegState::load(SparseBlocks& blocks, JDIMENSION first)
{
    blocks.first = first;
    blocks.count = qMin(blocks.maxAccess, blocks.rows - first);
    std::memset(static_cast<void*>(blocks.window.data()), 0,
                size_t(blocks.count) * blocks.blocksPerRow * sizeof(JBLOCK));
    for (JDIMENSION i = 0; i < blocks.count; ++i) {
        const std::vector<unsigned char>& packed = blocks.packed[first + i];
        if (packed.empty())
            continue;
        const unsigned char* in = packed.data();
        const JBLOCKROW row = blocks.windowRows[i];
        for (JDIMENSION b = 0; b < blocks.blocksPerRow; ++b) {
            quint64 mask = 0;
            std::memcpy(&mask, in, sizeof mask);
            in += sizeof mask;
            while (mask) {
                const int k = qCountTrailingZeroBits(mask);
                std::memcpy(&row[b][k], in, sizeof(JCOEF));
                in += sizeof(JCOEF);
                mask &= mask - 1;
            }
        }
    }
}

// The `count` rows from `first` on as the library made them (width × height
// before turning), held in the strip, into the picture: CMYK as Adobe's inverted CMYK, as
// every writer of CMYK JPEG files stores it, then placed by the orientation.
void JpegState::placeRows(int first, int count)
{
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const auto stripRow = [this, width](int i) {
        return reinterpret_cast<QRgb*>(row.data()) + size_t(i) * width;
    };
    if (info.out_color_space == JCS_CMYK) {
        for (int i = 0; i < count; ++i) {
            QRgb* pixels = stripRow(i);
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const JSAMPLE*>(pixels + x);
                const int k = p[3];
                pixels[x] = qRgb(k * p[0] / 255, k * p[1] / 255, k * p[2] / 255);
            }
        }
    }
    const int last = width - 1;
    if (!turnsSides(turn)) {
        for (int i = 0; i < count; ++i) {
            const int y = first + i;
            const QRgb* pixels = stripRow(i);
            const bool upsideDown = turn == 3 || turn == 4;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(upsideDown ? height - 1 - y : y));
            if (turn == 2 || turn == 3) { // mirrored, or half a turn
                for (int x = 0; x < width; ++x)
                    out[last - x] = pixels[x];
            } else {
                std::memcpy(out, pixels, size_t(width) * 4);
            }
        }
        return;
    }
    // A quarter turn either way, mirrored or not: column x of the strip is
    // `count` pixels of one row of the picture, side by side.
    const bool columnsBackwards = turn == 7 || turn == 8; // the strip's column x lands on row last - x
    const bool rowsBackwards = turn == 6 || turn == 7;    // its row y on column height - 1 - y
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int x = 0; x < width; ++x) {
        auto* out = reinterpret_cast<QRgb*>(bits + (columnsBackwards ? last - x : x) * stride);
        for (int i = 0; i < count; ++i) {
            const int y = first + i;
            out[rowsBackwards ? height - 1 - y : y] = stripRow(i)[x];
        }
    }
}

int JpegState::orientation() const
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1)
            return JpegDecoder::exifOrientation(marker->data, marker->data_length);
    }
    return 1;
}

// No object with a destructor lives in this frame: libjpeg leaves it by longjmp.
bool readJpeg(JpegState& state)
{
    jpeg_decompress_struct& info = state.info;
    info.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = jpegFailed;
    state.errors.emit_message = jpegMessage;
    info.client_data = &state;
    if (setjmp(state.jump)) {
        state.budget->fail(QString::fromLatin1(state.message));
        return false;
    }
    jpeg_create_decompress(&info);
    state.created = true;
    jpeg_memory_mgr* memory = info.mem;
    state.allocSmall = memory->alloc_small;
    state.allocLarge = memory->alloc_large;
    state.allocSarray = memory->alloc_sarray;
    state.allocBarray = memory->alloc_barray;
    state.requestSarray = memory->request_virt_sarray;
    state.requestBarray = memory->request_virt_barray;
    state.freePool = memory->free_pool;
    state.realizeArrays = memory->realize_virt_arrays;
    memory->alloc_small = jpegAllocSmall;
    memory->alloc_large = jpegAllocLarge;
    memory->alloc_sarray = jpegAllocSarray;
    memory->alloc_barray = jpegAllocBarray;
    memory->request_virt_sarray = jpegRequestSarray;
    memory->request_virt_barray = jpegRequestBarray;
    memory->free_pool = jpegFreePool;
    memory->realize_virt_arrays = jpegRealizeArrays;
    memory->access_virt_barray = jpegAccessBarray;

    state.source.init_source = jpegSourceStart;
    state.source.fill_input_buffer = jpegFill;
    state.source.skip_input_data = jpegSkip;
    state.source.resync_to_restart = jpeg_resync_to_restart;
    state.source.term_source = jpegSourceEnd;
    info.src = &state.source;
    state.progress.progress_monitor = jpegProgress;
    info.progress = &state.progress;
    if (state.job->autoTransform)
        jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);

    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        state.budget->fail(QStringLiteral("Not a picture"));
        return false;
    }
    if (!state.prepare())
        return false;
    state.turn = state.job->autoTransform ? state.orientation() : 1;
    state.loading = true;
    if (!jpeg_start_decompress(&info))
        return false;
    state.loading = false;
    if (!state.allocateOutput())
        return false;
    const bool inPlace = state.row.empty();
    const size_t stripRowBytes = size_t(info.output_width) * 4;
    int stripFirst = 0;
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW row = inPlace ? reinterpret_cast<JSAMPROW>(state.image.scanLine(y))
                               : state.row.data() + size_t(y - stripFirst) * stripRowBytes;
        if (jpeg_read_scanlines(&info, &row, 1) != 1 || !state.budget->inTime())
            return false;
        const int held = y + 1 - stripFirst;
        if (!inPlace && (held == stripRows || info.output_scanline == info.output_height)) {
            state.placeRows(stripFirst, held);
            stripFirst = y + 1;
        }
    }
    return true;
}

} // namespace

int JpegDecoder::exifOrientation(const unsigned char* data, unsigned length)
{
    // "Exif\0\0", then a TIFF header and its first directory.
    if (!data || length < 6 + 8 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return 1;
    const unsigned char* tiff = data + 6;
    const unsigned size = length - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    const auto read16 = [&](unsigned at) {
        return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8
                      : unsigned(tiff[at]) << 8 | tiff[at + 1];
    };
    const auto read32 = [&](unsigned at) {
        return little ? read16(at) | read16(at + 2) << 16 : read16(at) << 16 | read16(at + 2);
    };
    if (read16(2) != 42)
        return 1;
    const unsigned directory = read32(4);
    if (directory < 8 || directory >= size || size - directory < 2)
        return 1;
    const unsigned entries = read16(directory);
    for (unsigned i = 0; i < entries; ++i) {
        const unsigned entry = directory + 2 + i * 12;
        if (entry + 12 > size)
            break;
        if (read16(entry) == 0x0112 && read16(entry + 2) == 3) {
            const unsigned value = read16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

QImage JpegDecoder::decode(DecodeJob& job)
{
    auto state = std::make_unique<JpegState>();
    state->job = &job;
    state->budget = job.budget;
    if (!readJpeg(*state))
        return QImage();
    QImage image = std::move(state->image);
    const QSize target = turnsSides(state->turn) ? state->target.transposed() : state->target;
    const qint64 made = qint64(image.width()) * image.height() * 4;
    // The library's memory goes back to the budget with the decompressor.
    state.reset();
    // Eighths came close; the rest is scaled here, the frame's buffers gone.
    if (image.width() > target.width() || image.height() > target.height()) {
        if (!job.budget->take(qint64(target.width()) * target.height() * 4))
            return QImage();
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        job.budget->give(made);
    }
    return image;
}
