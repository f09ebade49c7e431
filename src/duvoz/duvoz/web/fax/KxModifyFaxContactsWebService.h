#pragma once

#include "duvoz/duvoz/model/KxFaxContact.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <string>

namespace kx::web {

// "/services/modify_fax_contacts": adds or removes one contact the user made,
// on the server first; the local table follows only once the server accepted.
// An administrator's contact is refused here, before anything is sent.
//
// The request keeps what its reply needs, so the service object may go as
// soon as call() returns.
class ModifyFaxContactsWebService : public BaseWebService
{
public:
    enum Operation : int { Add = 0, Remove = 1 };

    using Callback = std::function<void(const KivoWebError& error)>;
    using ResultCallback = RequestListener;

    explicit ModifyFaxContactsWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // "add", "remove"; "unknown" for any other value.
    static std::string toString(Operation operation);

    // A contact without a uuid is given a new one. Either function may be
    // empty. A refused contact is reported before call() returns.
    void call(const FaxContact& contact, Operation operation, Callback onFinished,
              WebClient::IsCancelled isCancelled = WebClient::IsCancelled());
    // A listener destroyed before the reply hears nothing; the table still follows.
    void call(const FaxContact& contact, Operation operation, ResultCallback* listener);

    // On success an added contact is inserted (or rewrites the row with its
    // uuid, which keeps its id: the server replaced that contact) and a
    // removed one's row (by its local id; none for id 0) deleted; a failure
    // changes nothing here.
    static void handleResponse(const KivoWebError& error, const FaxContact& contact, Operation operation,
                               const Callback& onFinished);
};

} // namespace kx::web
