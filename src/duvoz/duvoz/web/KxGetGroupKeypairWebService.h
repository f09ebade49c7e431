#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <string>

namespace kx::web {

// "/services/get_group_keypair": the key pair of a group, role or multiparty
// chat, as the server hands it to a member: the private key protected by the
// member's login password. Both keys are checked before anything is stored,
// and stored together: a key pair whose halves do not match, or whose private
// key does not open, must never replace the pair messages are encrypted and
// decrypted with. The private key is kept under the default group-key
// password, and the caller gets it in that form.
//
// A group without a contact-key row is no error: the checked keys are passed
// on and nothing is stored.
class GetGroupKeypairWebService : public BaseWebService
{
public:
    // The public key and the private key (under the default group-key
    // password); both empty when the request failed before the keys were read.
    using Callback = std::function<void(const KivoWebError& error, const std::string& publicKey,
                                        const std::string& privateKey)>;

    explicit GetGroupKeypairWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(const std::string& groupKivoId, Callback callback);

    static void handleResponse(const std::string& groupKivoId, KivoWebError error, const Json& data,
                               const Callback& callback);
};

} // namespace kx::web
