/*
 * Fetches the active tickets with a single GET and hands the parsed list, or the error with an
 * empty list, to the callback through the static handler.
 */
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsMyActiveWebService.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaBaseWebService.h"

namespace kx::web {

void AssemblaTicketsMyActiveWebService::call(Callback callback, WebClient::IsCancelled isCancelled)
{
    // No query is added, so there are no paging parameters to set. The lambda captures the
    // callback alone and does not depend on this object.
    AssemblaBaseWebService::send(m_webClient, WebClient::Get,
                                 AssemblaConfig::baseUrlWithNamespace() + "/tickets/my_active.json", Json(),
                                 [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                                     handleResponse(error, data, callback);
                                 },
                                 std::move(isCancelled));
}

void AssemblaTicketsMyActiveWebService::handleResponse(const KivoWebError& error, const Json& data,
                                                       const Callback& callback)
{
    // An empty callback is allowed; the reply is then dropped unread.
    if (callback)
        callback(error, AssemblaBaseWebService::readList<AssemblaTicket>(error, data));
}

} // namespace kx::web
