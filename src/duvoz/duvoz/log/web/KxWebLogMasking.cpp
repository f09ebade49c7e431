#include "duvoz/duvoz/log/web/KxWebLogMasking.h"

#include "duvoz/duvoz/util/StringUtils.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace kx {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Words one of which every secret this class masks contains; text with none
// of them is passed through without being parsed.
const char* const hintWords[] = {"pass", "key", "auth", "secret", "token", "cookie", "private"};

bool mayHoldSecret(const std::string& text)
{
    for (const char* word : hintWords) {
        if (StringUtils::containsCaseInsensitive(text, word))
            return true;
    }
    return false;
}

bool isHeaderNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isFieldNameChar(char c)
{
    return isHeaderNameChar(c) || c == '.';
}

// Masks the value of header lines at the start of the text, up to the first
// empty line. Lines that are not "Name: value" (a request line, JSON) are left.
// Returns where the body begins: after the empty line, or 0 when there is none.
std::size_t maskHeaderLines(std::string& text)
{
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        std::size_t contentEnd = lineEnd;
        if (contentEnd > lineStart && text[contentEnd - 1] == '\r')
            --contentEnd;
        if (contentEnd == lineStart)
            return lineEnd < text.size() ? lineEnd + 1 : text.size();

        std::size_t nameEnd = lineStart;
        while (nameEnd < contentEnd && isHeaderNameChar(text[nameEnd]))
            ++nameEnd;
        if (nameEnd > lineStart && nameEnd < contentEnd && text[nameEnd] == ':' &&
            WebLogMasking::isSecretHeader(text.substr(lineStart, nameEnd - lineStart))) {
            std::size_t valueStart = nameEnd + 1;
            while (valueStart < contentEnd && (text[valueStart] == ' ' || text[valueStart] == '\t'))
                ++valueStart;
            // "Basic …", "Bearer …": the scheme stays readable.
            std::size_t schemeEnd = valueStart;
            while (schemeEnd < contentEnd && text[schemeEnd] != ' ')
                ++schemeEnd;
            const bool hasScheme = schemeEnd < contentEnd;
            const std::size_t secretStart = hasScheme ? schemeEnd + 1 : valueStart;
            if (secretStart < contentEnd) {
                text.replace(secretStart, contentEnd - secretStart, WebLogMasking::MaskedText);
                lineEnd = text.find('\n', lineStart);
                if (lineEnd == std::string::npos)
                    lineEnd = text.size();
            }
        }
        lineStart = lineEnd + 1;
    }
    return 0;
}

// PEM private key blocks anywhere in the text, also inside JSON strings.
void maskPemBlocks(std::string& text)
{
    static const std::string begin = "-----BEGIN ";
    static const std::string dashes = "-----";
    static const std::string label = "PRIVATE KEY"; // "RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY", …
    constexpr std::size_t longestLabel = 64;
    for (std::size_t from = text.find(begin); from != std::string::npos; from = text.find(begin, from + 1)) {
        const std::size_t labelStart = from + begin.size();
        const std::size_t labelEnd = text.find(dashes, labelStart);
        if (labelEnd == std::string::npos || labelEnd - labelStart > longestLabel ||
            labelEnd - labelStart < label.size() || text.compare(labelEnd - label.size(), label.size(), label) != 0)
            continue;
        // Up to the end line; a key cut off before it is masked to the end of the text.
        const std::size_t footer = text.find("-----END ", labelEnd + dashes.size());
        std::size_t blockEnd = footer == std::string::npos ? std::string::npos : text.find(label + dashes, footer);
        blockEnd = blockEnd == std::string::npos ? text.size() : blockEnd + label.size() + dashes.size();
        text.replace(from, blockEnd - from, WebLogMasking::MaskedText);
    }
}

