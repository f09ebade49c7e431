#pragma once

#include <memory>
#include <string>

namespace kx {

struct SipAccountSettings;

// kxlib's way to the desktop SIP layer. The desktop layer creates one with
// itself and deletes it with itself; the first object alive is the instance.
class Sip
{
public:
    Sip();
    ~Sip();
    Sip(const Sip&) = delete;
    Sip& operator=(const Sip&) = delete;

    // The instance, or null.
    static Sip* instance();

    // The desktop layer starts itself; nothing to do here.
    void start();
    void setSettings(const SipAccountSettings& settings);
    SipAccountSettings settings() const;

    // The plain text of the last MESSAGE the desktop layer sent, for that
    // Call-ID or for an empty one; empty otherwise or without a SIP layer.
    std::string lastMessagePlainTextBody(const std::string& callId) const;

    // The password that protects stored group and multiparty private keys;
    // the same as kx::Crypto's, which is its one definition.
    static std::string defaultGroupKeyPassword();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
