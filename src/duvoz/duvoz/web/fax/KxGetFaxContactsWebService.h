#pragma once

#include "duvoz/duvoz/model/KxFaxContact.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>

namespace kx::web {

// "/services/get_fax_contacts": the user's whole fax-contact list, which the
// local table (FaxContactDao) is then made equal to. The server's list is the
// only truth: rows it no longer lists go, user-made ones too.
//
// The request keeps what its reply needs, so the service object may go as
// soon as call() returns.
class GetFaxContactsWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error)>;
    using ResultCallback = RequestListener;

    explicit GetFaxContactsWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // `onFinished` is required and hears the outcome once, after the table was
    // updated, unless the request was cancelled: then nothing runs at all.
    void call(Callback onFinished, WebClient::IsCancelled isCancelled = WebClient::IsCancelled());
    // The listener must not be null; one destroyed before the reply hears
    // nothing, but the table is still updated.
    void call(ResultCallback* listener);

    // A contact's JSON form, shared with ModifyFaxContactsWebService: the
    // organisation travels as "organization_name", "user_created" is a JSON
    // boolean, the optional texts are left out when empty and the local id
    // never travels. Reading, a missing or mistyped member is empty or false.
    static FaxContact contactFromJson(const Json& object);
    static Json contactToJson(const FaxContact& contact);

    // A failed reply leaves the table alone. A good one replaces it with the
    // listed contacts that have a fax number and a uuid, in one transaction;
    // when that fails, `onFinished` hears an application error instead of
    // the reply's success, so the caller can try again.
    static void handleResponse(const KivoWebError& error, const Json& replyData, const Callback& onFinished);
};

} // namespace kx::web
