#pragma once

#include "sip/SipAccountSettings.h"

#include <QString>

// The command line's say over the SIP account the login reply named:
// "--disable-sip-tls" and "--sip-server [transport://]host[:port]".
namespace SipServerOption {

// With `disableSipTls`: port 5060 and "TCP". With a non-empty `sipServer`:
// port 5060 and "TCP" first; the text before "://", upper-cased, becomes the
// transport; a number after the first ":" the port; the rest the host. A
// port that is not a 16-bit number is refused (false, settings untouched)
// rather than wrapped to another port.
bool apply(const QString& sipServer, bool disableSipTls, SipAccountSettings* settings);

} // namespace SipServerOption
