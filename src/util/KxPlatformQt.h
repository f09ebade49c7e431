#pragma once

#include <QString>

#include <openssl/types.h>

#include <memory>
#include <string>

namespace kx {

// How the desktop hands the signed-in user's key pair and profile to kxlib.
// One adapter per session, created before the login and destroyed when the
// session ends; the library's crypto object lives exactly as long as the
// adapter after the first key pair. GUI thread only.
class PlatformQt
{
public:
    PlatformQt();
    // Destroys the crypto object made here, which also clears kx::Crypto::instance().
    ~PlatformQt();
    PlatformQt(const PlatformQt&) = delete;
    PlatformQt& operator=(const PlatformQt&) = delete;

    // The first call creates the library's crypto object and installs it as
    // kx::Crypto::instance(); every call gives it these keys (it holds
    // references of its own, the caller keeps its keys).
    void setKeyPair(EVP_PKEY* publicKey, std::string const& publicKeyPem, EVP_PKEY* privateKey);

    // The session's profile in UTF-8 (kx::Session::setProfile, which logs an
    // empty field as a caller's mistake and stores the profile all the same).
    void setMyUser(QString const& kivoId, QString const& email, QString const& displayName,
                   QString const& password);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
