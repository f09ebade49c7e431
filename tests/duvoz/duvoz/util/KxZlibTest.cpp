/*
 * Exercises the zlib wrapper in its three forms: caller-supplied buffers, vectors sized by the
 * wrapper, and a growing inflate into a string with a ceiling. Results are byte counts when
 * positive or zero and zlib error codes when negative. Z_BUF_ERROR stands for output that does not
 * fit, Z_DATA_ERROR for a stream that is damaged or incomplete. Most tests build their streams
 * with compressed() from either repetitive text or incompressible bytes, and some call zlib
 * directly as a cross-check.
 */
#include "duvoz/duvoz/util/KxZlib.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The fixed seed gives the same bytes on every call, which a later test relies on when it
// generates its data twice.
Bytes randomBytes(std::size_t count)
{
    std::mt19937 generator(12345);
    Bytes data(count);
    for (auto& byte : data)
        byte = static_cast<unsigned char>(generator());
    return data;
}

Bytes text(std::size_t count)
{
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = static_cast<unsigned char>("the quick brown fox "[i % 20]);
    return data;
}

Bytes compressed(const Bytes& input, int level = -1)
{
    // compressBound gives zlib's worst-case size, so compression should not fail for lack of room.
    Bytes out(compressBound(static_cast<uLong>(input.size())));
    const int result = KxZlib::compress(input.data(), static_cast<unsigned>(input.size()), out.data(),
                                        static_cast<unsigned>(out.size()), level);
    EXPECT_GT(result, 0);
    // A negative code cast to size_t would ask for an enormous vector, so a failure leaves the
    // result empty instead.
    out.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return out;
}

TEST(KxZlib, RoundTripsAtEveryLevelIncompressibleInputIncluded)
{
    for (const Bytes& input : {text(10000), randomBytes(10000), Bytes{}, Bytes{'x'}}) {
        // -1 is zlib's default level and 0 stores the data without compressing it.
        for (const int level : {-1, 0, 1, 9}) {
            const Bytes packed = compressed(input, level);
            // One spare byte gives even the empty input a real buffer, and leaves room for a
            // surplus byte to show up in the count.
            Bytes unpacked(input.size() + 1);
            const int result = KxZlib::decompress(packed.data(), static_cast<unsigned>(packed.size()),
                                                  unpacked.data(), static_cast<unsigned>(unpacked.size()));
            ASSERT_EQ(result, static_cast<int>(input.size())) << level;
            unpacked.resize(static_cast<std::size_t>(result));
            EXPECT_EQ(unpacked, input) << level;

            // zlib's own one-shot inflate agrees: the output is plain zlib data.
            Bytes reference(input.size() + 1);
            // uncompress reads the capacity from this variable and replaces it with the length it
            // produced.
            uLongf referenceLength = static_cast<uLongf>(reference.size());
            EXPECT_EQ(uncompress(reference.data(), &referenceLength, packed.data(), static_cast<uLong>(packed.size())),
                      Z_OK);
            EXPECT_EQ(referenceLength, input.size());
        }
    }
}

TEST(KxZlib, ErrorsAreNegativeCodes)
{
    const Bytes input = text(1000);
    Bytes out(2000);
    // Valid levels run from -1 to 9, so 10 and -2 are the nearest wrong values.
    EXPECT_EQ(KxZlib::compress(input.data(), 1000, out.data(), 2000, 10), Z_STREAM_ERROR);
    EXPECT_EQ(KxZlib::compress(input.data(), 1000, out.data(), 2000, -2), Z_STREAM_ERROR);

    const Bytes garbage = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
    EXPECT_EQ(KxZlib::decompress(garbage.data(), 8, out.data(), 2000), Z_DATA_ERROR);

    const Bytes packed = compressed(input);
    // Cut short, or empty: the stream never ends.
    EXPECT_EQ(KxZlib::decompress(packed.data(), static_cast<unsigned>(packed.size() - 1), out.data(), 2000),
              Z_DATA_ERROR);
    // Running out of input is reported as bad data, which keeps it apart from an output buffer
    // that is too small.
    EXPECT_EQ(KxZlib::decompress(packed.data(), 0, out.data(), 2000), Z_DATA_ERROR);
    // A damaged checksum.
    Bytes damaged = packed;
    // The last byte belongs to the checksum that ends a zlib stream: the data itself still decodes
    // and only the final comparison fails.
    damaged.back() ^= 0x01;
    EXPECT_EQ(KxZlib::decompress(damaged.data(), static_cast<unsigned>(damaged.size()), out.data(), 2000),
              Z_DATA_ERROR);
}

