#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One-shot compression of whole buffers in the zlib format. A result above 0
// is the number of bytes written; 0 or a negative zlib code is a failure:
// -2 (Z_STREAM_ERROR) for a bad level or a damaged stream, -3 (Z_DATA_ERROR)
// for data that is not zlib, is cut short or needs a preset dictionary, -4
// (Z_MEM_ERROR), -5 (Z_BUF_ERROR) when the output does not fit. Nothing is
// ever written past the given capacity.
class KxZlib
{
public:
    // level: -1 for zlib's default, 0 to 9.
    static int compress(const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned outCapacity, int level);
    static int decompress(const unsigned char* in, unsigned inLength, unsigned char* out,
                          unsigned outCapacity);

    // The output vector is sized so that any input fits (incompressible data
    // grows slightly) and afterwards holds exactly the bytes produced; it is
    // empty after a failure.
    static int compress(const char* in, unsigned inLength, std::vector<char>* out, int level);
    // Inflates into at most max(out->capacity(), 65536) bytes; a caller that
    // expects more reserves it first. Afterwards the vector holds exactly the
    // bytes produced, or nothing after a failure (output too large included).
    static int decompress(const char* in, unsigned inLength, std::vector<char>* out);

    static constexpr unsigned defaultDecompressLimit = 65536;

    // Inflates one complete zlib stream of any size up to `maxOutput` bytes,
    // growing the output as the data comes, so a caller need not guess the
    // size beforehand and an input that would inflate beyond the ceiling (a
    // page too large, or a zlib bomb) costs at most that much memory. Returns
    // the number of bytes (0 for a stream of nothing, which no caller here
    // takes for data), or as decompress() does on failure: Z_BUF_ERROR
    // when the data does not fit under the ceiling (an output of exactly
    // `maxOutput` bytes fits), Z_DATA_ERROR for damaged, cut short or trailing
    // data. The output holds exactly the bytes produced, or nothing after a
    // failure.
    static long long decompressUpTo(const char* in, std::size_t inLength, std::string* out,
                                    std::size_t maxOutput);
};
