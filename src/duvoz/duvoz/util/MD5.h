#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// The MD5 message digest (RFC 1321). Serves checksums and fingerprints that
// peers and stored records compare, not security.
class MD5
{
public:
    MD5();
    // Digests the text and finalizes at once.
    explicit MD5(const std::string& text);

    // Adds bytes; the input may come in pieces of any size. Ignored once finalized.
    void update(const unsigned char* data, unsigned length);
    void update(const char* data, unsigned length);
    void update(const std::string& text);
    // Pads and computes the digest; a second call does nothing.
    MD5& finalize();
    // 32 lower-case hexadecimal digits; empty until finalized.
    std::string hexdigest() const;
    // Back to the state of a new object.
    void init();

private:
    static constexpr unsigned blockSize = 64;

    void transform(const unsigned char block[blockSize]);

    bool m_finalized;
    unsigned char m_buffer[blockSize];
    uint32_t m_count[2]; // number of bits, low word first
    uint32_t m_state[4];
    unsigned char m_digest[16];
};

std::ostream& operator<<(std::ostream& stream, const MD5& md5);

// MD5(text).hexdigest().
std::string md5(const std::string& text);