// zlib's inflate answers such a stream with Z_NEED_DICT, which is positive and would look like a
// byte count. The wrapper has to turn it into a negative code.
TEST(KxZlib, PresetDictionaryStreamsAreDataErrors)
{
    const Bytes input = text(500);
    const Bytes dictionary = text(40);
    z_stream stream{};
    ASSERT_EQ(deflateInit(&stream, 6), Z_OK);
    // The dictionary has to be set after deflateInit and before the first deflate call, or the
    // stream would not ask for it.
    ASSERT_EQ(deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())), Z_OK);
    Bytes packed(1000);
    stream.next_in = const_cast<unsigned char*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Drops the unused rest of the buffer, so the dictionary is the only thing wrong with the
    // input.
    packed.resize(stream.total_out);
    deflateEnd(&stream);

    Bytes out(1000);
    EXPECT_EQ(KxZlib::decompress(packed.data(), static_cast<unsigned>(packed.size()), out.data(), 1000),
              Z_DATA_ERROR);
}

TEST(KxZlib, OutputThatDoesNotFitFailsWithoutWritingPastTheCapacity)
{
    const Bytes input = randomBytes(5000);
    const Bytes packed = compressed(input);
    // Fills the output and 64 bytes behind its stated capacity; a write past the end would change
    // one of those.
    constexpr unsigned char guard = 0xA5;

    // 4999 is one byte short of the full output, 0 the smallest capacity there is.
    for (const unsigned capacity : {0u, 1u, 4999u}) {
        Bytes out(capacity + 64, guard);
        EXPECT_EQ(KxZlib::decompress(packed.data(), static_cast<unsigned>(packed.size()), out.data(), capacity),
                  Z_BUF_ERROR)
            << capacity;
        EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](unsigned char b) { return b == guard; }));
    }
    // Random bytes grow when packed, so even a buffer of the input's own size is too small.
    for (const unsigned capacity : {0u, 100u, 5000u}) {
        Bytes out(capacity + 64, guard);
        EXPECT_EQ(KxZlib::compress(input.data(), 5000, out.data(), capacity, 6), Z_BUF_ERROR) << capacity;
        EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](unsigned char b) { return b == guard; }));
    }

    // Exactly filling the buffer is a success.
    Bytes exact(5000);
    EXPECT_EQ(KxZlib::decompress(packed.data(), static_cast<unsigned>(packed.size()), exact.data(), 5000), 5000);
    EXPECT_EQ(exact, input);
    Bytes exactPacked(packed.size());
    // The level must be the one compressed() used by default, since another could give a different
    // length than the buffer was made for.
    EXPECT_EQ(KxZlib::compress(input.data(), 5000, exactPacked.data(), static_cast<unsigned>(packed.size()), -1),
              static_cast<int>(packed.size()));
}

TEST(KxZlib, VectorFormsHoldExactlyTheBytesProduced)
{
    const Bytes raw = randomBytes(1000);
    const std::vector<char> input(raw.begin(), raw.end());

    std::vector<char> packed;
    const int packedSize = KxZlib::compress(input.data(), 1000, &packed, 9);
    ASSERT_GT(packedSize, 1000); // incompressible input grows, and still fits
    EXPECT_EQ(packed.size(), static_cast<std::size_t>(packedSize));

    std::vector<char> unpacked;
    EXPECT_EQ(KxZlib::decompress(packed.data(), static_cast<unsigned>(packed.size()), &unpacked), 1000);
    EXPECT_EQ(unpacked, input);

    const char garbage[] = "garbage!";
    // unpacked still holds the 1000 bytes of the call before, so the check that follows shows that
    // a failure clears old content. The same goes for packed below.
    EXPECT_EQ(KxZlib::decompress(garbage, 8, &unpacked), Z_DATA_ERROR);
    EXPECT_TRUE(unpacked.empty());
    EXPECT_EQ(KxZlib::compress(input.data(), 1000, &packed, 10), Z_STREAM_ERROR);
    EXPECT_TRUE(packed.empty());
}

