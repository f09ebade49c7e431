#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <memory>
#include <string>

namespace kx::web {

// "/services/get_key_pair": the signed-in user's RSA key pair as the server
// keeps it, the private key protected with the login password. A pair is
// installed in kx::Crypto only when both keys are there and readable, the
// private one with the password of the session profile; otherwise the
// caller hears which check failed and gets no keys, and the crypto object
// keeps the pair it had.
class GetKeyPairWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error, const std::string& publicKey,
                                        const std::string& privateKey)>;

    // The listener owns the error it is given.
    class Listener : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error, std::string publicKey,
                              std::string privateKey) = 0;
    };

    explicit GetKeyPairWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // The callback must be set; a reply the is-cancelled test refuses is
    // dropped whole, so its keys are never installed.
    void call(Callback callback, WebClient::IsCancelled isCancelled = WebClient::IsCancelled());
    // The listener must not be null.
    void call(Listener* listener);

    static void handleResponse(KivoWebError error, const Json& data, const Callback& callback);
};

} // namespace kx::web
