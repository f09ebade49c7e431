/*
 * Cuts a SIP address down to its bare URI, then to the part before the '@'. stripSip has to run
 * first, because kivoIdFromSipUri removes neither brackets nor scheme.
 */
#include "duvoz/duvoz/model/sip/KxSipUtil.h"

#include <cctype>

namespace kx {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    for (std::size_t i = 0; prefix[i]; ++i) {
        // The casts matter for UTF-8: tolower is undefined for negative char values.
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

} // namespace

std::string SipUtil::stripSip(const std::string& address)
{
    std::size_t at = address.find_first_not_of(" \t");
    if (at == std::string::npos)
        return std::string();
    std::string uri;
    std::size_t searchFrom = at;
    if (address[at] == '"') {
        // A quoted display name may hold anything, "<" and ">" included;
        // the URI follows its closing quote.
        std::size_t i = at + 1;
        // A backslash skips the character after it, so an escaped quote does not end the name. One
        // at the very end pushes i past the size, hence >= below.
        for (; i < address.size() && address[i] != '"'; ++i) {
            if (address[i] == '\\')
                ++i;
        }
        if (i >= address.size())
            return std::string();
        searchFrom = i + 1;
    }
    const std::size_t open = address.find('<', searchFrom);
    if (open != std::string::npos) {
        const std::size_t close = address.find('>', open + 1);
        // For <sip:bob@h> open is 0 and close is 10, so 9 characters are taken: sip:bob@h.
        uri = address.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    } else if (searchFrom != at) {
        return std::string(); // a display name without an address
    } else {
        uri = address.substr(at);
    }
    if (startsWithNoCase(uri, "sip:"))
        uri.erase(0, 4);
    else if (startsWithNoCase(uri, "sips:"))
        uri.erase(0, 5);
    return uri;
}

std::string SipUtil::kivoIdFromSipUri(const std::string& uri)
{
    return uri.substr(0, uri.find('@'));
}

} // namespace kx
