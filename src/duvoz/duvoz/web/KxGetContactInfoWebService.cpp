/*
 * Sends whichever contact fields the caller filled in and reports only the outcome of the request,
 * leaving the reply's data unread.
 */
#include "duvoz/duvoz/web/KxGetContactInfoWebService.h"

namespace kx::web {

Json GetContactInfoWebService::requestData(const Request& request)
{
    // Starting from an object keeps the data an object even when all the fields are empty.
    Json data = Json::object();
    const std::pair<const char*, const std::string*> fields[] = {
        {"kivo_id", &request.kivoId},
        {"email", &request.email},
        {"mobile", &request.mobile},
        {"reason", &request.reason},
    };
    // Empty fields are left out rather than sent as empty text: with only email and reason set,
    // the object holds just those two keys.
    for (const auto& [key, value] : fields) {
        if (!value->empty())
            data[key] = *value;
    }
    return data;
}

void GetContactInfoWebService::call(const Request& request, Callback callback)
{
    postJson("/services/get_contact_info", requestData(request),
             [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(error, data, callback);
             });
}

void GetContactInfoWebService::call(const Request& request, ResultCallback* resultCallback)
{
    // The reference is asked when the reply comes, not now, so a listener destroyed in between is
    // skipped.
    call(request, [listener = ListenerRef<ResultCallback>(resultCallback)](const KivoWebError& error) {
        if (ResultCallback* target = listener.get())
            target->onResult(std::make_unique<KivoWebError>(error));
    });
}

void GetContactInfoWebService::handleResponse(const KivoWebError& error, const Json&,
                                              const Callback& callback)
{
    callback(error);
}

} // namespace kx::web
