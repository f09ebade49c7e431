#pragma once

#include "duvoz/duvoz/log/sip/KxSipLogModule.h"

#include <vector>

namespace kx {

// The activity listeners live apart from the rest of the log module, so a
// program that only listens (the network indicator of a web client) links
// without the SIP layer the module's logging reaches into.
std::vector<SipLogModule::SipActivityListener*> sipActivityListeners();

} // namespace kx
