#include "duvoz/duvoz/web/KxGetGroupKeypairWebService.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <openssl/evp.h>

namespace kx::web {

namespace {

// A reply whose keys cannot be used: the reason, as the caller hears it.
struct Refused
{
    std::string reason;
};

// The public key belongs to the private key: a pair whose halves differ would
// encrypt messages no member can read.
bool halvesMatch(const std::string& publicKey, const std::string& privateKey, const std::string& password)
{
    const EvpKey publicHalf = EvpKey::readPublicKey(publicKey);
    const EvpKey privateHalf = EvpKey::readPrivateKey(privateKey, password);
    return publicHalf && privateHalf && EVP_PKEY_eq(publicHalf.get(), privateHalf.get()) == 1;
}

// The private key under the default group-key password, once both keys are
// known to be good; throws Refused otherwise.
std::string checkedGroupPrivateKey(const std::string& publicKey, const std::string& privateKey)
{
    if (publicKey.empty())
        throw Refused{"Empty public key from webserver"};
    if (privateKey.empty())
        throw Refused{"Empty private key from webserver"};
    if (!Crypto::isValidPublicKey(publicKey))
        throw Refused{"Cannot open public key from webserver"};
    const std::string password = Session::instance()->profile().password;
    if (!Crypto::isValidPrivateKey(privateKey, password))
        throw Refused{"Cannot open private key from webserver"};
    if (!halvesMatch(publicKey, privateKey, password))
        throw Refused{"Public and private key from webserver do not match"};
    const std::string groupPassword = Crypto::defaultGroupKeyPassword();
    const std::string reprotected = Crypto::privateKeyRepassword(privateKey, password, groupPassword);
    if (!Crypto::isValidPrivateKey(reprotected, groupPassword))
        throw Refused{"Cannot open the private key after re-encryption"};
    return reprotected;
}

} // namespace

void GetGroupKeypairWebService::call(const std::string& groupKivoId, Callback callback)
{
    postJson("/services/get_group_keypair", Json{{"group_kivo_id", groupKivoId}},
             [groupKivoId, callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(groupKivoId, error, data, callback);
             });
}

void GetGroupKeypairWebService::handleResponse(const std::string& groupKivoId, KivoWebError error,
                                               const Json& data, const Callback& callback)
{
    if (!error.isSuccess()) {
        callback(error, std::string(), std::string());
        return;
    }
    const std::string publicKey = json::stringValue(data, "public_key");
    std::string privateKey = json::stringValue(data, "private_key");
    try {
        privateKey = checkedGroupPrivateKey(publicKey, privateKey);
    } catch (const Refused& refused) {
        // The stored pair stays as it was; the caller sees what the server sent.
        callback(KivoWebError(KivoWebError::UnusableReplyCode, refused.reason), publicKey, privateKey);
        return;
    }

    // Both halves in one statement, so the row never holds half of each pair.
    KxDatabase::Connection database = KxDatabase::database();
    using Dao = KxBaseDao<SipContact>;
    if (Dao::exists(SipContactDao::ContactKivoId, groupKivoId, *database) &&
        !Dao::update({{SipContactDao::PrivateKey, privateKey}, {SipContactDao::PublicKey, publicKey}},
                     {{SipContactDao::ContactKivoId, groupKivoId}}, *database)) {
        error = KivoWebError::applicationError("cannot store the key pair of " + groupKivoId);
    }
    callback(error, publicKey, privateKey);
}

} // namespace kx::web
