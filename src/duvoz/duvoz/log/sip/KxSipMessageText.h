#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// Read access to the raw text of one SIP message as RFC 3261 writes it: a
// start line, header lines up to the first empty line, then the body. Header
// names match in any letter case and in their compact forms; a header value
// folded over several lines reads as one line. Bare "\n" line ends are taken
// as well as "\r\n". The text must outlive the object.
class SipMessageText
{
public:
    explicit SipMessageText(std::string_view text);

    std::string_view startLine() const;
    // The first header of this name (or compact name), without surrounding
    // white space; empty when there is none.
    std::string header(std::string_view name, std::string_view compactName = {}) const;
    // Everything after the empty line that ends the headers; empty when the
    // message has no such line.
    std::string_view body() const;
    // Whether an empty line ends the headers (without one the message is all headers).
    bool hasHeaderEnd() const { return m_hasHeaderEnd; }

    // The user part of the address in a From or To value: the display name,
    // angle brackets, the sip or sips scheme, the host and any parameters
    // dropped ("Bob" <sip:1234@host>;tag=x gives 1234).
    static std::string addressUser(std::string_view headerValue);
    // The media type of a Content-Type value, parameters dropped, in lower case.
    static std::string mediaType(std::string_view contentType);

private:
    std::string_view m_text;
    std::size_t m_headersBegin = 0; // after the start line
    std::size_t m_headersEnd = 0;   // start of the empty line (or the end)
    std::size_t m_bodyBegin = 0;    // after the empty line (or the end)
    bool m_hasHeaderEnd = false;
};

} // namespace kx
