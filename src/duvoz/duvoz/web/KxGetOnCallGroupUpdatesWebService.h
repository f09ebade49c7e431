#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>

namespace kx::web {

// "/services/get_oncall_group_updates": tells the server which on-call
// groups the client holds, each with the version stamp it has, as the user
// opens the on-call view. What the reply carries is not interpreted: the
// caller hears the error value and `hasUpdates` false.
class GetOnCallGroupUpdatesWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error, bool hasUpdates)>;

    explicit GetOnCallGroupUpdatesWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // The groups come from the stored on-call list (an empty array without
    // one). The callback must be set.
    void call(Callback callback);

    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
};

} // namespace kx::web
