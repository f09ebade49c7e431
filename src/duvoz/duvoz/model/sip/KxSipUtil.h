#pragma once

#include <string>

namespace kx {

// Reading a kivo id out of a SIP address as the From and To headers carry
// it. Texts are UTF-8.
class SipUtil
{
public:
    // The URI of an address without its decoration: the text inside the
    // angle brackets of a name-address ("Bob" <sip:bob@h> and
    // Bob <sip:bob@h> give bob@h; a display name is skipped whole, even one
    // that holds angle brackets inside its quotes), everything when there are
    // none, and without a leading "sip:" or "sips:" scheme (in any case). A
    // "<" without its ">" keeps the rest of the text. An unclosed quoted
    // display name gives an empty text: no URI can be told.
    static std::string stripSip(const std::string& address);

    // The kivo id of an address stripped as above: the text before the first
    // '@', or all of it when there is none.
    static std::string kivoIdFromSipUri(const std::string& uri);
};

} // namespace kx
