#pragma once

#include "duvoz/duvoz/model/assembla/KxAssemblaTicket.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <vector>

namespace kx::web {

// The active tickets of the user whose API key the client sends
// ("/tickets/my_active.json"), without those that have no number.
class AssemblaTicketsMyActiveWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error, const std::vector<AssemblaTicket>& tickets)>;

    explicit AssemblaTicketsMyActiveWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void call(Callback callback, WebClient::IsCancelled isCancelled = WebClient::IsCancelled());

    static void handleResponse(const KivoWebError& error, const Json& data, const Callback& callback);
};

} // namespace kx::web
