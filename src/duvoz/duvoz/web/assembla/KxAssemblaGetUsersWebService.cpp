/*
 * Fetches the users of the tracker's space with one GET; the reply runs through the static
 * handler, which reads the records and passes them on with the error.
 */
#include "duvoz/duvoz/web/assembla/KxAssemblaGetUsersWebService.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaBaseWebService.h"

namespace kx::web {

void AssemblaGetUsersWebService::call(Callback callback, WebClient::IsCancelled isCancelled)
{
    // The lambda holds only the callback, so the service may be destroyed while the request is
    // pending.
    AssemblaBaseWebService::send(m_webClient, WebClient::Get, AssemblaConfig::baseUrlWithNamespace() + "/users.json",
                                 Json(),
                                 [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                                     handleResponse(error, data, callback);
                                 },
                                 std::move(isCancelled));
}

void AssemblaGetUsersWebService::handleResponse(const KivoWebError& error, const Json& data, const Callback& callback)
{
    // A failed reply reaches the callback as well, with no users.
    if (callback)
        callback(error, AssemblaBaseWebService::readList<AssemblaUser>(error, data));
}

} // namespace kx::web
