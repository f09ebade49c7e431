/*
 * Posts a kivo id to the server and passes the outcome to the caller, having the application
 * forget the contact first when the server agreed.
 */
#include "duvoz/duvoz/web/KxDeletePersonalContactWebService.h"

#include "duvoz/duvoz/util/KxPlatformHooks.h"

namespace kx::web {

void DeletePersonalContactWebService::call(const std::string& kivoId, Callback callback)
{
    postJson("/services/delete_personal_contact", Json{{"kivo_id", kivoId}},
             [kivoId, callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(kivoId, error, data, callback);
             });
}

// Goes through the other overload, so the contact is still forgotten when the listener is gone
// before the reply.
void DeletePersonalContactWebService::call(const std::string& kivoId, ResultCallback* resultCallback)
{
    call(kivoId, [listener = ListenerRef<ResultCallback>(resultCallback)](const KivoWebError& error) {
        if (ResultCallback* target = listener.get())
            target->onResult(std::make_unique<KivoWebError>(error));
    });
}

void DeletePersonalContactWebService::handleResponse(const std::string& kivoId, const KivoWebError& error,
                                                     const Json&, const Callback& callback)
{
    // After a failure the hook is skipped, so a contact the server still holds is not forgotten
    // here.
    if (error.isSuccess())
        kx_web_contactRemoved_impl(kivoId, "delete personal contact");
    callback(error);
}

} // namespace kx::web
