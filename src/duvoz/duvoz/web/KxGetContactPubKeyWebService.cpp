/*
 * Asks the server for a contact's public key, checks the reply and updates the contact's row
 * before the caller hears of it. Both call() overloads end in handleResponse, which runs the
 * checks first and opens the database only for a key that passed them. The requested kivo id
 * travels with the reply function, because the reply has to be compared with it.
 */
#include "duvoz/duvoz/web/KxGetContactPubKeyWebService.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"

namespace kx::web {

namespace {

// The key to store, or the error that keeps the stored one.
KivoWebError checkReply(const std::string& requestedKivoId, const std::string& kivoId,
                        const std::string& publicKey)
{
    // The identity is compared first, so a reply for another contact is reported as such even when
    // its key is empty or broken too.
    if (kivoId != requestedKivoId)
        return KivoWebError(KivoWebError::UnusableReplyCode, "Public key reply for kivo_id '" + kivoId +
                                                                 "' instead of '" + requestedKivoId + "'");
    if (publicKey.empty())
        return KivoWebError(KivoWebError::UnusableReplyCode, "Empty public key from webserver");
    if (!Crypto::isUsablePeerPublicKey(publicKey))
        return KivoWebError(KivoWebError::UnusableReplyCode, "Invalid public key from webserver");
    return KivoWebError(200);
}

} // namespace

void GetContactPubKeyWebService::call(const std::string& kivoId, Callback callback)
{
    // The lambda copies the kivo id and uses nothing of the service object, so it does not depend
    // on that object's lifetime.
    postJson("/services/get_contact_pubkey", Json{{"kivo_id", kivoId}},
             [kivoId, callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(kivoId, error, data, callback);
             });
}

void GetContactPubKeyWebService::call(const std::string& kivoId, ResultCallback* resultCallback)
{
    call(kivoId, [listener = ListenerRef<ResultCallback>(resultCallback)](const KivoWebError& error,
                                                                          const std::string& publicKey) {
        if (ResultCallback* target = listener.get())
            target->onResult(std::make_unique<KivoWebError>(error), publicKey);
    });
}

void GetContactPubKeyWebService::handleResponse(const std::string& requestedKivoId, const KivoWebError& error,
                                                const Json& data, const Callback& callback)
{
    if (!error.isSuccess()) {
        callback(error, std::string());
        return;
    }
    const std::string kivoId = json::stringValue(data, "kivo_id");
    const std::string publicKey = json::stringValue(data, "public_key");
    const KivoWebError refused = checkReply(requestedKivoId, kivoId, publicKey);
    // Leaving here, before the database is touched, is what keeps the stored key in place.
    if (!refused.isSuccess()) {
        KXLOG_ERROR("Not storing the public key of {}: {}", requestedKivoId, refused.message());
        callback(refused, std::string());
        return;
    }

    KxDatabase::Connection database = KxDatabase::database();
    // A missing row shows as a contact with an empty kivo id, which is what the next test looks
    // for.
    const SipContact contact =
        KxBaseDao<SipContact>::selectOneBy(SipContactDao::ContactKivoId, kivoId, 0, *database);
    if (contact.kivoId.empty()) {
        // Not an error: the caller may keep the key without a row.
        KXLOG_PRINTF(5, "Cannot find SipContact in db for kivo_id: %s", kivoId.c_str());
    } else if (!KxBaseDao<SipContact>::updateColumn(SipContactDao::PublicKey, publicKey, contact,
                                                    *database)) {
        // Unlike a refused key, this one passed the checks, so the caller gets it together with
        // the storage error.
        callback(KivoWebError::applicationError("cannot store the public key of " + kivoId), publicKey);
        return;
    }
    callback(error, publicKey);
}

} // namespace kx::web
