/*
 * Passes the user's keys and profile on to the library, converting Qt strings to standard ones.
 * The adapter owns the crypto object, while the profile goes straight to the session singleton and
 * is not kept here.
 */
#include "util/KxPlatformQt.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxQtConversions.h"

#include <QCoreApplication>
#include <QThread>

namespace kx {

namespace {

void assertGuiThread()
{
    // Passes while no application object exists; builds without assertions do not check at all.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

class PlatformQt::Private
{
public:
    std::unique_ptr<Crypto> crypto;
};

PlatformQt::PlatformQt() : d(std::make_unique<Private>()) {}

PlatformQt::~PlatformQt() = default;

void PlatformQt::setKeyPair(EVP_PKEY* publicKey, std::string const& publicKeyPem, EVP_PKEY* privateKey)
{
    assertGuiThread();
    // Later key pairs go into the same object, so the installed pointer stays valid.
    if (!d->crypto) {
        d->crypto = std::make_unique<Crypto>();
        // The library gets a plain pointer; ownership stays with this adapter.
        Crypto::setInstance(d->crypto.get());
    }
    d->crypto->setKeys(publicKey, publicKeyPem, privateKey);
}

void PlatformQt::setMyUser(QString const& kivoId, QString const& email, QString const& displayName,
                           QString const& password)
{
    assertGuiThread();
    UserProfile profile;
    profile.kivoId = toStd(kivoId);
    profile.email = toStd(email);
    profile.displayName = toStd(displayName);
    profile.password = toStd(password);
    Session::instance()->setProfile(profile);
}

} // namespace kx
