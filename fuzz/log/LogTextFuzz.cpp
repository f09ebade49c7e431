/*
 * Checks the two readers of log text, SIP messages and web log masking, on arbitrary bytes. The
 * SIP target compares the parts of a message with their place in the text and then parses the same
 * text into a log record, once as a request and once as a response. The masking target masks the
 * input and searches the result with its own small scanner for secret names that still show a
 * value.
 */
#include "FuzzTargets.h"

#include "duvoz/duvoz/log/sip/KxSipLogRecordDao.h"
#include "duvoz/duvoz/log/sip/KxSipMessageText.h"
#include "duvoz/duvoz/log/web/KxWebLogMasking.h"

#include <string>
#include <string_view>
#include <utility>

namespace kivo::fuzz {

namespace {

// A fixed set instead of std::isspace, so the result depends neither on the locale nor on the sign
// of char.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Changes only a to z; all other bytes, such as those of UTF-8 text, stay as they are.
std::string upperCase(std::string text)
{
    for (char& c : text)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// The SIP text reader: whatever arrives, its parts stay where they are in the
// text and every header value reads as one trimmed line.
void readSipText(const std::string& text)
{
    const kx::SipMessageText sip(text);
    const std::string_view start = sip.startLine();
    // Comparing with the beginning of the text shows that the start line is an unchanged piece of
    // it.
    require(text.compare(0, start.size(), start) == 0 && start.find('\n') == std::string_view::npos,
            "the start line is not the first line");
    const std::string_view body = sip.body();
    // The size is tested first, since the subtraction after it would wrap around for a body longer
    // than the text.
    require(body.size() <= text.size() && text.compare(text.size() - body.size(), body.size(), body) == 0,
            "the body is not the end of the message");
    // A body follows the line end of the empty line that ends the headers.
    require(body.empty() || (sip.hasHeaderEnd() && text[text.size() - body.size() - 1] == '\n'),
            "a body without an empty line before it");

    // Full header names with their compact forms, empty where the check uses none.
    static const std::pair<const char*, const char*> names[] = {
        {"Call-ID", "i"}, {"From", "f"},           {"To", "t"},        {"Content-Type", "c"}, {"CSeq", ""},
        {"Via", "v"},     {"Content-Length", "l"}, {"X-checksum", ""},
    };
    for (const auto& [name, compact] : names) {
        const std::string value = sip.header(name, compact);
        require(value.find('\n') == std::string::npos, "a header value spans a line end");
        require(value.empty() || (!isSpace(value.front()) && !isSpace(value.back())),
                "a header value is not trimmed");
        // Both forms are changed together, so "CALL-ID" with "I" must find what "Call-ID" with "i"
        // found.
        require(sip.header(upperCase(name), upperCase(compact)) == value,
                "header names depend on letter case");
    }
    require(kx::SipMessageText::addressUser(sip.header("To", "t")).find('@') == std::string::npos,
            "a user part holds a host");
    const std::string type = kx::SipMessageText::mediaType(sip.header("Content-Type", "c"));
    require(type.find(';') == std::string::npos &&
                type.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
            "a media type keeps parameters or capitals");
    require(type.empty() || (!isSpace(type.front()) && !isSpace(type.back())), "a media type is not trimmed");
}

} // namespace

int sipLogParse(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    readSipText(text);
    // The caller says whether a message is a request, so each text is tried both ways, even where
    // its start line says otherwise.
    for (const bool isRequest : {true, false}) {
        kx::SipLogRecord record;
        const bool parsed =
            kx::SipLogRecordDao::parse(&record, text.data(), static_cast<unsigned>(text.size()),
                                       kx::SipLogRecord::Received, isRequest, "plain");
        // Only empty text is refused; anything else, however broken, has to give a record.
        require(parsed == !text.empty(), "parse result does not follow the length");
        require(record.decryption_status >= 0 && record.decryption_status <= 3, "unknown decryption status");
        require(record.from_.find('@') == std::string::npos, "user part holds a host");
    }
    return 0;
}

// Whether some "secret": "value" pair of the text still shows its value.
bool showsSecretPair(const std::string& text)
{
    // Each quote is tried as the start of a name, closing ones included, because the text need not
    // be valid JSON and quotes cannot be paired reliably.
    for (std::size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"', quote + 1)) {
        std::size_t end = quote + 1;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        // A backslash at the very end moves the index one past the size, hence >= and not ==.
        if (end >= text.size())
            return false;
        std::size_t at = end + 1;
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        // Without a colon the quoted text is no member name. The name is tested as written, with
        // its escapes left in.
        if (at >= text.size() || text[at] != ':' ||
            !kx::WebLogMasking::isSecretName(text.substr(quote + 1, end - quote - 1)))
            continue;
        ++at;
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        const std::string masked = std::string("\"") + kx::WebLogMasking::MaskedText;
        // Only string values count: "name": 12 is not reported, even for a secret name.
        if (at < text.size() && text[at] == '"' && text.compare(at, masked.size(), masked) != 0)
            return true;
    }
    return false;
}

int webLogMask(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The checks look at the masked text alone. A second pass may give different text, as long as
    // it brings no value back.
    const std::string masked = kx::WebLogMasking::mask(text);
    require(!showsSecretPair(masked), "a secret member kept its value");
    // A second masking finds nothing of the kind either.
    require(!showsSecretPair(kx::WebLogMasking::mask(masked)), "a second masking revealed a secret member");
    return 0;
}

} // namespace kivo::fuzz
