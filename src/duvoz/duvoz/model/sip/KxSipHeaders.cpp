#include "duvoz/duvoz/model/sip/KxSipHeaders.h"

#include <map>

namespace kx {

const std::string& SipHeaders::name(Header header)
{
    return name(static_cast<int>(header));
}

const std::string& SipHeaders::name(int header)
{
    // Built once, on whichever thread asks first; the statics are initialised
    // thread-safely and never destroyed before exit.
    static const std::map<int, std::string> names = {
        {SenderName, "X-sendername"},
        {Offline, "X-offline"},
        {PagerInfo, "X-pager-info"},
    };
    static const std::string none;
    const auto found = names.find(header);
    return found == names.end() ? none : found->second;
}

} // namespace kx
