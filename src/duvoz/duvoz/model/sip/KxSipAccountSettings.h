#pragma once

#include "duvoz/duvoz/model/KxKivoUser.h"

#include <string>

namespace kx {

// kxlib's copy of the SIP account; the desktop SIP layer keeps its own
// settings and nothing in the program reads this one.
struct SipAccountSettings
{
    std::string host;
    int port = 0;
    std::string transport;
    KivoUser user;
    bool multiDevice = false;
    int serverId = 0;
    bool enabled = false;
    std::string password;
};

} // namespace kx
