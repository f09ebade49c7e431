#pragma once

#include "duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.h"

namespace kx::web {

// "/services/get_paged_secure_messages": the SIP messages the server kept.
// Each page is worked off on the thread pool: a message to the user is
// decrypted with kxlib's crypto object, then every message goes to the
// receiver in order; one that does not decrypt is parked there.
class GetPagedSecureMessagesWebService : public GetPagedMessagesBaseWebService
{
public:
    explicit GetPagedSecureMessagesWebService(WebClient* webClient = nullptr);

    // The stored message an item describes, before decryption: the members
    // "callid", "from", "to", "body", "Content-Type" and the X- headers, each
    // without one trailing carriage return.
    static StoredTrafficReceiver::StoredSipMessage fromItem(const Json& item);

protected:
    void handleMessages(std::vector<Json>&& items, PageDone done) override;
};

} // namespace kx::web
