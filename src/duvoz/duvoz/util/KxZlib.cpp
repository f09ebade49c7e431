#include "duvoz/duvoz/util/KxZlib.h"

#include "duvoz/duvoz/log/KxLog.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

int toResult(uLong total)
{
    return total > static_cast<uLong>(INT_MAX) ? Z_BUF_ERROR : static_cast<int>(total);
}

// The whole input and the whole output buffer in one go: both directions are one-shot.
void attachBuffers(z_stream* stream, const unsigned char* in, unsigned inLength, unsigned char* out,
                   unsigned outCapacity)
{
    stream->next_in = const_cast<unsigned char*>(in);
    stream->avail_in = inLength;
    stream->next_out = out;
    stream->avail_out = outCapacity;
}

} // namespace

int KxZlib::compress(const unsigned char* in, unsigned inLength, unsigned char* out,
                     unsigned outCapacity, int level)
{
    z_stream stream{};
    int ret = deflateInit(&stream, level);
    if (ret != Z_OK)
        return ret;

    attachBuffers(&stream, in, inLength, out, outCapacity);
    ret = deflate(&stream, Z_FINISH);
    if (ret == Z_STREAM_ERROR)
        KXLOG_PRINTF(6, "Assertion failed: ret != Z_STREAM_ERROR");
    const uLong total = stream.total_out;
    deflateEnd(&stream);

    if (ret == Z_STREAM_END)
        return toResult(total);
    // Anything short of the stream's end is output that did not fit: the
    // bytes so far are no valid zlib data.
    return ret == Z_STREAM_ERROR ? Z_STREAM_ERROR : Z_BUF_ERROR;
}

int KxZlib::decompress(const unsigned char* in, unsigned inLength, unsigned char* out,
                       unsigned outCapacity)
{
    z_stream stream{};
    int ret = inflateInit(&stream);
    if (ret != Z_OK)
        return ret;

    attachBuffers(&stream, in, inLength, out, outCapacity);
    ret = inflate(&stream, Z_NO_FLUSH);
    if (ret == Z_STREAM_ERROR)
        KXLOG_PRINTF(6, "Assertion failed: ret != Z_STREAM_ERROR");
    const bool outputFull = stream.avail_out == 0;
    const uLong total = stream.total_out;
    inflateEnd(&stream);

    switch (ret) {
    case Z_STREAM_END:
        return toResult(total);
    case Z_NEED_DICT:
    case Z_DATA_ERROR:
        return Z_DATA_ERROR;
    case Z_MEM_ERROR:
    case Z_STREAM_ERROR:
        return ret;
    default:
        // The stream has not ended: either the output is full, or the input
        // stopped before the stream's end (empty input included).
        return outputFull ? Z_BUF_ERROR : Z_DATA_ERROR;
    }
}

int KxZlib::compress(const char* in, unsigned inLength, std::vector<char>* out, int level)
{
    const uLong bound = compressBound(inLength);
    const unsigned capacity = bound > UINT_MAX ? UINT_MAX : static_cast<unsigned>(bound);
    out->resize(capacity);
    const int result = compress(reinterpret_cast<const unsigned char*>(in), inLength,
                                reinterpret_cast<unsigned char*>(out->data()), capacity, level);
    out->resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return result;
}

int KxZlib::decompress(const char* in, unsigned inLength, std::vector<char>* out)
{
    const std::size_t limit = std::min<std::size_t>(
        std::max<std::size_t>(out->capacity(), defaultDecompressLimit), UINT_MAX);
    out->resize(limit);
    const int result = decompress(reinterpret_cast<const unsigned char*>(in), inLength,
                                  reinterpret_cast<unsigned char*>(out->data()),
                                  static_cast<unsigned>(limit));
    out->resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return result;
}

long long KxZlib::decompressUpTo(const char* in, std::size_t inLength, std::string* out, std::size_t maxOutput)
{
    out->clear();
    z_stream stream{};
    int ret = inflateInit(&stream);
    if (ret != Z_OK)
        return ret;

    // Most pages deflate to a fraction of their size: start at a few times
    // the input and double from there, never past the ceiling.
    constexpr std::size_t firstStep = 64 * 1024;
    std::size_t capacity = std::min(maxOutput, std::max(firstStep, inLength * 4));
    std::size_t produced = 0;
    std::size_t consumed = 0;
    ret = Z_OK;
    while (ret == Z_OK) {
        if (produced == out->size()) {
            // Full: one more byte under the ceiling tells "exactly the
            // ceiling" from "more than the ceiling".
            if (out->size() > maxOutput) {
                ret = Z_BUF_ERROR;
                break;
            }
            const std::size_t next = out->empty() ? capacity : std::min(out->size() * 2, maxOutput + 1);
            out->resize(std::max(next, out->size() + 1));
        }
        // zlib counts in unsigned int: hand both buffers over in slices.
        const std::size_t inSlice = std::min<std::size_t>(inLength - consumed, UINT_MAX);
        const std::size_t outSlice = std::min<std::size_t>(out->size() - produced, UINT_MAX);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in + consumed));
        stream.avail_in = static_cast<uInt>(inSlice);
        stream.next_out = reinterpret_cast<Bytef*>(&(*out)[produced]);
        stream.avail_out = static_cast<uInt>(outSlice);
        ret = inflate(&stream, Z_NO_FLUSH);
        consumed += inSlice - stream.avail_in;
        produced += outSlice - stream.avail_out;
        // No progress with input left and room to spare: the data is broken.
        if (ret == Z_BUF_ERROR && stream.avail_out != 0)
            ret = Z_DATA_ERROR;
        else if (ret == Z_BUF_ERROR)
            ret = Z_OK;
        if (ret == Z_OK && consumed == inLength && stream.avail_out != 0)
            ret = Z_DATA_ERROR; // the input ended before the stream did
    }
    inflateEnd(&stream);

    if (ret == Z_STREAM_END && consumed != inLength)
        ret = Z_DATA_ERROR; // bytes after the stream's end are no part of it
    if (ret == Z_STREAM_END && produced > maxOutput)
        ret = Z_BUF_ERROR;
    if (ret != Z_STREAM_END) {
        out->clear();
        out->shrink_to_fit();
        switch (ret) {
        case Z_NEED_DICT:
        case Z_DATA_ERROR:
            return Z_DATA_ERROR;
        case Z_MEM_ERROR:
        case Z_STREAM_ERROR:
        case Z_BUF_ERROR:
            return ret;
        default:
            return Z_DATA_ERROR;
        }
    }
    out->resize(produced);
    return static_cast<long long>(produced);
}