TEST(KxZlib, VectorDecompressStopsAtItsLimitUnlessTheCallerReservesMore)
{
    // One byte above the default limit. Repetitive text keeps the packed form small, so the limit
    // applies to the output, not to the input.
    const Bytes big = text(KxZlib::defaultDecompressLimit + 1);
    const Bytes packed = compressed(big);

    std::vector<char> out;
    EXPECT_EQ(KxZlib::decompress(reinterpret_cast<const char*>(packed.data()), static_cast<unsigned>(packed.size()), &out),
              Z_BUF_ERROR);
    EXPECT_TRUE(out.empty());

    std::vector<char> reserved;
    // The vector's capacity is how a caller asks for more: with room for the whole output
    // reserved, the same stream now succeeds.
    reserved.reserve(big.size());
    EXPECT_EQ(KxZlib::decompress(reinterpret_cast<const char*>(packed.data()), static_cast<unsigned>(packed.size()),
                                 &reserved),
              static_cast<int>(big.size()));
    EXPECT_TRUE(std::equal(reserved.begin(), reserved.end(), big.begin(), big.end()));
}

// The growing inflate: any size up to its ceiling, nothing beyond it, and
// nothing of a stream that is damaged, cut short or followed by more bytes.
TEST(KxZlib, DecompressUpToGrowsToTheCeilingAndNoFurther)
{
    const auto asChars = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    // That is 3145735 bytes, and the odd 7 keeps the end off a round buffer size.
    const Bytes big = text(3 * 1024 * 1024 + 7); // many doublings past the first step
    const std::string packed = asChars(compressed(big, 9));
    const std::size_t size = big.size();
    // Old content must be replaced on success and removed on failure.
    std::string out = "stale";

    EXPECT_EQ(KxZlib::decompressUpTo(packed.data(), packed.size(), &out, size), static_cast<long long>(size));
    EXPECT_EQ(out, asChars(big));
    // The ceiling is one byte too low, so nothing is handed over, not even the part that would
    // fit.
    EXPECT_EQ(KxZlib::decompressUpTo(packed.data(), packed.size(), &out, size - 1), Z_BUF_ERROR);
    EXPECT_TRUE(out.empty());

    const std::string random = asChars(randomBytes(200000));
    // Level 0 stores the bytes, so here the packed form is larger than the output. The second
    // randomBytes call repeats the first exactly.
    const std::string packedRandom = asChars(compressed(randomBytes(200000), 0));
    // The ceiling of 1048576 is only an upper bound; the result is the real length.
    EXPECT_EQ(KxZlib::decompressUpTo(packedRandom.data(), packedRandom.size(), &out, 1 << 20), 200000);
    EXPECT_EQ(out, random);

    const struct
    {
        const char* name;
        std::string input;
        long long result;
    } failures[] = {
        {"empty", std::string(), Z_DATA_ERROR},
        {"not zlib", "garbage!", Z_DATA_ERROR},
        {"cut short", packed.substr(0, packed.size() - 1), Z_DATA_ERROR},
        {"cut early", packed.substr(0, 100), Z_DATA_ERROR},
        {"bytes after the end", packed + "x", Z_DATA_ERROR},
    };
    for (const auto& c : failures) {
        // Refilled for each case, because the case before has just left it empty.
        out = "stale";
        // A ceiling of twice the real size rules out lack of room as the cause of a failure.
        EXPECT_EQ(KxZlib::decompressUpTo(c.input.data(), c.input.size(), &out, size * 2), c.result) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }

    // A ceiling of 0 is valid: the empty stream succeeds with 0 bytes, while a single byte is
    // already too much for it and needs a ceiling of 1.
    const std::string nothing = asChars(compressed(Bytes{}));
    EXPECT_EQ(KxZlib::decompressUpTo(nothing.data(), nothing.size(), &out, 0), 0);
    const std::string one = asChars(compressed(Bytes{'x'}));
    EXPECT_EQ(KxZlib::decompressUpTo(one.data(), one.size(), &out, 0), Z_BUF_ERROR);
    EXPECT_EQ(KxZlib::decompressUpTo(one.data(), one.size(), &out, 1), 1);
    EXPECT_EQ(out, "x");
}

} // namespace
