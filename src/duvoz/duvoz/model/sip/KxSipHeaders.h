#pragma once

#include <string>

namespace kx {

// kxlib's names of the SIP headers it writes and reads.
class SipHeaders
{
public:
    enum Header { SenderName = 0, Offline = 1, PagerInfo = 2 };

    // "X-sendername", "X-offline", "X-pager-info"; an empty text for any other
    // value. The texts live until the program ends, so the reference may be
    // kept.
    static const std::string& name(Header header);
    static const std::string& name(int header);
};

} // namespace kx
