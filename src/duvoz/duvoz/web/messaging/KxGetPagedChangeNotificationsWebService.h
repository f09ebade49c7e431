#pragma once

#include "duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.h"

namespace kx::web {

// "/services/get_paged_change_notifications": change notifications the
// server kept, each handed to the receiver as if it had come over SIP.
class GetPagedChangeNotificationsWebService : public GetPagedMessagesBaseWebService
{
public:
    explicit GetPagedChangeNotificationsWebService(WebClient* webClient = nullptr);

protected:
    void handleMessages(std::vector<Json>&& items, PageDone done) override;
};

} // namespace kx::web
