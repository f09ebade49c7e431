#include "duvoz/duvoz/util/KxPlatformHooks.h"
#include "sip/KivoSip.h"

// Pulled into every program that links sip whatever the link order; see the
// anchor of util's hooks for why.
extern "C" void kivo_sip_kx_hooks_anchor() {}

// Called on the SIP stack's thread for outgoing requests. The stack belongs to
// the SIP layer and is stopped before the layer is deleted, so the object
// found here outlives the call.
std::string kx_sip_last_message_plain_text_body_impl(std::string const& callId)
{
    KivoSip* sip = KivoSip::instance();
    return sip ? sip->lastMessagePlainTextBody(callId) : std::string();
}
