/*
 * Compares two Base64 codecs with fixed texts, with each other and with the openssl command.
 * kx::base64 writes 64-column lines, each with a line feed, and rejects damaged text with a zero
 * count, an emptied output and a logged error. The other, base64, writes 72-column lines and skips
 * characters it does not know when decoding. Output variables are often filled with an old value
 * first, so that a call which leaves them untouched is noticed.
 */
#include "LogCapture.h"
#include "duvoz/duvoz/util/Base64.h"
#include "duvoz/duvoz/util/KxBase64.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Produces the same bytes for the same count and seed on every run, so a failure can be repeated.
// Each byte is the low end of one generator value.
std::string bytes(std::size_t count, unsigned seed = 1)
{
    std::mt19937 generator(seed);
    std::string data(count, '\0');
    for (char& c : data)
        c = static_cast<char>(generator());
    return data;
}

std::string encoded(const std::string& data)
{
    std::string text;
    kx::base64::encode(data, &text);
    return text;
}

TEST(KxBase64, EncodesIn64ColumnLinesEachEndedByALineFeed)
{
    EXPECT_EQ(encoded("abc"), "YWJj\n");
    EXPECT_EQ(encoded(""), "");

    // 48 bytes make 16 groups of three, that is 64 characters, which fill one line exactly. With
    // its line feed the text has 65, and no empty second line follows.
    const std::string text48 = encoded(std::string(48, 'a'));
    ASSERT_EQ(text48.size(), 65u);
    EXPECT_EQ(text48.find('\n'), 64u);

    const std::string data49(49, 'a');
    std::string text;
    // 65 characters for the first 48 bytes plus "YQ==\n" for the last one give 70. The return
    // value is the length of the text, line feeds included.
    EXPECT_EQ(kx::base64::encode(data49, &text), 70u);
    EXPECT_EQ(text.substr(64), "\nYQ==\n");

    // The buffer form gives the same text and replaces what `out` held.
    const unsigned char raw[] = {0xff, 0x00, 0xfe};
    text = "old";
    EXPECT_EQ(kx::base64::encode(raw, 3, &text), 5u);
    EXPECT_EQ(text, "/wD+\n");
}

TEST(KxBase64, EncodingMatchesTheOpensslCommandLine)
{
    // 47, 48 and 49 bytes lie around the 48 that fill one line, where a misplaced line feed would
    // show.
    for (const std::size_t size : {1u, 47u, 48u, 49u, 1000u}) {
        const std::string data = bytes(size, static_cast<unsigned>(size));
        QProcess openssl;
        // Needs an openssl program in the search path. Without one, the test fails at
        // waitForStarted.
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("base64"), QStringLiteral("-e")});
        ASSERT_TRUE(openssl.waitForStarted(10000));
        openssl.write(data.data(), static_cast<qint64>(data.size()));
        // Signals the end of input. Without it openssl would go on waiting for data and
        // waitForFinished would run into its time limit.
        openssl.closeWriteChannel();
        ASSERT_TRUE(openssl.waitForFinished(10000));
        EXPECT_EQ(encoded(data), openssl.readAllStandardOutput().toStdString()) << size;
    }
}

TEST(KxBase64, DecodesWhatEitherEncoderWritesAndAnyLineForm)
{
    // 49 bytes start a second line in the 64-column form, and 54 and 55 lie at the line limit of
    // the 72-column form.
    for (const std::size_t size : {0u, 1u, 2u, 3u, 49u, 54u, 55u, 4096u}) {
        const std::string data = bytes(size, static_cast<unsigned>(size) + 7);
        std::string out = "stale";
        EXPECT_EQ(kx::base64::decode(encoded(data), &out), size);
        EXPECT_EQ(out, data);
        // Same data in the other encoder's layout: longer lines, and no line feed after a last
        // line that is not full.
        EXPECT_EQ(kx::base64::decode(base64::encode(data), &out), size);
        EXPECT_EQ(out, data);
    }
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"YWJj", "abc"},                 // no line end at all
        {"YWJj\r\n", "abc"},             // CRLF
        {"YW\nJj\n", "abc"},             // a line break inside a group
        {"YQ==\n\n", "a"},               // blank lines after the fill
        {" YWJj YQ== ", "abca"},         // stray spaces between groups
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(kx::base64::decode(std::string(c.text), &out), std::string(c.decoded).size()) << c.text;
        EXPECT_EQ(out, c.decoded) << c.text;
    }
}

TEST(KxBase64, InvalidTextIsAnErrorNotAShorterValue)
{
    auto& capture = kivo::test::LogCapture::instance();
    // The string with a NUL inside needs its length spelled out, or it would end at "YW" and test
    // something else.
    const std::string invalid[] = {
        "YWJ",             // a group cut short
        "YQ",              // missing fill
        "YQ=",             // short fill
        "YQ==YWJj",        // data after the fill
        "YW*j",            // outside the alphabet
        "YWJj-YWJj",       // OpenSSL's end marker, which would hide the rest
        "YWJj\nYWJ\n",     // a damaged last line
        std::string("YW\0j", 4),
        "====",
    };
    for (const std::string& text : invalid) {
        capture.clear();
        std::string out = "stale";
        EXPECT_EQ(kx::base64::decode(text, &out), 0u) << text;
        EXPECT_TRUE(out.empty()) << text;
        // Starts with an allocated buffer, so that nullptr afterwards proves the failed call
        // released it.
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[1]);
        EXPECT_EQ(kx::base64::decode(text.data(), static_cast<unsigned>(text.size()), &buffer), 0u) << text;
        EXPECT_EQ(buffer, nullptr) << text;
        EXPECT_TRUE(capture.contains(QsLogging::ErrorLevel, "Invalid Base64 text")) << text;
    }
}

