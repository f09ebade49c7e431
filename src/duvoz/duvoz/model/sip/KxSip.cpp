/*
 * Keeps one process-wide pointer to the live object and a mutex-guarded copy of the account
 * settings, and forwards the two text queries to a platform hook and to Crypto.
 */
#include "duvoz/duvoz/model/sip/KxSip.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/model/sip/KxSipAccountSettings.h"
#include "duvoz/duvoz/util/KxPlatformHooks.h"

#include <atomic>
#include <mutex>

namespace kx {

namespace {

std::atomic<Sip*> s_instance{nullptr};

} // namespace

struct Sip::Private
{
    mutable std::mutex mutex;
    SipAccountSettings settings;
};

Sip::Sip() : d(std::make_unique<Private>())
{
    Sip* none = nullptr;
    // Takes the slot only while it is null, so a later object never displaces a living first one.
    s_instance.compare_exchange_strong(none, this);
}

Sip::~Sip()
{
    Sip* self = this;
    // Destroying an object that never got the slot leaves the instance alone.
    s_instance.compare_exchange_strong(self, nullptr);
}

Sip* Sip::instance()
{
    return s_instance.load();
}

void Sip::start() {}

void Sip::setSettings(const SipAccountSettings& settings)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->settings = settings;
}

SipAccountSettings Sip::settings() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->settings;
}

std::string Sip::lastMessagePlainTextBody(const std::string& callId) const
{
    return kx_sip_last_message_plain_text_body_impl(callId);
}

std::string Sip::defaultGroupKeyPassword()
{
    return Crypto::defaultGroupKeyPassword();
}

} // namespace kx
