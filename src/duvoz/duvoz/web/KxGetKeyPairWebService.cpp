/*
 * Fetches the user's key pair, checks it against the session's password and installs it before
 * handing it to the caller. Both call() overloads lead to handleResponse, which stops at the first
 * failure: the request, then the checks, then the installation. Each of these failures reaches the
 * caller as an error with two empty keys.
 */
#include "duvoz/duvoz/web/KxGetKeyPairWebService.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"

namespace kx::web {

namespace {

// The first check the pair fails, in the order the server's faults are
// likeliest told apart; success when the pair may be installed.
KivoWebError checkPair(const std::string& publicKey, const std::string& privateKey,
                       const std::string& password)
{
    // The order decides which reason is reported: when both keys are empty, the caller hears of
    // the public one. The emptiness tests come before the parsing ones, so a missing key is not
    // described as one that cannot be opened.
    if (publicKey.empty())
        return KivoWebError(KivoWebError::UnusableReplyCode, "Empty public key from webserver");
    if (privateKey.empty())
        return KivoWebError(KivoWebError::UnusableReplyCode, "Empty private key from webserver");
    if (!Crypto::isValidPublicKey(publicKey))
        return KivoWebError(KivoWebError::UnusableReplyCode, "Cannot open public key from webserver");
    if (!Crypto::isValidPrivateKey(privateKey, password))
        return KivoWebError(KivoWebError::UnusableReplyCode, "Cannot open private key from webserver");
    return KivoWebError(200);
}

} // namespace

void GetKeyPairWebService::call(Callback callback, WebClient::IsCancelled isCancelled)
{
    postJson(
        "/services/get_key_pair", Json::object(),
        [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
            handleResponse(error, data, callback);
        },
        std::move(isCancelled));
}

void GetKeyPairWebService::call(Listener* listener)
{
    // The listener overload passes no cancel test, so a pair that arrives after the listener is
    // destroyed is still checked and installed; only the notification is dropped.
    call([ref = ListenerRef<Listener>(listener)](const KivoWebError& error, const std::string& publicKey,
                                                 const std::string& privateKey) {
        if (Listener* target = ref.get())
            target->onResult(std::make_unique<KivoWebError>(error), publicKey, privateKey);
    });
}

void GetKeyPairWebService::handleResponse(KivoWebError error, const Json& data, const Callback& callback)
{
    if (!error.isSuccess()) {
        callback(error, std::string(), std::string());
        return;
    }
    const std::string publicKey = json::stringValue(data, "public_key");
    const std::string privateKey = json::stringValue(data, "private_key");
    // Read when the reply arrives, not when the request was sent, and used for both the check and
    // the installation, so the two cannot disagree about the password.
    const std::string password = Session::instance()->profile().password;
    const KivoWebError refused = checkPair(publicKey, privateKey, password);
    if (!refused.isSuccess()) {
        // Keys that failed a check are nobody's to use: the caller gets none.
        KXLOG_ERROR("Key pair from webserver refused: {}", refused.message());
        callback(refused, std::string(), std::string());
        return;
    }

    if (Crypto* crypto = Crypto::instance()) {
        // Installing comes before the callback, so a caller told of success can already work with
        // the new pair in the crypto object.
        if (!crypto->setKeys(publicKey, privateKey, password)) {
            KXLOG_ERROR("Cannot install the key pair from webserver");
            callback(KivoWebError::applicationError("cannot install the key pair from webserver"),
                     std::string(), std::string());
            return;
        }
    } else {
        KXLOG_ERROR("No Crypto::instance(), cannot update keypair");
    }
    // The private key is passed on as the server sent it, still protected by the login password.
    callback(error, publicKey, privateKey);
}

} // namespace kx::web
