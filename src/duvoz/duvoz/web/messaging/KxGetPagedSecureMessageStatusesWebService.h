#pragma once

#include "duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.h"

namespace kx::web {

// "/services/get_paged_secure_message_statuses": status events the server
// kept, each handed to the receiver as a NOTIFY's event would be.
class GetPagedSecureMessageStatusesWebService : public GetPagedMessagesBaseWebService
{
public:
    explicit GetPagedSecureMessageStatusesWebService(WebClient* webClient = nullptr);

protected:
    void handleMessages(std::vector<Json>&& items, PageDone done) override;
};

} // namespace kx::web
