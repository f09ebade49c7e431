/*
 * Checks MD5 digests against fixed known values, against OpenSSL for seeded data, and across the
 * life of one hashing object. That object takes bytes through update, shows its text only after
 * finalize, and starts over with init. The tests share nothing but the OpenSSL helper.
 */
#include "duvoz/duvoz/util/MD5.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <sstream>
#include <string>

namespace {

std::string opensslMd5(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function returning a string.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr), 1);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        // High half first, so byte 0x0c becomes "0c" and keeps its leading zero.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0f];
    }
    return text;
}

TEST(MD5, Rfc1321TestSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite)
        EXPECT_EQ(md5(c.text), c.digest) << c.text;
}

TEST(MD5, PiecesOfAnySizeGiveTheSameDigestAsOneUpdate)
{
    // The fixed seed brings a failure back with the same bytes on the next run.
    std::mt19937 generator(7);
    std::string data(10007, '\0');
    for (char& c : data)
        c = static_cast<char>(generator());
    const std::string expected = opensslMd5(data);
    EXPECT_EQ(md5(data), expected);

    // Sizes around the 64-byte block: 55 bytes plus one padding byte and the 8-byte length fill a
    // block exactly, 56 spill into a second one.
    for (const std::size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
        MD5 digest;
        for (std::size_t offset = 0; offset < data.size(); offset += piece) {
            // substr clips the last chunk: in pieces of 1000 it has 7 bytes.
            const std::string chunk = data.substr(offset, piece);
            digest.update(reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<unsigned>(chunk.size()));
        }
        EXPECT_EQ(digest.finalize().hexdigest(), expected) << piece;
    }

    // Lengths around the padding boundary, against OpenSSL.
    for (std::size_t length = 50; length <= 130; ++length)
        EXPECT_EQ(md5(data.substr(0, length)), opensslMd5(data.substr(0, length))) << length;
}

TEST(MD5, DigestExistsOnlyAfterFinalizeAndThenStaysPut)
{
    MD5 digest;
    digest.update("abc");
    EXPECT_EQ(digest.hexdigest(), "");
    const std::string once = digest.finalize().hexdigest();
    EXPECT_EQ(once, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest.finalize().hexdigest(), once);
    // Input after finalize must leave the digest alone until init.
    digest.update("more");
    EXPECT_EQ(digest.hexdigest(), once);

    std::ostringstream stream;
    stream << digest;
    EXPECT_EQ(stream.str(), once);

    digest.init();
    EXPECT_EQ(digest.hexdigest(), "");
    digest.update("a", 1);
    EXPECT_EQ(digest.finalize().hexdigest(), "0cc175b9c0f1b6a831c399e269772661");
}

} // namespace