TEST(KxBase64, DecodeIntoBufferHoldsCalcDecodedLengthElements)
{
    const std::string data = bytes(49);
    const std::string text = encoded(data);
    std::unique_ptr<unsigned char[]> buffer;
    const unsigned count = kx::base64::decode(text.data(), static_cast<unsigned>(text.size()), &buffer);
    ASSERT_EQ(count, 49u);
    // The estimate may be larger than the count, so the count returned by decode is the one to use
    // for the data.
    EXPECT_LE(count, kx::base64::calcDecodedLength(text.data(), static_cast<unsigned>(text.size())));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), count), data);
}

TEST(KxBase64, CalcDecodedLengthIsAnUpperBound)
{
    // The short entries matter because the result is unsigned: "=" and "==" must give 0, where
    // subtracting the fill from nothing would wrap to a huge number.
    const struct {
        const char* text;
        unsigned expected;
    } cases[] = {
        {"YQ==", 1}, {"YWI=", 2}, {"YWJj", 3}, {"YWJj\n", 3}, {"=", 0}, {"==", 0}, {"Y", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::base64::calcDecodedLength(c.text, static_cast<unsigned>(std::strlen(c.text))), c.expected)
            << c.text;

    for (const std::size_t size : {1u, 2u, 3u, 48u, 49u, 50u, 1000u}) {
        const std::string text = encoded(bytes(size));
        EXPECT_GE(kx::base64::calcDecodedLength(text.data(), static_cast<unsigned>(text.size())), size);
    }
}

TEST(KxBase64, CalcDecodedLengthLogsBrokenPreconditions)
{
    auto& capture = kivo::test::LogCapture::instance();
    capture.clear();
    // Each of the two calls breaks one precondition. Both return 0 and the program goes on, with
    // the failed condition left in the log.
    EXPECT_EQ(kx::base64::calcDecodedLength(nullptr, 4), 0u);
    EXPECT_EQ(kx::base64::calcDecodedLength("YQ==", 0), 0u);
    EXPECT_TRUE(capture.contains(QsLogging::FatalLevel, "Assertion failed: b64input != nullptr"));
    EXPECT_TRUE(capture.contains(QsLogging::FatalLevel, "Assertion failed: length > 0"));

    // Empty text is the valid encoding of nothing, not a broken call.
    capture.clear();
    std::string out = "stale";
    EXPECT_EQ(kx::base64::decode(std::string(), &out), 0u);
    EXPECT_TRUE(out.empty());
    // An empty log shows that decode deals with empty text without setting off the length
    // assertion checked above.
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST(Base64, LibB64TextHas72ColumnLinesAndNoFinalLineFeed)
{
    EXPECT_EQ(base64::encode(""), "");
    EXPECT_EQ(base64::encode("abc"), "YWJj");
    EXPECT_EQ(base64::encode("abcd"), "YWJjZA==");
    EXPECT_EQ(base64::encode("abcde"), "YWJjZGU=");

    const std::string line54 = base64::encode(std::string(54, 'a'));
    // 54 bytes fill a line of 72 characters, and a full line gets its line feed even when nothing
    // follows. 73 is therefore right, although shorter text ends without one.
    ASSERT_EQ(line54.size(), 73u);
    EXPECT_EQ(line54.back(), '\n');
    EXPECT_EQ(line54.find('\n'), 72u);

    const std::string line55 = base64::encode(std::string(55, 'a'));
    EXPECT_EQ(line55.substr(72), "\nYQ==");

    const std::string lines108 = base64::encode(std::string(108, 'a'));
    // Two full lines of 72 characters and two line feeds make 146, with the line feeds at
    // positions 72 and 145.
    ASSERT_EQ(lines108.size(), 146u);
    EXPECT_EQ(lines108[72], '\n');
    EXPECT_EQ(lines108[145], '\n');
}

TEST(Base64, LibB64DecodingSkipsWhatIsNotBase64)
{
    std::string bytes;
    // Steps of 7 modulo 256 reach every byte value within the first 256 rounds. 300 bytes encode
    // to 400 characters, enough for several lines.
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>(i * 7);
    const std::string text = base64::encode(bytes);
    ASSERT_NE(text.find('\n'), std::string::npos) << "lines of 72 characters";
    std::string oneLine = text;
    oneLine.erase(std::remove(oneLine.begin(), oneLine.end(), '\n'), oneLine.end());
    EXPECT_EQ(base64::decode(text), bytes);
    EXPECT_EQ(base64::decode(oneLine), bytes);

    // This decoder is lenient where kx::base64 is strict: "YQ" without fill still gives "a". A
    // lone "Y" holds only six bits, too few for a byte, and gives nothing.
    const struct
    {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"", ""},        {"YWJj", "abc"},     {"YWJjZA==", "abcd"}, {"YW\r\nJj ZA", "abcd"},
        {"YQ", "a"},     {"Y", ""},           {"@#!", ""},          {"====", ""},
        {"{YW}Jj", "abc"}, // characters past the alphabet's table too
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64::decode(c.text), c.bytes) << c.text;
}

} // namespace
