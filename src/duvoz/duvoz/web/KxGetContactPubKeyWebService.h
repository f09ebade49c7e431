#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <memory>
#include <string>

namespace kx::web {

// "/services/get_contact_pubkey": a user's public key, stored into the
// user's existing contact-key row.
//
// A key is stored only when it is an RSA public key others may encrypt to
// (kx::Crypto::isUsablePeerPublicKey) and the reply names the kivo id that
// was asked for: an empty, broken or foreign key would silently break
// encryption to that contact. Otherwise the stored key stays and the caller
// hears an error with an empty key. No row is ever created here.
class GetContactPubKeyWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error, const std::string& publicKey)>;

    class ResultCallback : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error, const std::string& publicKey) = 0;
    };

    explicit GetContactPubKeyWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(const std::string& kivoId, Callback callback);
    // The result callback must not be null.
    void call(const std::string& kivoId, ResultCallback* resultCallback);

    static void handleResponse(const std::string& requestedKivoId, const KivoWebError& error,
                               const Json& data, const Callback& callback);
};

} // namespace kx::web
