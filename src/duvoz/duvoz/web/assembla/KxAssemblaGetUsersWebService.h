#pragma once

#include "duvoz/duvoz/model/assembla/KxAssemblaUser.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <vector>

namespace kx::web {

// The users of the tracker's space ("/users.json"), in reply order, without
// those that have no id.
class AssemblaGetUsersWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error, const std::vector<AssemblaUser>& users)>;

    explicit AssemblaGetUsersWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(Callback callback, WebClient::IsCancelled isCancelled = WebClient::IsCancelled());

    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
};

} // namespace kx::web
