#include "duvoz/duvoz/controller/KxPublicKeyProvider.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/web/KxGetContactPubKeyWebService.h"
#include "duvoz/duvoz/web/KxGetGroupKeypairWebService.h"

namespace kx {

PublicKeyProvider* PublicKeyProvider::instance()
{
    static PublicKeyProvider provider;
    return &provider;
}

PublicKeyProvider::Error PublicKeyProvider::errorOf(const web::KivoWebError& error)
{
    const int status = error.status();
    if (error.jsonError() != 0 || (status != 0 && (status < 200 || status > 299)))
        return WebError;
    return NoError;
}

bool PublicKeyProvider::isDownloading(const std::string& kivoId) const
{
    return m_waiters.count(kivoId) != 0;
}

void PublicKeyProvider::publicKey(const std::string& kivoId, SipContact::Type type, Callback&& callback)
{
    const SipContact contact =
        KxBaseDao<SipContact>::selectOneBy(SipContactDao::ContactKivoId, kivoId, 0, *KxDatabase::database());
    const SipContact::Type effectiveType = contact.kivoId.empty() ? type : contact.type;

    // A running download answers every later request for the id too.
    const auto running = m_waiters.find(kivoId);
    if (running != m_waiters.end()) {
        running->second.push_back(std::move(callback));
        return;
    }
    if (!contact.publicKey.empty()) {
        callback(NoError, kivoId, contact.publicKey);
        return;
    }
    if (effectiveType != SipContact::UserType && effectiveType != SipContact::GroupType &&
        effectiveType != SipContact::RoleType) {
        // Nothing would ever complete such a waiter, and every later request
        // for the id would queue behind it.
        KXLOG_ERROR("No public key download for {} of type {}", kivoId, static_cast<int>(effectiveType));
        callback(WebError, kivoId, std::string());
        return;
    }
    m_waiters[kivoId].push_back(std::move(callback));
    download(kivoId, effectiveType);
}

void PublicKeyProvider::download(const std::string& kivoId, SipContact::Type type)
{
    if (type == SipContact::UserType && kivoId == Session::instance()->profile().kivoId) {
        const Crypto* crypto = Crypto::instance();
        const std::string ownKey = crypto ? crypto->publicKey() : std::string();
        // Without a loaded key pair there is no key to hand out.
        complete(kivoId,
                 ownKey.empty() ? web::KivoWebError::applicationError("no key pair loaded")
                                : web::KivoWebError(200),
                 ownKey);
        return;
    }
    if (type == SipContact::UserType) {
        web::GetContactPubKeyWebService().call(
            kivoId, [kivoId](const web::KivoWebError& error, const std::string& publicKey) {
                instance()->complete(kivoId, error, publicKey);
            });
        return;
    }
    web::GetGroupKeypairWebService().call(
        kivoId, [kivoId](const web::KivoWebError& error, const std::string& publicKey, const std::string&) {
            instance()->complete(kivoId, error, publicKey);
        });
}

void PublicKeyProvider::complete(const std::string& kivoId, const web::KivoWebError& error,
                                 const std::string& publicKey)
{
    const auto found = m_waiters.find(kivoId);
    if (found == m_waiters.end())
        return;
    // Taken out before anyone is called: a waiter that asks for the same id
    // again starts a new download instead of joining this finished one.
    const std::vector<Callback> waiters = std::move(found->second);
    m_waiters.erase(found);
    const Error result = errorOf(error);
    for (const Callback& waiter : waiters)
        waiter(result, kivoId, publicKey);
}

} // namespace kx
