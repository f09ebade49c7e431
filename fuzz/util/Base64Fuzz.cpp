/*
 * Uses the same input twice, first as text to decode and then as bytes to encode. Several decoding
 * and encoding forms, the desktop's among them, are held against the result of one reference call,
 * so a difference in verdict, count or content shows up. What is encoded is also decoded again and
 * must give the starting bytes.
 */
#include "FuzzTargets.h"

#include "core/Crypto.h"
#include "duvoz/duvoz/util/Base64.h"
#include "duvoz/duvoz/util/KxBase64.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kivo::fuzz {

namespace {

// The encoder's lines: 64 characters (the last one shorter), each ended by a line feed.
bool isEncoderForm(const std::string& text)
{
    // Sixty-eight characters are written as 64, a feed, 4 and a feed, 70 in all: the feeds are
    // found at 64 and 69, and lineStart ends at 70, the size. Empty text passes, with lineStart
    // still 0.
    std::size_t lineStart = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', lineStart)) {
        if (at - lineStart > 64 || at == lineStart)
            return false;
        // A short line is allowed only when its feed is the last character of the text.
        if (at - lineStart < 64 && at + 1 != text.size())
            return false;
        lineStart = at + 1;
    }
    // Characters left after the last feed mean that the final line was not ended.
    return lineStart == text.size();
}

// Text from outside: whatever it holds, every decoder agrees whether it is
// Base64 and on the bytes, and never gives more than calcDecodedLength.
void decodeText(const std::string& text)
{
    std::string bytes;
    const bool valid = kx::base64::tryDecode(text.data(), text.size(), &bytes);
    require(valid || bytes.empty(), "refused text decoded to bytes");

    // The old content shows whether decode replaces the string: appending to it, or leaving it
    // alone on refused text, would fail the comparison below.
    std::string viaCount = "stale";
    const unsigned count = kx::base64::decode(text, &viaCount);
    require(count == bytes.size() && viaCount == bytes, "the decoding forms disagree");

    std::vector<char> desktop;
    require(core::Crypto::base64Decode(text, &desktop) == valid, "the desktop judges Base64 differently");
    require(std::string(desktop.begin(), desktop.end()) == bytes, "the desktop decodes differently");

    if (text.empty())
        return;
    const unsigned bound = kx::base64::calcDecodedLength(text.data(), static_cast<unsigned>(text.size()));
    require(bytes.size() <= bound, "more bytes than calcDecodedLength");
    std::unique_ptr<unsigned char[]> buffer;
    const unsigned written = kx::base64::decode(text.data(), static_cast<unsigned>(text.size()), &buffer);
    require(written == bytes.size(), "the buffer form decodes a different count");
    // Decoded bytes need a buffer, and refused text must not give one. Valid text that decodes to
    // nothing may do either.
    require(bytes.empty() ? buffer == nullptr || valid : buffer != nullptr,
            "the buffer form hands out a buffer where it should not, or none");
    if (buffer)
        require(std::memcmp(buffer.get(), bytes.data(), bytes.size()) == 0,
                "the buffer form decodes differently");

    // What decoded encodes to text that decodes to the same bytes.
    if (valid && !bytes.empty()) {
        // Only the bytes are compared, not the new text with the old, so the input need not be in
        // the encoder's own line form.
        const std::string reencoded = kx::base64::encodeBytes(bytes.data(), bytes.size());
        std::string again;
        require(kx::base64::tryDecode(reencoded.data(), reencoded.size(), &again) && again == bytes,
                "decoded bytes do not survive a second encoding");
    }
}

// Bytes to send: both encoders write text that decodes to them again.
void encodeBytes(const std::string& bytes)
{
    const std::string text = kx::base64::encodeBytes(bytes.data(), bytes.size());
    require(isEncoderForm(text), "the encoder broke its line form");
    std::string viaSink;
    // The && matters for order: encode has filled viaSink before it is compared.
    require(kx::base64::encode(bytes, &viaSink) == text.size() && viaSink == text,
            "the encoding forms disagree");
    std::string desktop;
    core::Crypto::base64Encode(std::vector<char>(bytes.begin(), bytes.end()), &desktop);
    require(desktop == text, "the desktop encodes differently");

    std::string back;
    require(kx::base64::tryDecode(text.data(), text.size(), &back) && back == bytes,
            "encoded bytes do not decode");
    if (!text.empty())
        require(kx::base64::calcDecodedLength(text.data(), static_cast<unsigned>(text.size())) >=
                    bytes.size(),
                "calcDecodedLength below the encoded bytes");

    // FHIR attachments: libb64's 72-column form, read by the same decoder.
    const std::string fhir = base64::encode(bytes);
    // This text is not held to isEncoderForm, as its lines are longer than 64 characters; it only
    // has to decode to the same bytes.
    require(kx::base64::tryDecode(fhir.data(), fhir.size(), &back) && back == bytes,
            "a FHIR attachment's Base64 does not decode");
}

} // namespace

int base64Text(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    decodeText(input);
    encodeBytes(input);
    return 0;
}

} // namespace kivo::fuzz
