#include "FuzzTargets.h"

#include "duvoz/duvoz/log/sip/KxSipLogRecordDao.h"
#include "duvoz/duvoz/log/sip/KxSipMessageText.h"
#include "duvoz/duvoz/log/web/KxWebLogMasking.h"

#include <string>

namespace kivo::fuzz {

int sipLogParse(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kx::SipMessageText sip(text);
    require(sip.body().size() <= text.size(), "body longer than the message");
    require(sip.header("Call-ID", "i").find('\n') == std::string::npos, "header value spans a line end");
    for (const bool isRequest : {true, false}) {
        kx::SipLogRecord record;
        const bool parsed = kx::SipLogRecordDao::parse(&record, text.data(), static_cast<unsigned>(text.size()),
                                                       kx::SipLogRecord::Received, isRequest, "plain");
        require(parsed == !text.empty(), "parse result does not follow the length");
        require(record.decryption_status >= 0 && record.decryption_status <= 3, "unknown decryption status");
        require(record.from_.find('@') == std::string::npos, "user part holds a host");
    }
    return 0;
}

// Whether some "secret": "value" pair of the text still shows its value.
bool showsSecretPair(const std::string& text)
{
    for (std::size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"', quote + 1)) {
        std::size_t end = quote + 1;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size())
            return false;
        std::size_t at = end + 1;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        if (at >= text.size() || text[at] != ':' ||
            !kx::WebLogMasking::isSecretName(text.substr(quote + 1, end - quote - 1)))
            continue;
        ++at;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        const std::string masked = std::string("\"") + kx::WebLogMasking::MaskedText;
        if (at < text.size() && text[at] == '"' && text.compare(at, masked.size(), masked) != 0)
            return true;
    }
    return false;
}

int webLogMask(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string masked = kx::WebLogMasking::mask(text);
    require(!showsSecretPair(masked), "a secret member kept its value");
    // A second masking finds nothing of the kind either.
    require(!showsSecretPair(kx::WebLogMasking::mask(masked)), "a second masking revealed a secret member");
    return 0;
}

} // namespace kivo::fuzz
