/*
 * Finds the parts of a SIP message without changing it. The constructor works out once where the
 * header lines begin and end and where the body starts; header() then scans that range on each
 * call, and body() takes what follows it. Lines are read through lineAt, which accepts both CRLF
 * and a bare LF. The static functions reduce a header's value to the part that is compared or
 * stored. Whatever is missing comes out empty, not as an error.
 */
#include "duvoz/duvoz/log/sip/KxSipMessageText.h"

#include "duvoz/duvoz/util/StringUtils.h"

namespace kx {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && StringUtils::isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && StringUtils::isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Comparing the sizes first keeps the comparison inside both views and stops a mere prefix
    // from matching.
    return a.size() == b.size() && StringUtils::compareCaseInsensitive(a.data(), b.data(), a.size()) == 0;
}

// The line starting at `from`: its content without the line end, and where the next line starts.
std::string_view lineAt(std::string_view text, std::size_t from, std::size_t* next)
{
    std::size_t end = text.find('\n', from);
    *next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos)
        end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

// For "M x\r\nTo: a\r\n\r\nhi" the headers run from 5 to 12 and the body starts at 14. Without an
// empty line everything after the start line counts as headers and the body is empty.
SipMessageText::SipMessageText(std::string_view text) : m_text(text)
{
    std::size_t next = 0;
    lineAt(m_text, 0, &next);
    m_headersBegin = next;
    m_headersEnd = m_bodyBegin = m_text.size();
    for (std::size_t at = m_headersBegin; at < m_text.size(); at = next) {
        if (lineAt(m_text, at, &next).empty()) {
            m_headersEnd = at;
            m_bodyBegin = next;
            m_hasHeaderEnd = true;
            break;
        }
    }
}

std::string_view SipMessageText::startLine() const
{
    std::size_t next = 0;
    return lineAt(m_text, 0, &next);
}

// The first matching line wins. An absent header and one with an empty value both give an empty
// string.
std::string SipMessageText::header(std::string_view name, std::string_view compactName) const
{
    std::size_t next = 0;
    for (std::size_t at = m_headersBegin; at < m_headersEnd; at = next) {
        const std::string_view line = lineAt(m_text, at, &next);
        const std::size_t colon = line.find(':');
        // A line that begins with a blank continues the header before it, so a colon inside it
        // must not be read as ending a name.
        if (line.empty() || isBlank(line.front()) || colon == std::string_view::npos)
            continue;
        // RFC 3261 allows blanks between the name and the colon.
        const std::string_view lineName = trimmed(line.substr(0, colon));
        if (!equalsIgnoringCase(lineName, name) && (compactName.empty() || !equalsIgnoringCase(lineName, compactName)))
            continue;
        std::string value(trimmed(line.substr(colon + 1)));
        // Folded continuation lines begin with a blank and join with one space.
        while (next < m_headersEnd) {
            // next moves on only once the line proves to be a continuation: "Subject: a" followed
            // by "  b" gives "a b".
            std::size_t after = 0;
            const std::string_view continuation = lineAt(m_text, next, &after);
            if (continuation.empty() || !isBlank(continuation.front()))
                break;
            const std::string_view more = trimmed(continuation);
            if (!more.empty()) {
                if (!value.empty())
                    value += ' ';
                value += more;
            }
            next = after;
        }
        return value;
    }
    return {};
}

std::string_view SipMessageText::body() const
{
    // Takes everything after the empty line; Content-Length is not consulted.
    return m_text.substr(m_bodyBegin);
}

// Gives the user part of an address: "\"A <b@c>\" <sip:7@h;x=1>;tag=t" yields "7".
std::string SipMessageText::addressUser(std::string_view headerValue)
{
    std::string_view value = trimmed(headerValue);
    // A quoted display name may itself hold "<", "@" or ";".
    std::size_t searchFrom = 0;
    if (!value.empty() && value.front() == '"') {
        std::size_t i = 1;
        // A backslash skips the character after it, so an escaped quote does not end the name.
        // That step can pass the end, hence the bound below; an unclosed quote yields an empty
        // user.
        while (i < value.size() && value[i] != '"')
            i += value[i] == '\\' ? 2 : 1;
        searchFrom = i < value.size() ? i + 1 : value.size();
    }
    std::string_view uri;
    const std::size_t open = value.find('<', searchFrom);
    if (open != std::string_view::npos) {
        const std::size_t close = value.find('>', open + 1);
        uri = value.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    } else {
        // Without angle brackets the parameters after ";" belong to the header.
        uri = value.substr(searchFrom);
        uri = uri.substr(0, uri.find(';'));
    }
    uri = trimmed(uri);
    // At most one scheme is removed; the order is free, as "sips:" does not begin with "sip:".
    for (const std::string_view scheme : {std::string_view("sip:"), std::string_view("sips:")}) {
        if (uri.size() >= scheme.size() && equalsIgnoringCase(uri.substr(0, scheme.size()), scheme)) {
            uri.remove_prefix(scheme.size());
            break;
        }
    }
    // Without "@" the whole rest is returned, so "sip:host" gives "host".
    return std::string(uri.substr(0, uri.find('@')));
}

std::string SipMessageText::mediaType(std::string_view contentType)
{
    // "Text/Plain; charset=utf-8" becomes "text/plain", so callers can compare with ==.
    return StringUtils::toLowerCase(std::string(trimmed(contentType.substr(0, contentType.find(';')))));
}

} // namespace kx