bool maskJson(OrderedJson& value)
{
    bool changed = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (WebLogMasking::isSecretName(it.key())) {
                if (!(it.value().is_string() && it.value().get_ref<const std::string&>() == WebLogMasking::MaskedText)) {
                    it.value() = WebLogMasking::MaskedText;
                    changed = true;
                }
            } else {
                changed = maskJson(it.value()) || changed;
            }
        }
    } else if (value.is_array()) {
        for (OrderedJson& item : value)
            changed = maskJson(item) || changed;
    } else if (value.is_string()) {
        // By the same rule as in plain text, so the two readings of a body agree.
        std::string text = value.get_ref<const std::string&>();
        maskPemBlocks(text);
        if (text != value.get_ref<const std::string&>()) {
            value = std::move(text);
            changed = true;
        }
    }
    return changed;
}

// The end of a JSON string literal that starts at `quote`; npos when it is not closed.
std::size_t stringLiteralEnd(const std::string& text, std::size_t quote)
{
    for (std::size_t i = quote + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::string::npos;
}

std::size_t skipBlanks(const std::string& text, std::size_t i)
{
    while (i < text.size() && StringUtils::isSpace(text[i]))
        ++i;
    return i;
}

// For text that is not one JSON document (a multipart body, JSON cut short):
// masks "secret": "value" pairs wherever they appear. Every quote is tried as
// the start of a name, so text that throws the pairing of quotes off (a stray
// quote in a header, a quote cut in half) cannot hide a pair.
void maskQuotedPairs(std::string& text)
{
    for (std::size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"', quote + 1)) {
        const std::size_t nameEnd = stringLiteralEnd(text, quote);
        if (nameEnd == std::string::npos)
            return;
        const std::size_t colon = skipBlanks(text, nameEnd + 1);
        if (colon >= text.size() || text[colon] != ':' ||
            !WebLogMasking::isSecretName(text.substr(quote + 1, nameEnd - quote - 1)))
            continue;
        const std::size_t valueStart = skipBlanks(text, colon + 1);
        if (valueStart >= text.size() || text[valueStart] != '"')
            continue;
        const std::size_t valueEnd = stringLiteralEnd(text, valueStart);
        text.replace(valueStart + 1, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueStart - 1,
                     WebLogMasking::MaskedText);
        if (valueEnd == std::string::npos)
            return;
        quote = valueStart; // its closing quote may also open the next name
    }
}

// name=value fields of query strings and form bodies.
void maskFormFields(std::string& text)
{
    std::size_t equals = text.find('=');
    while (equals != std::string::npos) {
        std::size_t nameStart = equals;
        while (nameStart > 0 && isFieldNameChar(text[nameStart - 1]))
            --nameStart;
        std::size_t valueEnd = equals + 1;
        while (valueEnd < text.size() && text[valueEnd] != '&' && text[valueEnd] != '"' &&
               !StringUtils::isSpace(text[valueEnd]))
            ++valueEnd;
        // A form inside a JSON string ends at an escaped quote: the backslash
        // that escapes it is JSON's, not the value's. Masking it away would end
        // the string early and turn what follows into a pair of its own.
        if (valueEnd < text.size() && text[valueEnd] == '"') {
            std::size_t backslashes = 0;
            while (valueEnd - backslashes > equals + 1 && text[valueEnd - backslashes - 1] == '\\')
                ++backslashes;
            if (backslashes % 2 == 1)
                --valueEnd;
        }
        if (nameStart < equals && valueEnd > equals + 1 &&
            WebLogMasking::isSecretName(text.substr(nameStart, equals - nameStart))) {
            text.replace(equals + 1, valueEnd - equals - 1, WebLogMasking::MaskedText);
            valueEnd = equals + 1 + std::strlen(WebLogMasking::MaskedText);
        }
        equals = text.find('=', valueEnd);
    }
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiAlnum(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9');
}

// What an address's local part is written with, percent escapes included;
// not the characters that also delimit a URL's or a form's parts.
bool isLocalPartChar(char c)
{
    return isAsciiAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

bool isDomainChar(char c)
{
    return isAsciiAlnum(c) || c == '.' || c == '-';
}

// The at sign at `at`, written as "@" or percent-encoded as "%40": its length, 0 when none.
std::size_t atSignLength(const std::string& text, std::size_t at)
{
    if (text[at] == '@')
        return 1;
    if (text[at] == '%' && at + 2 < text.size() && text[at + 1] == '4' && text[at + 2] == '0')
        return 3;
    return 0;
}

bool endsWithCaseInsensitive(const std::string& text, std::size_t end, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    if (end < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[end - length + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != suffix[i])
            return false;
    }
    return true;
}

// The end of the domain that starts at `from`: labels of letters, digits and
// hyphens, at least two, the last of two letters or more; `from` when it is none.
std::size_t domainEnd(const std::string& text, std::size_t from)
{
    std::size_t end = from;
    while (end < text.size() && isDomainChar(text[end]))
        ++end;
    // A sentence's full stop or a dash after the address is not the domain's.
    while (end > from && (text[end - 1] == '.' || text[end - 1] == '-'))
        --end;
    const std::size_t lastDot = text.rfind('.', end == 0 ? 0 : end - 1);
    if (lastDot == std::string::npos || lastDot < from || lastDot == from || end - lastDot - 1 < 2)
        return from;
    for (std::size_t i = lastDot + 1; i < end; ++i)
        if (!isAsciiLetter(text[i]))
            return from;
    for (std::size_t i = from + 1; i < end; ++i)
        if (text[i] == '.' && text[i - 1] == '.')
            return from;
    return end;
}

} // namespace

std::string WebLogMasking::maskAddresses(const std::string& text)
{
    if (text.find('@') == std::string::npos && text.find("%40") == std::string::npos)
        return text;
    std::string masked;
    masked.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const std::size_t sign = atSignLength(text, at);
        if (sign == 0)
            continue;
        std::size_t localStart = at;
        while (localStart > copied && isLocalPartChar(text[localStart - 1]))
            --localStart;
        while (localStart < at && text[localStart] == '.')
            ++localStart;
        const std::size_t end = domainEnd(text, at + sign);
        if (localStart == at || end == at + sign || endsWithCaseInsensitive(text, localStart, "sip:") ||
            endsWithCaseInsensitive(text, localStart, "sips:"))
            continue;
        masked.append(text, copied, localStart - copied);
        masked.append(MaskedAddress);
        copied = end;
        at = end - 1;
    }
    if (copied == 0)
        return text;
    masked.append(text, copied, std::string::npos);
    return masked;
}

bool WebLogMasking::isSecretName(const std::string& name)
{
    const std::string n = StringUtils::toLowerCase(name);
    return n.find("password") != std::string::npos || n.find("passwd") != std::string::npos ||
           n.find("secret") != std::string::npos || n.find("token") != std::string::npos ||
           n.find("private_key") != std::string::npos || n == "api_key" || n == "apikey" || n == "enc_key" ||
           n == "db_key" || n == "authorization";
}

bool WebLogMasking::isSecretHeader(const std::string& name)
{
    const std::string n = StringUtils::toLowerCase(name);
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie" ||
           n.find("api-key") != std::string::npos || n.find("apikey") != std::string::npos ||
           n.find("secret") != std::string::npos || n.find("token") != std::string::npos ||
           n.find("password") != std::string::npos;
}

std::string WebLogMasking::mask(const std::string& text)
{
    if (!mayHoldSecret(text))
        return maskAddresses(text);
    std::string masked = text;
    maskPemBlocks(masked);
    const std::size_t bodyStart = maskHeaderLines(masked);

    // A JSON body is read as JSON, so secrets that are not strings go as well;
    // the text scanners then catch what stands outside it or is not JSON.
    OrderedJson document = OrderedJson::parse(masked.substr(bodyStart), nullptr, false);
    if (!document.is_discarded() && (document.is_object() || document.is_array()) && maskJson(document))
        masked = masked.substr(0, bodyStart) + document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    maskQuotedPairs(masked);
    maskFormFields(masked);
    return maskAddresses(masked);
}

} // namespace kx
