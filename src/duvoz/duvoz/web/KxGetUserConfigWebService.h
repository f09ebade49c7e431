#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <memory>

namespace kx::web {

// "/services/get_user_config": the signed-in user's configuration. A
// successful reply stores the user's own record (as Deleted, which keeps the
// user out of the contact lists), the SIP server, the file server address of
// the default web client and the feature switches; a failed one stores nothing.
class GetUserConfigWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error)>;
    using Listener = RequestListener;

    explicit GetUserConfigWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // `emptyDatabase`: the local database holds no user data yet. The
    // callback must be set; a reply the is-cancelled test refuses is dropped
    // whole and stores nothing.
    void call(bool emptyDatabase, Callback callback,
              WebClient::IsCancelled isCancelled = WebClient::IsCancelled());
    // The listener must not be null.
    void call(bool emptyDatabase, Listener* listener);

    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
};

} // namespace kx::web
