/*
 * Computes an MD5 digest over input that arrives in pieces. The update calls gather bytes in a
 * 64-byte buffer and hand full blocks to transform, which folds them into four state words, while
 * a counter keeps the total length in bits. finalize sends the padding and that length through the
 * same update path, then stores the state as the digest that hexdigest prints. After that, init
 * must run before the object takes input again.
 */
#include "duvoz/duvoz/util/MD5.h"

#include <cstring>
#include <ostream>

namespace {

// Per-round shift amounts and sine-derived constants of RFC 1321.
constexpr unsigned shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr uint32_t constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

inline uint32_t rotateLeft(uint32_t x, unsigned n)
{
    // The shift table gives n from 4 to 23, so neither shift reaches 32, which would be undefined.
    return (x << n) | (x >> (32 - n));
}

inline uint32_t readLittleEndian(const unsigned char* bytes)
{
    // Assembled byte by byte, so the host's byte order and the alignment of the input don't
    // matter: 01 02 00 00 reads as 0x201.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline void writeLittleEndian(uint32_t value, unsigned char* bytes)
{
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

} // namespace

MD5::MD5()
{
    init();
}

MD5::MD5(const std::string& text)
{
    init();
    update(text);
    finalize();
}

void MD5::init()
{
    m_finalized = false;
    std::memset(m_buffer, 0, sizeof(m_buffer));
    m_count[0] = 0;
    m_count[1] = 0;
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    std::memset(m_digest, 0, sizeof(m_digest));
}

void MD5::transform(const unsigned char block[blockSize])
{
    uint32_t words[16];
    for (unsigned i = 0; i < 16; ++i)
        words[i] = readLittleEndian(block + 4 * i);

    uint32_t a = m_state[0];
    uint32_t b = m_state[1];
    uint32_t c = m_state[2];
    uint32_t d = m_state[3];
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each round visits the 16 words in another order; this one starts 1, 6, 11, 0.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + rotateLeft(a + f + constants[i] + words[g], shifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The result is added to the old state, not stored over it, which chains each block to those
    // before.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void MD5::update(const unsigned char* data, unsigned length)
{
    if (m_finalized || length == 0)
        return;

    // The low word is enough to find the buffer position: it wraps after 2^29 bytes, a multiple of
    // the block size.
    unsigned index = (m_count[0] / 8) % blockSize;
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    const uint32_t low = m_count[0] + static_cast<uint32_t>(bits);
    // The sum in the low word wrapped if it came out smaller than before, and that carry belongs
    // in the high word.
    m_count[1] += static_cast<uint32_t>(bits >> 32) + (low < m_count[0] ? 1 : 0);
    m_count[0] = low;

    unsigned consumed = 0;
    const unsigned room = blockSize - index;
    if (length >= room) {
        std::memcpy(m_buffer + index, data, room);
        transform(m_buffer);
        // Whole blocks straight from the input.
        for (consumed = room; consumed + blockSize <= length; consumed += blockSize)
            transform(data + consumed);
        index = 0;
    }
    // Less than a block is left here, and it waits in the buffer for the next call.
    std::memcpy(m_buffer + index, data + consumed, length - consumed);
}

void MD5::update(const char* data, unsigned length)
{
    update(reinterpret_cast<const unsigned char*>(data), length);
}

void MD5::update(const std::string& text)
{
    update(text.data(), static_cast<unsigned>(text.size()));
}

MD5& MD5::finalize()
{
    if (m_finalized)
        return *this;

    unsigned char lengthBytes[8];
    // Taken before padding, because update counts the padding bytes too and the digest must cover
    // the message length alone.
    writeLittleEndian(m_count[0], lengthBytes);
    writeLittleEndian(m_count[1], lengthBytes + 4);

    static const unsigned char padding[blockSize] = {0x80};
    const unsigned index = (m_count[0] / 8) % blockSize;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. After 3 bytes it adds 53; after 60 it
    // adds 60, running into a further block. The most is 64, at index 56, which is the size of the
    // padding array.
    const unsigned paddingLength = index < 56 ? 56 - index : 120 - index;
    update(padding, paddingLength);
    update(lengthBytes, 8);

    for (unsigned i = 0; i < 4; ++i)
        writeLittleEndian(m_state[i], m_digest + 4 * i);

    std::memset(m_buffer, 0, sizeof(m_buffer));
    m_count[0] = 0;
    m_count[1] = 0;
    // Set only after the padding went in, since update ignores its input once this is true.
    m_finalized = true;
    return *this;
}

std::string MD5::hexdigest() const
{
    if (!m_finalized)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (unsigned i = 0; i < 16; ++i) {
        text[2 * i] = digits[m_digest[i] >> 4];
        text[2 * i + 1] = digits[m_digest[i] & 0x0f];
    }
    return text;
}

std::ostream& operator<<(std::ostream& stream, const MD5& md5)
{
    return stream << md5.hexdigest();
}

std::string md5(const std::string& text)
{
    return MD5(text).hexdigest();
}
