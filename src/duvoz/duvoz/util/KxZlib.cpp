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
