#pragma once

#include "duvoz/duvoz/model/KxPresence.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <string>

namespace kx::web {

// "/services/get_presence_status": a user's presence, stored in the user's
// row; the contacts model is told when the stored presence changed.
class GetPresenceStatusWebService : public BaseWebService
{
public:
    // May be empty: the reply is then only stored.
    using Callback = std::function<void(const KivoWebError& error, const Presence& presence)>;

    explicit GetPresenceStatusWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(const std::string& kivoId, Callback callback,
              WebClient::IsCancelled isCancelled = WebClient::IsCancelled());

    // Reads the presence of the user the data names into `presence`, stores
    // it and tells the contacts model when the stored value changed. The text
    // is not read (the user is the one the data names). True when the stored
    // presence changed; false, with nothing stored, for data that is no
    // object or holds a member of the wrong type.
    static bool processPresenceData(const Json& data, const std::string& unused, Presence* presence);
};

} // namespace kx::web
